// The catalog's and the traces' main operations with their 1st, 2nd, 3rd, ... allocation
// refused: each refused run fails with error 30, leaks nothing and leaves the object
// usable; the last run gives the normal result.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/allocfail.h"
#include "tests/support/tempdir.h"

using plex::test::AllocSweep;

namespace {

const std::string kCatalog = std::string(PLEXCORE66_SOURCE_DIR) + "/zbhome/standard/ves_vt.cat";

} // namespace

TEST(AllocSweep, Catalog) {
    XutOptionLookup("catalog_file"); // the option table, made once
    AllocSweep([&]() -> bool {
        XutCat cat = XutCatCreate(kCatalog.c_str());
        if (cat == nullptr)
            return false;
        X_STR text = nullptr;
        X_BOOL ok = XutCatGetStr(cat, 5006, &text);
        if (ok) {
            EXPECT_NE(std::strstr(text, "Callback type"), nullptr); // nothing allocated here
        }
        XutCatDestroy(cat);
        return ok;
    });
}

TEST(AllocSweep, Trace) {
    plex::test::TempDir dir;
    std::string file = dir.file("t.trc");
    XutOptionLookup("trace_flags");
    AllocSweep([&]() -> bool {
        XutTraceRec trace = XutTraceCreate("sweep_trace", file.c_str(), 0, "pre");
        if (trace == nullptr)
            return false;
        X_BOOL ok = XutTraceLevelSet(trace, 5) && XutTrace(trace, 1, "%s %d\n", "line", 1);
        XutTraceDestroy(&trace);
        return ok;
    });
}

// The process-wide option table, built with the library's options on first use.
#include <plexcore/ut/cb.h>
#include <plexcore/ut/cmd.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/sync.h>

#include <atomic>

#include "foundation/config/libopts.h"
#include "foundation/config/option.h"
#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"

namespace {

// Both are set once under the process mutex and never destroyed.
XutHash table = nullptr;
XutCbType change_type = nullptr;
// Set when the build is over; before that, only the building thread (which holds the
// process mutex) sees the table, half built.
std::atomic<bool> built{false};

XutOption Make(const char *name, X_INT4 type, bool required) {
    XutOption option = XutOptionCreate(name, type);
    if (option != nullptr && required)
        XutOptionSetRequired(option, 1);
    return option;
}

void Build() {
    table = XutHashCreateStri(32);
    if (table == nullptr)
        return; // error 30; the next call builds again

    XutOption option = Make("_thread_create_check_varargs", X_OPTION_BOOLEAN, true);
    XutOptionSetBool(option, FALSE);

    change_type = XutCbTypeNumLookup(X_CB_TYPE_OPTION_CHANGE);
    if (change_type == nullptr)
        change_type = XutCbTypeCreate(X_CB_TYPE_OPTION_CHANGE, "option_change");
    XutCbTypeSetGlobFlag(change_type, 2);
    XutCbTypeSetLocalFlag(change_type, 0);

    // Under the process mutex: a container the heap refused ends the build where it is
    // (reported as the checked allocator reports), never the caller's frames.
    try {
        plex::ut::CreateLibraryOptions();
    } catch (const std::bad_alloc &) {
        plex::core::NoMemory();
    }
}

} // namespace

namespace plex::ut {
XutHash &OptionHash() {
    return table;
}
XutCbType &OptionChangeType() {
    return change_type;
}
} // namespace plex::ut

XutHash XutGetOptionTable(void) {
    if (built.load(std::memory_order_acquire))
        return table;
    plex::ut::ProcessLock lock;
    // A lookup made by the build itself finds the table already there.
    if (table == nullptr) {
        Build();
        if (table != nullptr)
            built.store(true, std::memory_order_release);
    }
    XutHash result = table;
    return result;
}

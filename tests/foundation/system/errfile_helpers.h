// Helpers of the error-file report tests: fixture folders, a fresh facility per test and
// the capture of what a report prints.
#pragma once

#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/capture.h"
#include "tests/support/tempdir.h"

namespace plex::test {

// The folder of a fixture error file: <folder>/error/errors.txt.
inline std::string ErrFixture(const std::string &name) {
    return std::string(PLEXCORE66_SOURCE_DIR) + "/tests/foundation/system/errfiles/" + name;
}

// What f writes to the standard output stream.
template <typename F> std::string Printed(F &&f) {
    FdCapture capture(1);
    std::forward<F>(f)();
    return capture.Stop();
}

// Each test starts with no file open, no slots and the levels at 0, and reads its error
// file from ZBERRDIR.
class ErrFileTest : public testing::Test {
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        XutErrCloseFile();
        XutErrClearParams();
        XutErrSeveritySet(0);
        XutErrFeedbackSet(0);
    }
    // Reads the error file of the folder from now on.
    void Use(const std::string &folder) {
        XutErrCloseFile();
        env_.set("ZBERRDIR", folder);
    }
    EnvOverride env_;
};

} // namespace plex::test

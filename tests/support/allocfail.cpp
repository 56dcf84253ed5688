/*
 * Puts the program's global operator new and delete on top of malloc and free, with the refusal
 * hook asked before each allocation, and runs an operation repeatedly against that hook. The sweep
 * arms the hook with a growing count, runs the operation, disarms the hook, and judges the result
 * by whether a refusal took place.
 */
#include "tests/support/allocfail.h"

#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "foundation/core/alloc.h"
#include "tests/support/tempdir.h"

// The library's containers allocate through operator new: in this program it asks the same
// hook as the checked allocator first.
void *operator new(std::size_t size) {
    // malloc(0) may return null, which would be taken for a failed allocation, so a zero size asks
    // for one byte.
    void *p = plex::core::AllocationRefused() ? nullptr : std::malloc(size != 0 ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t size) {
    return operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    if (plex::core::AllocationRefused())
        return nullptr;
    return std::malloc(size != 0 ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

namespace plex::test {

int AllocSweep(const std::function<bool()> &op, const std::function<void(bool refused)> &after,
               std::source_location where) {
    ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), "sweep");
    EnvOverride env("ZB_FATAL_ERROR_CONTINUE", "1");
    std::FILE *old_fatal = nullptr;
    XutGetFatalErrorFile(&old_fatal);
    std::FILE *sink = std::fopen("/dev/null", "w");
    if (sink != nullptr)
        XutSetFatalErrorFile(sink);
    int runs = 0;
    for (long n = 1; n < 100000; ++n) {
        ++runs;
        XutErrNumSet(X_ERR_NONE);
        plex::core::FailNthAllocation(n);
        bool ok = op();
        // Read before the hook is disarmed and after() runs, so that neither can disturb the
        // operation's error number.
        int err = XutErrNumGet();
        // Passing 0 disarms the hook; the result says whether allocation n was reached and
        // refused.
        bool refused = plex::core::FailNthAllocation(0);
        if (refused) {
            EXPECT_FALSE(ok) << "allocation " << n << " was refused, yet the call succeeded";
            EXPECT_EQ(err, X_ERR_NO_MEMORY) << "allocation " << n << " refused";
        } else {
            EXPECT_TRUE(ok) << "the run with no refusal (" << n << ") failed, error " << err;
        }
        if (after)
            after(refused);
        // An operation making 3 allocations is refused in runs 1 to 3 and completes in run 4, so 4
        // is returned. HasFailure() covers the whole test, so a failure from before the sweep also
        // ends it after one run.
        if (!refused || ::testing::Test::HasFailure())
            break;
    }
    if (old_fatal != nullptr)
        XutSetFatalErrorFile(old_fatal);
    if (sink != nullptr)
        std::fclose(sink);
    return runs;
}

} // namespace plex::test

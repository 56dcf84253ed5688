/*
 * Checks that the allocation calls hand out plain C heap blocks, keep a block when it is resized
 * to 0, report heap marks that do not fall, and leave the error number alone on success. The last
 * test asks for a size the heap must refuse, then reads back the fatal error file to check which
 * messages came and in what order. It needs the continue setting, because the refused calls must
 * return for the checks to run.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

using plex::test::EnvOverride;
using plex::test::ReadFile;
using plex::test::TempDir;

TEST(Alloc, BlocksAreOrdinaryHeapBlocks) {
    // No header of our own: the C heap's free takes them, and the other way round.
    auto *a = static_cast<unsigned char *>(XutCalloc(64));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(a[i], 0) << i;
    std::free(a);
    void *b = std::malloc(16);
    XutFree(b);
    XutFree(nullptr);
    XutFreeCheck(nullptr, "p", __FILE__, __LINE__);
}

TEST(Alloc, ReallocToZeroKeepsOneByte) {
    auto *p = static_cast<char *>(XutMalloc(32));
    std::memset(p, 'x', 32);
    // The unary + turns each captureless lambda into a plain function pointer, which gives the
    // list a single element type.
    for (auto realloc_fn : {+[](void *b, size_t n) { return XutRealloc(b, n); },
                            +[](void *b, size_t n) {
                                return XutReallocCheck(b, n, "b", __FILE__, __LINE__);
                            }}) {
        // The result of the first round is the block for the second, so the checked form resizes a
        // block that has already been resized to 0.
        p = static_cast<char *>(realloc_fn(p, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_GE(malloc_usable_size(p), 1u);
        EXPECT_EQ(p[0], 'x'); // still the same data, not a released block
    }
    XutFree(p);
    p = static_cast<char *>(XutReallocCheck(nullptr, 16, "q", __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    XutFreeCheck(p, "q", __FILE__, __LINE__);
}

TEST(Alloc, HeapMarksNeverShrinkAndTheInitialOneIsFixed) {
    X_SIZE initial = XutGetInitialSbrk();
    X_SIZE before = XutGetCurrentSbrk();
    EXPECT_GE(before, initial);
    std::vector<void *> blocks;
    // 64 blocks of 64 KiB make 4 MiB, all held at once so that the heap has to grow.
    for (int i = 0; i < 64; ++i)
        blocks.push_back(XutMalloc(64 * 1024));
    X_SIZE grown = XutGetCurrentSbrk();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's heap reports nothing to mallinfo2.
    EXPECT_GT(grown, before);
#endif
    for (void *b : blocks)
        XutFree(b);
    // malloc_trim hands freed memory back to the system; the reported mark must stay at its peak
    // all the same.
    malloc_trim(0);
    EXPECT_GE(XutGetCurrentSbrk(), grown);
    XutSetInitialSbrk();
    EXPECT_EQ(XutGetInitialSbrk(), initial);
}

TEST(Alloc, NoErrorNumberIsSet) {
    XutErrNumSet(77);
    XutFree(XutMalloc(10));
    XutFree(XutRealloc(nullptr, 10));
    XutGetCurrentSbrk();
    EXPECT_EQ(XutErrNumGet(), 77);
}

// A refused request raises "Out of memory" and then the checked form's message; with
// CONTINUE set both are reported and the call gives NULL. (Under a sanitizer this suite
// runs with allocator_may_return_null=1; see tests/CMakeLists.txt.)
TEST(AllocRefused, ReportsBothFatalErrorsThenReturnsNull) {
    // With a 64-bit long this is the largest value it can hold, so the size text built from it
    // stays positive.
    const X_SIZE huge = SIZE_MAX / 2;
    const std::string size = std::to_string(static_cast<long>(huge));
    // The messages stand in the order they must appear. A checked resize of NULL is reported as
    // X_MALLOC <var> instead of under the caller's name, and its expected text stops before the
    // path.
    struct Case {
        const char *name;
        std::function<void *(void *)> call;
        std::vector<std::string> messages;
    } cases[] = {
        {"malloc", [&](void *) { return XutMalloc(huge); }, {"Out of memory"}},
        {"calloc", [&](void *) { return XutCalloc(huge); }, {"Out of memory"}},
        {"realloc", [&](void *b) { return XutRealloc(b, huge); }, {"Out of memory"}},
        {"malloc check",
         [&](void *) { return XutMallocCheck(huge, "big[n]", "a.c", 12); },
         {"Out of memory", "X_MALLOC <big[n]>: " + size + " bytes: out of heap: file a.c, line 12"}},
        {"calloc check",
         [&](void *) { return XutCallocCheck(huge, "rec", "b.c", 34); },
         {"Out of memory", "X_CALLOC <rec>: " + size + " bytes: out of heap: file b.c, line 34"}},
        {"realloc check",
         [&](void *b) { return XutReallocCheck(b, huge, "grow", "c.c", 56); },
         {"Out of memory", "X_REALLOC <grow>: " + size + " bytes: out of heap: file c.c, line 56"}},
        {"realloc check of NULL",
         [&](void *) { return XutReallocCheck(nullptr, huge, "grow", "c.c", 56); },
         {"Out of memory", "X_MALLOC <var>: " + size + " bytes: out of heap: file "}},
    };
    EnvOverride env("ZB_FATAL_ERROR_CONTINUE", "1");
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("fatal" + std::to_string(n++));
        std::FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        XutSetFatalErrorFile(f);
        void *block = XutMalloc(8);
        EXPECT_EQ(c.call(block), nullptr);
        XutFree(block); // a refused resize leaves the block as it was
        // Closing flushes the buffered text, so it has to come before the file is read.
        std::fclose(f);
        std::string text = ReadFile(path);
        size_t at = 0;
        for (const std::string &m : c.messages) {
            size_t found = text.find("*** FATAL ERROR ***\n" + m, at);
            ASSERT_NE(found, std::string::npos) << m << "\nin:\n" << text;
            // Searching on from just past this header forces the next message to come later, and
            // lets the final search find any header beyond those listed.
            at = found + 1;
        }
        EXPECT_EQ(text.find("*** FATAL ERROR ***", at), std::string::npos) << text;
    }
}

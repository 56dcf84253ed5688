/*
 * Runs the byte buffer calls on small buffers and compares the returned pointers, the record's
 * fields and the last error number with fixed values. A buffer holds its bytes in one block with a
 * used size, an allocated size and a read position: appends and reserves push the size forward,
 * reads push the read position. Failure cases sit in tables of lambdas run by one loop, which
 * resets the error number before each case because a successful call does not clear it. Filled and
 * Contents turn strings into buffers and back.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/containers/buf.h"

namespace {

// Copies exactly size bytes, so zero bytes inside the buffer are kept and allocated bytes past the
// size are left out.
std::string Contents(XutBuf b) {
    return std::string(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->size));
}

// With allocated left at 0 the block is as large as the text, so a single further byte forces a
// growth; the self-append test relies on this with 16 bytes in an allocation of 16. Alignment 1
// reserves the bytes without padding. The caller destroys the result.
XutBuf Filled(const std::string &text, X_INT4 allocated = 0) {
    XutBuf b = XutBufCreate(allocated != 0 ? allocated : static_cast<X_INT4>(text.size()));
    if (!text.empty())
        std::memcpy(XutBufAllocAligned(b, static_cast<X_INT4>(text.size()), 1), text.data(),
                    text.size());
    return b;
}

} // namespace

// The expected sizes fit needed + needed / log10(needed), rounded up to a multiple of 16. For 100
// that is 100 + 100 / 2 = 150, rounded to 160; for 10 it is 10 + 10 / 1 = 20, rounded to 32. At
// 2000000000 the sum is about 2215029776, which no longer fits a 32-bit size, so the result is cut
// to INT_MAX.
TEST(Buf, GrowthRule) {
    EXPECT_EQ(XutBufGetResizeFactor(), 1.0);
    struct Case {
        X_INT8 needed, allocated;
    } cases[] = {
        {10, 32},
        {100, 160},
        {2049, 2672},
        {1000000, 1166672},
        {1, 16}, // counts as 2: log10 1 would divide by zero
        {2, 16},
        {1800000000, 1994483744},
        {1900000000, 2104768896},
        {2000000000, INT_MAX}, // the rule gives more than 2^31 - 1
        {INT_MAX, INT_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.needed);
        EXPECT_EQ(plex::ut::BufGrowthSize(c.needed), c.allocated);
    }
}

TEST(Buf, GrowSetsTheAllocationAndNeverShrinks) {
    XutBuf b = XutBufCreate(1);
    EXPECT_TRUE(XutBufGrow(b, 100));
    EXPECT_EQ(b->allocated_size, 160);
    // The rule gives 32 for a request of 10 and 16 for a request of 1. Both are below the 160
    // already there, so the calls report success and leave the block as it is.
    EXPECT_TRUE(XutBufGrow(b, 10));
    EXPECT_EQ(b->allocated_size, 160) << "a smaller rule result changes nothing";
    EXPECT_TRUE(XutBufGrow(b, 1));
    EXPECT_EQ(b->allocated_size, 160);
    XutErrNumSet(X_ERR_NONE);
    // Zero is refused outright, while a request of 1 is still served by the rule.
    EXPECT_FALSE(XutBufGrow(b, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_FALSE(XutBufGrow(nullptr, 10));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutBufDestroy(b);
}

TEST(Buf, CreateAndAccessors) {
    // A requested size of 0 selects a default allocation of 2048 bytes; the used size starts at 0
    // all the same.
    XutBuf b = XutBufCreate(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->allocated_size, 2048);
    EXPECT_EQ(b->size, 0);
    EXPECT_EQ(b->is_static, 0);
    // Starting from -1 shows that the 0 read back was really written by the call.
    X_INT4 size = -1;
    EXPECT_TRUE(XutBufGetSize(b, &size));
    EXPECT_EQ(size, 0);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutBufGetSize(b, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutBufGetSize(nullptr, &size));
    EXPECT_TRUE(XutBufDestroy(b));

    // The results are cast to X_PTR so that both create calls fit one function type. In the last
    // case the memory is valid, so the error can come only from the size of 0.
    struct Case {
        std::function<X_PTR()> call;
        X_INT4 err;
    } failures[] = {
        {[] { return static_cast<X_PTR>(XutBufCreate(-1)); }, 4},
        {[] { return static_cast<X_PTR>(XutBufCreateStatic(nullptr, 8)); }, 3},
        {[] {
             static char mem[4];
             return static_cast<X_PTR>(XutBufCreateStatic(mem, 0));
         },
         4},
    };
    for (const Case &c : failures) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(XutErrNumGet(), c.err);
    }
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutBufDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Buf, AppendsGrowByTheRuleOnlyWhenTheyDoNotFit) {
    XutBuf b = XutBufCreate(10);
    XutBuf src = Filled("0123456789abcdef");
    // The end of a range is exclusive: 0 to 10 copies ten bytes and fills the allocation of 10
    // completely.
    ASSERT_NE(XutBufAppendRange(b, src, 0, 10), nullptr);
    EXPECT_EQ(b->allocated_size, 10) << "an exact fit does not grow";
    // Bytes 10 and 11 raise the need to 12, and the rule turns 12 + 12 / log10(12), about 23.1,
    // into 32. Growing may move the block, so the returned place is compared with b->data as it
    // stands after the call.
    X_PTR at = XutBufAppendRange(b, src, 10, 12);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at, b->data + 10);
    EXPECT_EQ(b->allocated_size, 32) << "asks for size + length = 12";
    EXPECT_EQ(Contents(b), "0123456789ab");
    EXPECT_EQ(src->read_position, 0) << "a range leaves the source alone";
    XutBufDestroy(b);
    XutBufDestroy(src);
}

TEST(Buf, AppendBufMovesTheSourceReadPosition) {
    XutBuf src = Filled("hello world");
    XutBuf dst = XutBufCreate(0);
    // The append takes bytes from the source's read position and moves that position by the same
    // count. After 6 bytes it stands at 6, and -1 then means all that is left, here 5 bytes, which
    // brings it to 11.
    ASSERT_NE(XutBufAppendBuf(dst, src, 6), nullptr);
    EXPECT_EQ(src->read_position, 6);
    ASSERT_NE(XutBufAppendBuf(dst, src, -1), nullptr);
    EXPECT_EQ(src->read_position, 11);
    EXPECT_EQ(Contents(dst), "hello world");
    XutErrNumSet(X_ERR_NONE);
    // With the source used up, asking for one byte is an error instead of a short copy. Of the
    // negative lengths tried, -1 has a meaning and -2 is refused.
    EXPECT_EQ(XutBufAppendBuf(dst, src, 1), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(XutBufAppendBuf(dst, src, -2), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_NE(XutBufAppendBuf(dst, src, -1), nullptr) << "nothing left is 0 bytes";
    EXPECT_EQ(XutBufAppendBuf(nullptr, src, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutBufDestroy(src);
    XutBufDestroy(dst);
}

// One buffer as both source and destination while it grows: the source bytes must be
// read from the new block.
TEST(Buf, AppendOntoItselfWhileGrowing) {
    XutBuf b = Filled("0123456789abcdef");
    ASSERT_EQ(b->allocated_size, 16);
    // The length -1 becomes 16 before anything is added, so the append does not chase its own
    // output. The need of 32 exceeds the allocation of 16, which forces the growth, and the read
    // position ends at 16, not at the new size of 32.
    X_PTR at = XutBufAppendBuf(b, b, -1);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(Contents(b), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(b->read_position, 16);
    X_INT4 allocated = b->allocated_size;
    // Fill to the brim so that the range append grows too.
    ASSERT_TRUE(XutBufSetSize(b, allocated));
    // The first 32 bytes are in use by the two copies, so only the rest up to the allocation is
    // filled. The four bytes appended next therefore land exactly at offset allocated.
    std::memset(b->data + 32, '.', static_cast<size_t>(allocated - 32));
    ASSERT_NE(XutBufAppendRange(b, b, 4, 8), nullptr);
    EXPECT_GT(b->allocated_size, allocated);
    EXPECT_EQ(Contents(b).substr(static_cast<size_t>(allocated)), "4567");
    XutBufDestroy(b);
}

TEST(Buf, RangeErrors) {
    XutBuf b = Filled("0123456789");
    XutBuf dst = XutBufCreate(0);
    // The buffer holds 10 bytes, so offset 10 is its end and still a valid place, and 11 is the
    // first offset outside. The "before" case uses the address of this local variable, which is
    // not in the buffer's block at all.
    X_PTR outside = b->data + 11;
    struct Case {
        const char *what;
        std::function<bool()> fails;
        X_INT4 err;
    } cases[] = {
        {"AppendRange null", [&] { return XutBufAppendRange(dst, nullptr, 0, 1) == nullptr; }, 3},
        {"AppendRange start<0", [&] { return XutBufAppendRange(dst, b, -1, 2) == nullptr; }, 7},
        {"AppendRange start>size", [&] { return XutBufAppendRange(dst, b, 11, -1) == nullptr; }, 7},
        {"AppendRange end>size", [&] { return XutBufAppendRange(dst, b, 0, 11) == nullptr; }, 7},
        {"AppendRange end<-1", [&] { return XutBufAppendRange(dst, b, 0, -2) == nullptr; }, 7},
        {"AppendRange reversed", [&] { return XutBufAppendRange(dst, b, 5, 3) == nullptr; }, 4},
        {"CloneRange null", [&] { return XutBufCloneRange(nullptr, 0, 1) == nullptr; }, 3},
        {"CloneRange end>size", [&] { return XutBufCloneRange(b, 0, 11) == nullptr; }, 7},
        {"CloneRange reversed", [&] { return XutBufCloneRange(b, 5, 3) == nullptr; }, 4},
        {"DeleteRange null", [&] { return !XutBufDeleteRange(nullptr, 0, 1); }, 3},
        {"DeleteRange start>size", [&] { return !XutBufDeleteRange(b, 11, 11); }, 7},
        {"DeleteRange reversed", [&] { return !XutBufDeleteRange(b, 5, 3); }, 4},
        {"Reset null", [&] { return !XutBufReset(nullptr, nullptr); }, 3},
        {"Reset outside", [&] { return !XutBufReset(b, outside); }, 7},
        {"Reset before", [&] { return !XutBufReset(b, &outside); }, 7},
        {"Rewind null", [&] { return !XutBufRewind(nullptr, nullptr); }, 3},
        {"Rewind outside", [&] { return !XutBufRewind(b, outside); }, 7},
    };
    // The cases share both buffers, so a failing call that changed either one would also upset the
    // cases after it. The last two checks in the loop tie such a change to the case that made it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(XutErrNumGet(), c.err);
        EXPECT_EQ(Contents(b), "0123456789");
        EXPECT_EQ(dst->size, 0);
    }
    XutBufDestroy(b);
    XutBufDestroy(dst);
}

TEST(Buf, RangesAndPlaces) {
    XutBuf b = Filled("0123456789");
    // An end of -1 stands for the size of the source. The clone of the empty range from 3 to 3 is
    // still a real buffer, with the same default allocation as one created with size 0.
    XutBuf whole = XutBufCloneRange(b, 0, -1);
    EXPECT_EQ(Contents(whole), "0123456789");
    XutBuf empty = XutBufCloneRange(b, 3, 3);
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(empty->allocated_size, 2048);

    EXPECT_TRUE(XutBufDeleteRange(b, 0, 4));
    EXPECT_EQ(Contents(b), "456789");
    // Six bytes remain after the deletion, so offset 6 is the end; a read position may stand
    // there. The reset to offset 2 then cuts the size to 2 and has to take the read position
    // along.
    EXPECT_TRUE(XutBufRewind(b, b->data + 6));
    EXPECT_EQ(b->read_position, 6);
    EXPECT_TRUE(XutBufReset(b, b->data + 2));
    EXPECT_EQ(Contents(b), "45");
    EXPECT_EQ(b->read_position, 2) << "pulled back to the new size";
    // A null place means the start of the data: rewinding goes back to 0, and resetting empties
    // the buffer.
    EXPECT_TRUE(XutBufRewind(b, nullptr));
    EXPECT_EQ(b->read_position, 0);
    EXPECT_TRUE(XutBufReset(b, nullptr));
    EXPECT_EQ(b->size, 0);

    XutBuf s = Filled("abcdef");
    // Shrinking with XutBufSetSize follows the same rule as a reset: a read position of 5 is
    // pulled back to the new size of 3.
    s->read_position = 5;
    EXPECT_TRUE(XutBufSetSize(s, 3));
    EXPECT_EQ(s->read_position, 3);
    EXPECT_EQ(Contents(s), "abc");
    EXPECT_TRUE(XutBufSetSize(s, 40));
    EXPECT_EQ(s->size, 40);
    EXPECT_GE(s->allocated_size, 40);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutBufSetSize(s, -1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    for (XutBuf x : {b, whole, empty, s})
        XutBufDestroy(x);
}

TEST(Buf, AlignedReserveAndRead) {
    XutBuf b = XutBufCreate(0);
    std::memset(XutBufAllocAligned(b, 13, 1), 'x', 13);
    // Offset 13 is rounded up to the next multiple of 8, which is 16, and four bytes from there
    // make the size 20. The skipped bytes 13 to 15 are set to zero, so padding never carries
    // leftover memory.
    X_PTR at = XutBufAllocAligned(b, 4, 8);
    EXPECT_EQ(at, b->data + 16);
    EXPECT_EQ(b->size, 20);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data + 13), 3), std::string(3, '\0'));

    // Reading aligns the same way: from 1 up to 8, then past four bytes to 12, then up to 16 and
    // on to 20. The next alignment to 8 gives 24, beyond the size of 20, so the read fails but the
    // position has already moved.
    b->read_position = 1;
    EXPECT_EQ(XutBufNextAligned(b, 4, 8), b->data + 8);
    EXPECT_EQ(b->read_position, 12);
    EXPECT_EQ(XutBufNextAligned(b, 4, 16), b->data + 16);
    EXPECT_EQ(b->read_position, 20);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutBufNextAligned(b, 1, 8), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE) << "running out is told by NULL alone";
    EXPECT_EQ(b->read_position, 24) << "left at the aligned offset, past the size";
    XutBufDestroy(b);
}

// A read position past the size leaves nothing to read, never a negative length.
TEST(Buf, ReadPositionPastTheSize) {
    XutBuf b = Filled("0123456789");
    b->read_position = 8;
    // Unlike a reset or a smaller size, deleting a range leaves the read position alone, so it now
    // stands at 8 in a buffer of 4 bytes.
    EXPECT_TRUE(XutBufDeleteRange(b, 0, 6));
    EXPECT_EQ(b->read_position, 8);
    EXPECT_EQ(b->size, 4);
    XutBuf dst = XutBufCreate(0);
    EXPECT_NE(XutBufAppendBuf(dst, b, -1), nullptr);
    EXPECT_EQ(dst->size, 0);
    EXPECT_EQ(b->read_position, 8);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutBufAppendBuf(dst, b, 1), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // A read of 0 bytes needs nothing from the buffer and returns the current place even here; a
    // read of one byte fails.
    EXPECT_EQ(XutBufNextAligned(b, 0, 1), b->data + 8);
    EXPECT_EQ(XutBufNextAligned(b, 1, 1), nullptr);
    XutBufDestroy(b);
    XutBufDestroy(dst);
}

TEST(Buf, StaticBufferNeverGrowsAndFailsUnchanged) {
    unsigned char mem[16];
    XutBuf b = XutBufCreateStatic(mem, sizeof mem);
    ASSERT_NE(b, nullptr);
    std::memset(XutBufAllocAligned(b, 13, 1), 'a', 13);
    XutBuf src = Filled("0123456789");
    // Thirteen of the 16 bytes are in use. Each case needs more than 16: four bytes aligned to 8
    // would end at 20, and an append of four at 17. Since the memory belongs to the caller, the
    // buffer can neither move nor extend it.
    struct Case {
        const char *what;
        std::function<bool()> fails;
    } cases[] = {
        {"Grow", [&] { return !XutBufGrow(b, 64); }},
        {"SetSize", [&] { return !XutBufSetSize(b, 17); }},
        {"AllocAligned", [&] { return XutBufAllocAligned(b, 4, 8) == nullptr; }},
        {"AppendBuf", [&] { return XutBufAppendBuf(b, src, 4) == nullptr; }},
        {"AppendRange", [&] { return XutBufAppendRange(b, src, 0, 4) == nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
        EXPECT_EQ(b->data, mem);
        EXPECT_EQ(b->size, 13);
        EXPECT_EQ(b->allocated_size, 16);
        EXPECT_EQ(src->read_position, 0);
    }
    // Three bytes fill the buffer to exactly 16. An append of 0 bytes then still succeeds and
    // returns the end of the memory.
    EXPECT_EQ(XutBufAllocAligned(b, 3, 1), mem + 13) << "what fits still fits";
    EXPECT_EQ(XutBufAppendBuf(b, src, 0), mem + 16);
    XutBufDestroy(b);
    XutBufDestroy(src);
}

// Near 2 GiB the sums are made in 64 bits: refused with error 5, nothing written. The
// record is faked so that no such block needs to exist.
TEST(Buf, SizesPastTwoGigabytesAreRefused) {
    unsigned char mem[16] = {};
    // The record claims nearly 2 GiB while only 16 bytes stand behind it, so the limit must be
    // checked before any copy or growth. Adding 16 to INT_MAX - 8 passes INT_MAX, and aligning
    // that size to 16 already gives 2^31.
    XutBufRec big{mem, 0, INT_MAX - 8, INT_MAX - 8, 0};
    XutBuf src = Filled("0123456789abcdef");
    struct Case {
        const char *what;
        std::function<bool()> fails;
    } cases[] = {
        {"AppendBuf", [&] { return XutBufAppendBuf(&big, src, 16) == nullptr; }},
        {"AppendRange", [&] { return XutBufAppendRange(&big, src, 0, 16) == nullptr; }},
        {"AllocAligned", [&] { return XutBufAllocAligned(&big, 1, 16) == nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
        EXPECT_EQ(big.size, INT_MAX - 8);
        EXPECT_EQ(big.allocated_size, INT_MAX - 8);
        EXPECT_EQ(big.data, mem);
    }
    // With the allocation at INT_MAX the rule's result is no larger, so the grow succeeds without
    // touching the block. That matters here, because the block is a stack array that cannot be
    // reallocated.
    big.allocated_size = INT_MAX;
    EXPECT_TRUE(XutBufGrow(&big, INT_MAX)) << "the rule's cut result is not above it";
    EXPECT_EQ(big.data, mem);
    XutBufDestroy(src);
}

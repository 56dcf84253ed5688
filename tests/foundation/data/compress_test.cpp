/*
 * Tests compression at three levels: the driver registry with its compressor calls, the
 * whole-buffer calls with their growing destination and pool, and the zlib driver, both registered
 * directly and loaded as a plug-in. The first two mostly run against a scripted driver whose
 * answers and call log live in one global, so a test sets the script before it makes calls. The
 * usual order is to register a driver, name it in the Compression_Name option, then call.
 * Registered names, options and the pool outlive a test and a name can be registered once, so the
 * tests count on a fresh process each.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/data/compress.h"
#include "plugins/compressor_zlib/zlib_driver.h"
#include "tests/support/options.h"
#include "tests/support/output.h"

namespace {

// ---- A scripted driver: answers error 4 until the destination holds `need` bytes. ----

struct Script {
    X_INT4 need = 0;                  // allocated size at which compress succeeds
    std::vector<X_INT4> sizes;        // allocated sizes the driver was called with
    int creates_left = 1000;          // creates that succeed before the driver refuses
    bool fail_without_error = false;  // fail with no error of its own
    int calls = 0;
};
// Shared by all compressors of the scripted driver, since create hands out its address. Assigning
// Script{} clears the log and restores the defaults.
Script script;

X_PTR FakeCreate(X_CONST_STR) {
    // The count drops on refusals too, so it can go below zero. A test that wants more creates
    // must assign a new value, not add to the old one.
    if (script.creates_left-- <= 0) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    return &script;
}
// Serves as both compress and uncompress. It moves no data: success depends on the allocated size
// of the destination alone, so both buffers stay untouched.
X_BOOL FakeCompress(X_PTR, XutBuf dst, XutBuf, X_INT4) {
    script.calls++;
    // Logged before the size is judged, so the list holds the refused sizes as well as the one
    // that succeeded.
    script.sizes.push_back(dst->allocated_size);
    // Returns without touching the error number, so whatever was there before the call stays
    // visible to the caller.
    if (script.fail_without_error)
        return FALSE;
    if (dst->allocated_size < script.need) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    return TRUE;
}
// Leaves the name unset. The name that the argument test reads back must therefore come from the
// library, not from the driver.
X_BOOL FakeStats(X_PTR, XutCompressorStats *s) {
    s->calls = 3;
    s->bytes_in = 10;
    s->bytes_out = 4;
    return TRUE;
}
void FakeDestroy(X_PTR) {}

// An assertion that fails in here ends this helper and not the test that called it. A second
// registration of the same name in one process is such a failure.
void RegisterFake(const char *name = "fake") {
    ASSERT_TRUE(XutCompressorInit(name, FakeCreate, FakeCompress, FakeCompress, FakeStats,
                                  nullptr, FakeDestroy));
}

// Picks the driver for the calls that take no compressor: XutCompress, XutUncompress and the pool.
// XutCompressorCreate is given its driver by name and does not need this.
void UseDriver(const char *name) {
    XutOption opt = plex::test::EnsureOption("Compression_Name", X_OPTION_STRING);
    ASSERT_NE(opt, nullptr);
    ASSERT_TRUE(XutOptionSetStr(opt, name));
}

} // namespace

TEST(CompressorRegistry, Rules) {
    // One row per function left out. Reset is the one that may be null; the others are required.
    struct Case {
        const char *name;
        bool create, compress, uncompress, stats, reset, destroy;
        X_BOOL result;
        X_INT4 error;
    } cases[] = {
        {nullptr, true, true, true, true, true, true, FALSE, 3},
        {"a", false, true, true, true, true, true, FALSE, 7},
        {"b", true, false, true, true, true, true, FALSE, 7},
        {"c", true, true, false, true, true, true, FALSE, 7},
        {"d", true, true, true, false, true, true, FALSE, 7},
        {"e", true, true, true, true, true, false, FALSE, 7},
        {"noreset", true, true, true, true, false, true, TRUE, 0},
        {"NoReset", true, true, true, true, true, true, FALSE, 6},
    };
    // The order of the rows matters: the last one is refused with error 6 because "noreset" was
    // registered by the row before it, and names differing in case alone count as the same.
    for (const Case &c : cases) {
        XutErrNumSet(X_ERR_NONE);
        X_BOOL r = XutCompressorInit(c.name, c.create ? FakeCreate : nullptr,
                                     c.compress ? FakeCompress : nullptr,
                                     c.uncompress ? FakeCompress : nullptr,
                                     c.stats ? FakeStats : nullptr,
                                     c.reset ? reinterpret_cast<XutCompressorResetFunc>(+[](X_PTR) -> X_BOOL { return TRUE; }) : nullptr,
                                     c.destroy ? FakeDestroy : nullptr);
        EXPECT_EQ(r, c.result) << (c.name ? c.name : "(null)");
        if (!r) {
            EXPECT_EQ(XutErrNumGet(), c.error) << (c.name ? c.name : "(null)");
        }
    }
    // A driver without reset resets fine.
    XutCompressor comp = XutCompressorCreate("noreset", nullptr);
    ASSERT_NE(comp, nullptr);
    EXPECT_TRUE(XutCompressorReset(comp));
    EXPECT_TRUE(XutCompressorDestroy(comp));
}

TEST(CompressorCalls, ArgumentErrors) {
    RegisterFake();
    // Created as "FAKE" although registered as "fake". The statistics below report the name as it
    // was registered.
    XutCompressor comp = XutCompressorCreate("FAKE", nullptr);
    ASSERT_NE(comp, nullptr);
    XutBuf a = XutBufCreate(16), b = XutBufCreate(16);
    XutErrNumSet(X_ERR_NONE);
    // The last argument is a mode, and the tests use 0, 1 and 2. The values just outside, 3 here
    // and -1 below, are refused before the driver sees them.
    EXPECT_FALSE(XutCompressorCompress(comp, a, b, 3));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XutCompressorUncompress(comp, a, b, -1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XutCompressorCompress(nullptr, a, b, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutCompressorGetStats(comp, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XutCompressorSetIdent(nullptr, "x"));
    EXPECT_FALSE(XutCompressorReset(nullptr));
    EXPECT_FALSE(XutCompressorDestroy(nullptr));
    XutCompressorStats st{};
    ASSERT_TRUE(XutCompressorGetStats(comp, &st));
    EXPECT_STREQ(st.name, "fake");
    EXPECT_EQ(st.calls, 3u);
    EXPECT_TRUE(XutCompressorSetIdent(comp, "mine"));
    // A null ident is accepted, unlike a null compressor.
    EXPECT_TRUE(XutCompressorSetIdent(comp, nullptr));
    XutCompressorDestroy(comp);
    XutBufDestroy(a);
    XutBufDestroy(b);
}

TEST(CompressorCreate, UnknownDriverAndRefusedNames) {
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutCompressorCreate("nosuchdriver", nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // A slash makes the name itself invalid, so the answer differs from the one for an unknown
    // driver. Drivers can be loaded by name, and a name must not turn into a path.
    EXPECT_EQ(XutCompressorCreate("../zlib", nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(XutCompressorCreate("a/b", nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

TEST(CompressorStats, PrintedOnFirstCompressThenEveryThirtySeconds) {
    plex::test::OutputCapture out;
    XutOption stats = plex::test::EnsureOption("Compression_Stats", X_OPTION_BOOLEAN);
    ASSERT_TRUE(XutOptionSetBool(stats, TRUE));
    RegisterFake();
    script.need = 0;
    XutCompressor comp = XutCompressorCreate("fake", nullptr);
    ASSERT_NE(comp, nullptr);
    XutCompressorSetIdent(comp, "LINK 1");
    XutBuf a = XutBufCreate(16), b = XutBufCreate(16);

    // Counts how often the ident occurs in the captured output. A statistics line carries it once,
    // so this is the number of lines printed.
    auto lines = [&] {
        std::string t = out.text();
        size_t n = 0;
        for (size_t p = t.find("LINK 1"); p != std::string::npos; p = t.find("LINK 1", p + 1))
            n++;
        return n;
    };
    ASSERT_TRUE(XutCompressorCompress(comp, a, b, 0));
    EXPECT_EQ(lines(), 1u) << out.text();
    EXPECT_NE(out.text().find("fake"), std::string::npos);
    ASSERT_TRUE(XutCompressorCompress(comp, a, b, 0));
    EXPECT_EQ(lines(), 1u) << "a second line within 30 seconds";
    // Reset also forgets when the last line was printed, so the next compress counts as a first
    // one.
    XutCompressorReset(comp);
    ASSERT_TRUE(XutCompressorCompress(comp, a, b, 0));
    EXPECT_EQ(lines(), 2u) << "a reset prints again";
    // Uncompress never prints.
    XutCompressorReset(comp);
    // The reset just before makes a line due again, so the unchanged count shows that uncompress
    // does not print, rather than that it was too early.
    ASSERT_TRUE(XutCompressorUncompress(comp, a, b, 0));
    EXPECT_EQ(lines(), 2u);
    XutCompressorDestroy(comp);
    XutBufDestroy(a);
    XutBufDestroy(b);
}

// ---- The whole-buffer calls' growth loop ----

TEST(CompressGrowth, SizesFollowTheBufferRuleUntilTheDriverSucceeds) {
    RegisterFake();
    UseDriver("fake");
    script = Script{};
    script.need = 100000;
    XutBuf dst = XutBufCreate(64), src = XutBufCreate(16);
    // A number the test picked for itself. The loop meets error 4 several times on the way and
    // must put the caller's value back once the driver succeeds.
    XutErrNumSet(77); // the caller's error survives a success
    ASSERT_TRUE(XutCompress(dst, src));
    EXPECT_EQ(XutErrNumGet(), 77);
    ASSERT_GE(script.sizes.size(), 3u);
    // The first attempt uses the destination as it came; growth starts after the driver has
    // refused.
    EXPECT_EQ(script.sizes.front(), 64);
    EXPECT_GE(script.sizes.back(), 100000);
    // Each size is what the buffer rule gives for the one before it, and grows by at
    // least an eighth.
    for (size_t i = 1; i < script.sizes.size(); ++i) {
        // Works out the expected size with a buffer of the previous size, grown by that same size.
        // This keeps the test right whatever resize factor is in force.
        XutBuf scratch = XutBufCreate(script.sizes[i - 1]);
        XutBufGrow(scratch, script.sizes[i - 1]);
        X_INT4 rule = scratch->allocated_size;
        XutBufDestroy(scratch);
        X_INT4 prev = script.sizes[i - 1];
        // If the buffer rule gives less than the minimum step, the exact size is left open and
        // just the minimum below is checked. From 64 the minimum is 64 + 8 + 1 = 73.
        if (rule >= prev + prev / 8 + 1) {
            EXPECT_EQ(script.sizes[i], rule) << i;
        }
        EXPECT_GT(script.sizes[i], prev + prev / 8) << i;
    }
    XutBufDestroy(dst);
    XutBufDestroy(src);
}

TEST(CompressGrowth, ResizeFactorZeroStillGrows) {
    // Read once per process, before any buffer grows.
    XutOption f = plex::test::EnsureOption("_buffer_resize_factor", X_OPTION_NUMERIC);
    ASSERT_TRUE(XutOptionSetNum(f, 0.0));
    // Makes sure the option was read in time. With another factor in force the test would pass
    // without showing anything about zero.
    ASSERT_EQ(XutBufGetResizeFactor(), 0.0);
    RegisterFake();
    UseDriver("fake");
    script = Script{};
    // With a factor of zero the buffer rule adds no spare room, so progress rests on the minimum
    // step of an eighth: at least 73 after 64, then at least 83. Without it the loop could stand
    // still.
    script.need = 4096;
    XutBuf dst = XutBufCreate(64), src = XutBufCreate(16);
    ASSERT_TRUE(XutCompress(dst, src));
    EXPECT_GE(dst->allocated_size, 4096);
    for (size_t i = 1; i < script.sizes.size(); ++i)
        EXPECT_GT(script.sizes[i], script.sizes[i - 1] + script.sizes[i - 1] / 8) << i;
    XutBufDestroy(dst);
    XutBufDestroy(src);
}

TEST(CompressGrowth, StaticDestinationIsRefusedWithoutCallingTheDriver) {
    RegisterFake();
    UseDriver("fake");
    script = Script{};
    unsigned char mem[32];
    // The bytes belong to the caller's stack and cannot be reallocated, so the call refuses up
    // front instead of trying the driver and failing on growth.
    XutBuf dst = XutBufCreateStatic(mem, sizeof mem), src = XutBufCreate(16);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutCompress(dst, src));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(script.calls, 0);
    XutBufDestroy(dst);
    XutBufDestroy(src);
}

TEST(CompressGrowth, LeftOverErrorFourDoesNotKeepTheLoopGoing) {
    RegisterFake();
    UseDriver("fake");
    script = Script{};
    script.fail_without_error = true;
    XutBuf dst = XutBufCreate(64), src = XutBufCreate(16);
    // The loop takes error 4 as a request for more room. It has to clear the number before it
    // calls the driver, or this old one would make it grow and retry after a failure that had
    // nothing to do with size.
    XutErrNumSet(X_ERR_VALUE_TOO_SMALL); // left over from an earlier call
    EXPECT_FALSE(XutUncompress(dst, src));
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE) << "the driver's own error state is what remains";
    XutBufDestroy(dst);
    XutBufDestroy(src);
}

TEST(CompressGrowth, GrowthStopsBeforeTheLargest32BitSize) {
    // A driver that always answers 4 must not grow the buffer without end: growth
    // refuses once the next size would pass a 32-bit allocation.
    XutBufRec near_limit{};
    // The record has a size but no memory behind it, so the refusal must come from arithmetic
    // alone. 2147483547 plus an eighth is 2415918990, above the limit of 2147483647.
    near_limit.allocated_size = INT32_MAX - 100;
    EXPECT_FALSE(plex::ut::CompressGrow(&near_limit));
    XutBuf small = XutBufCreate(16);
    ASSERT_TRUE(plex::ut::CompressGrow(small));
    EXPECT_GT(small->allocated_size, 16);
    XutBufDestroy(small);
}

// ---- The pool ----

TEST(CompressorPool, FillsUpToEightAndHandsOutTheMostRecentlyReturned) {
    RegisterFake();
    UseDriver("fake");
    script = Script{};
    // The sixth create fails, so filling stops at five. Init still reports success, because a
    // partly filled pool is usable.
    script.creates_left = 5;
    ASSERT_TRUE(utCompressorPoolInit());
    std::vector<XutCompressor> taken;
    for (int i = 0; i < 5; ++i) {
        XutCompressor c = utCompressorPoolGet();
        ASSERT_NE(c, nullptr);
        taken.push_back(c);
    }
    // The pool is empty and the driver refuses: nothing to hand out.
    EXPECT_EQ(utCompressorPoolGet(), nullptr);
    XutBuf a = XutBufCreate(16), b = XutBufCreate(16);
    // The whole-buffer call takes its compressor from the pool, so it fails as well when none can
    // be had.
    EXPECT_FALSE(XutCompress(a, b));
    // One put back is the next one taken.
    ASSERT_TRUE(utCompressorPoolPut(taken[3]));
    // With the pool otherwise empty and the driver still refusing, the same pointer can come from
    // nowhere but the put.
    EXPECT_EQ(utCompressorPoolGet(), taken[3]);
    EXPECT_FALSE(utCompressorPoolPut(nullptr));
    // The third index was taken out again above, so the pool holds none of these and each is
    // destroyed once.
    for (XutCompressor c : taken)
        XutCompressorDestroy(c);
    XutBufDestroy(a);
    XutBufDestroy(b);
}

TEST(CompressorPool, IdentsNameThePoolPlaces) {
    XutOption stats = plex::test::EnsureOption("Compression_Stats", X_OPTION_BOOLEAN);
    // Idents have no getter in these tests. The printed statistics carry them, so printing is
    // switched on to make them visible.
    ASSERT_TRUE(XutOptionSetBool(stats, TRUE));
    plex::test::OutputCapture out;
    RegisterFake();
    UseDriver("fake");
    script = Script{};
    script.creates_left = 2;
    ASSERT_TRUE(utCompressorPoolInit());
    XutCompressor c0 = utCompressorPoolGet();
    XutCompressor c1 = utCompressorPoolGet();
    XutBuf a = XutBufCreate(16), b = XutBufCreate(16);
    // Both calls print at once, since the thirty seconds are counted for each compressor by
    // itself.
    XutCompressorCompress(c0, a, b, 2);
    XutCompressorCompress(c1, a, b, 2);
    EXPECT_NE(out.text().find("UTIL 0"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("UTIL 1"), std::string::npos) << out.text();
    // Put back instead of destroyed: from here on they belong to the pool again.
    utCompressorPoolPut(c0);
    utCompressorPoolPut(c1);
    XutBufDestroy(a);
    XutBufDestroy(b);
}

TEST(CompressorPool, EmptyPoolMakesANewCompressor) {
    RegisterFake();
    UseDriver("fake");
    script = Script{};
    script.creates_left = 0;
    // Init fails when it cannot make a single compressor, but the pool stays usable: the get below
    // makes one on demand.
    EXPECT_FALSE(utCompressorPoolInit()) << "no compressor could be made";
    script.creates_left = 1;
    XutCompressor c = utCompressorPoolGet();
    EXPECT_NE(c, nullptr);
    XutCompressorDestroy(c);
}

// ---- The zlib driver, registered in-process ----

namespace {

// Builds n bytes that are the same on each run. "repetitive" packs very well, "random" hardly at
// all, and other kinds give number text between the two, starting "0", line break, "761 ". The
// loops may overshoot by part of a piece, which the final resize cuts off.
std::string Sample(const std::string &kind, size_t n) {
    std::string s;
    s.reserve(n);
    if (kind == "repetitive") {
        while (s.size() < n)
            s += "publish /market/quotes/ACME 101.25 ";
    } else if (kind == "random") {
        // The fixed seed keeps failures repeatable, and the standard defines the sequence of this
        // generator for every platform.
        std::mt19937 rng(7);
        while (s.size() < n)
            s.push_back(static_cast<char>(rng()));
    } else {
        for (size_t i = 0; s.size() < n; ++i)
            s += std::to_string(i * 2654435761u % 1000) + (i % 7 ? " " : "\n");
    }
    s.resize(n);
    return s;
}

XutBuf BufOf(const std::string &s) {
    // An empty string still gets a buffer of one byte, and the copy is skipped for it.
    XutBuf b = XutBufCreate(static_cast<X_INT4>(s.size() ? s.size() : 1));
    if (!s.empty())
        std::memcpy(XutBufAllocAligned(b, static_cast<X_INT4>(s.size()), 1), s.data(), s.size());
    return b;
}

// Takes the data from the start whatever the read position, so a buffer that was already consumed
// gives its full contents.
std::string Contents(XutBuf b) {
    return std::string(reinterpret_cast<char *>(b->data), static_cast<size_t>(b->size));
}

} // namespace

TEST(ZlibDriver, WholeBufferRoundTripsCheckedByZlibItself) {
    ASSERT_TRUE(plexZlibDriverRegister());
    UseDriver("zlib");
    // Covers empty input, data that does not shrink, and 2 MiB that shrinks a great deal, which
    // makes the uncompress side grow many times from 16 bytes.
    struct Case {
        const char *kind;
        size_t size;
    } cases[] = {{"text", 0},        {"text", 5},          {"repetitive", 1000},
                 {"random", 1000},   {"text", 64 * 1024},  {"random", 300 * 1024},
                 {"repetitive", 2 << 20}};
    for (const Case &c : cases) {
        std::string input = Sample(c.kind, c.size);
        XutBuf src = BufOf(input);
        XutBuf packed = XutBufCreate(16); // small: the call must grow it
        ASSERT_TRUE(XutCompress(packed, src)) << c.kind << " " << c.size;
        // A successful call has consumed the whole source.
        EXPECT_EQ(src->read_position, src->size);
        // zlib's own uncompress reads the stream.
        std::vector<Bytef> check(input.size() + 1);
        // Room on the way in, length on the way out. The extra byte in the vector gives zlib a
        // real address when the input is empty.
        uLongf len = check.size();
        // A round trip through the driver alone would also pass if both directions shared a
        // mistake; zlib reading the stream shows that the format is right. It works on the raw
        // bytes and leaves the read position for the uncompress below.
        ASSERT_EQ(uncompress(check.data(), &len, packed->data, static_cast<uLong>(packed->size)),
                  Z_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(check.data()), len), input);
        XutBuf back = XutBufCreate(16);
        ASSERT_TRUE(XutUncompress(back, packed)) << c.kind << " " << c.size;
        EXPECT_EQ(Contents(back), input);
        XutBufDestroy(src);
        XutBufDestroy(packed);
        XutBufDestroy(back);
    }
}

TEST(ZlibDriver, TooSmallDestinationLeavesBothBuffersAsTheyWere) {
    ASSERT_TRUE(plexZlibDriverRegister());
    XutCompressor c = XutCompressorCreate("zlib", "9");
    ASSERT_NE(c, nullptr);
    // Random bytes do not shrink, even at level 9, so 4000 of them cannot fit into 64.
    std::string input = Sample("random", 4000);
    XutBuf src = BufOf(input);
    unsigned char mem[64];
    XutBuf dst = XutBufCreateStatic(mem, sizeof mem);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutCompressorCompress(c, dst, src, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    // The failed attempt leaves no partial output and gives the input back. The growth loop relies
    // on this, as it calls again with the same source and a larger destination.
    EXPECT_EQ(dst->size, 0);
    EXPECT_EQ(src->read_position, 0);
    XutCompressorDestroy(c);
    XutBufDestroy(dst);
    XutBufDestroy(src);
}

TEST(ZlibDriver, CreateArgumentIsALevel) {
    ASSERT_TRUE(plexZlibDriverRegister());
    for (const char *ok : {"0", "6", "9"}) {
        XutCompressor c = XutCompressorCreate("zlib", ok);
        EXPECT_NE(c, nullptr) << ok;
        XutCompressorDestroy(c);
    }
    // An empty string is not the same as null, which is accepted elsewhere and gives a default.
    // "-1" is refused too, although zlib itself uses that number for its default level.
    for (const char *bad : {"", "10", "x", "-1"}) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutCompressorCreate("zlib", bad), nullptr) << bad;
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID) << bad;
    }
}

TEST(ZlibDriver, StreamingWithSyncFlushThroughSmallDestinations) {
    ASSERT_TRUE(plexZlibDriverRegister());
    XutCompressor tx = XutCompressorCreate("zlib", nullptr);
    XutCompressor rx = XutCompressorCreate("zlib", nullptr);
    ASSERT_NE(tx, nullptr);
    ASSERT_NE(rx, nullptr);
    std::string input = Sample("text", 50000);
    std::string received;
    XutBuf wire = XutBufCreate(1 << 16);
    size_t pos = 0;
    std::mt19937 rng(3);
    while (pos < input.size()) {
        // Pieces of 1 to 3000 bytes, the last cut to what is left, so their edges fall at
        // irregular places in the text.
        size_t piece = std::min<size_t>(1 + rng() % 3000, input.size() - pos);
        XutBuf src = BufOf(input.substr(pos, piece));
        pos += piece;
        // Drain the sender through a destination of 100 bytes at a time.
        do {
            unsigned char mem[100];
            XutBuf out = XutBufCreateStatic(mem, sizeof mem);
            ASSERT_TRUE(XutCompressorCompress(tx, out, src, 1));
            XutBufAppendBuf(wire, out, -1);
            // A full destination may mean that zlib still holds output, even when the source is
            // used up. The loop therefore ends when the source is consumed and there was room to
            // spare; stopping earlier would leave the receiver short.
            bool full = out->size == out->allocated_size;
            XutBufDestroy(out);
            if (src->read_position == src->size && !full)
                break;
        } while (true);
        XutBufDestroy(src);
        // Everything sent so far decodes now, through small destinations too.
        while (wire->read_position < wire->size) {
            unsigned char mem[77];
            XutBuf out = XutBufCreateStatic(mem, sizeof mem);
            ASSERT_TRUE(XutCompressorUncompress(rx, out, wire, 1));
            received += Contents(out);
            XutBufDestroy(out);
        }
        // Holds after each piece, not just at the end: mode 1 flushes what was sent so far, where
        // plain deflate could keep it back until more input arrives.
        EXPECT_EQ(received, input.substr(0, pos));
    }
    unsigned char none[1];
    XutBuf full = XutBufCreateStatic(none, 1);
    // Marks the single byte as used, so there is no room at all. A streaming call must report that
    // instead of succeeding without progress.
    XutBufSetSize(full, 1);
    XutBuf src = BufOf("x");
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutCompressorCompress(tx, full, src, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    XutBufDestroy(full);
    XutBufDestroy(src);
    XutBufDestroy(wire);
    XutCompressorDestroy(tx);
    XutCompressorDestroy(rx);
}

TEST(ZlibDriver, CorruptAndTruncatedInput) {
    ASSERT_TRUE(plexZlibDriverRegister());
    UseDriver("zlib");
    std::string input = Sample("text", 5000);
    XutBuf src = BufOf(input);
    XutBuf packed = XutBufCreate(16);
    ASSERT_TRUE(XutCompress(packed, src));
    std::string stream = Contents(packed);

    std::string corrupt = stream;
    corrupt[corrupt.size() / 2] ^= 0x55;
    // Index 3 lies behind the two-byte zlib header, as does the middle, so the header still passes
    // and the damage must be found in the data or its checksum.
    corrupt[3] ^= 0x20;
    std::string garbage = "not a zlib stream at all";
    // The first half is sound as far as it goes; what is wrong is that the stream never ends.
    std::string truncated = stream.substr(0, stream.size() / 2);
    for (const std::string *bad : {&corrupt, &garbage, &truncated}) {
        XutBuf in = BufOf(*bad);
        XutBuf out = XutBufCreate(16);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(XutUncompress(out, in));
        // It has to be this error and not "too small": on that one the call would grow the
        // destination and try again, which cannot help with bad input.
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
        XutBufDestroy(in);
        XutBufDestroy(out);
    }
    // A corrupt stream in streaming mode is refused too.
    XutCompressor rx = XutCompressorCreate("zlib", nullptr);
    XutBuf in = BufOf(garbage);
    // Ample room, so the refusal can only be about the data.
    XutBuf out = XutBufCreate(4096);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutCompressorUncompress(rx, out, in, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XutCompressorDestroy(rx);
    XutBufDestroy(in);
    XutBufDestroy(out);
    XutBufDestroy(src);
    XutBufDestroy(packed);
}

// ---- The plug-in, in a process where nothing is registered ----

TEST(ZlibPlugin, LoadedOnFirstCreate) {
    // Nothing registers the driver first, so this create has to find and load the plug-in itself.
    XutCompressor c = XutCompressorCreate("zlib", nullptr);
    ASSERT_NE(c, nullptr) << "error " << XutErrNumGet();
    std::string input = Sample("repetitive", 10000);
    // These calls work on a given compressor and do not grow the destination, so the room is
    // chosen in advance: 16384 for the 10000 bytes coming back.
    XutBuf src = BufOf(input), packed = XutBufCreate(4096), back = XutBufCreate(16384);
    ASSERT_TRUE(XutCompressorCompress(c, packed, src, 2));
    ASSERT_TRUE(XutCompressorUncompress(c, back, packed, 2));
    EXPECT_EQ(Contents(back), input);
    // The plug-in registered into this process's registry.
    EXPECT_FALSE(plexZlibDriverRegister());
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    XutCompressorDestroy(c);
    XutBufDestroy(src);
    XutBufDestroy(packed);
    XutBufDestroy(back);
}

TEST(ZlibPlugin, TwoThreadsCreatingAtOnceBothSucceed) {
    XutInitThreads();
    // One slot per thread, read after the joins, so no lock is needed.
    XutCompressor got[2] = {nullptr, nullptr};
    // Both threads may find the driver unregistered and set out to load it. The one that comes
    // second must end up with a compressor too, not with an error about the name being taken.
    std::thread a([&] { got[0] = XutCompressorCreate("zlib", nullptr); });
    std::thread b([&] { got[1] = XutCompressorCreate("zlib", nullptr); });
    a.join();
    b.join();
    EXPECT_NE(got[0], nullptr);
    EXPECT_NE(got[1], nullptr);
    XutCompressorDestroy(got[0]);
    XutCompressorDestroy(got[1]);
}

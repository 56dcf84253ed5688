/*
 * Checks a chained hash table's sizing, hashing, equality, error numbers, traversal, sorting,
 * dumping and freeing by calling its C functions directly. Integers travel through the
 * pointer-sized key and value slots by way of two small casts, so a stored 0 reads back as null.
 * Bucket counts come from the table's own text dump: a callback gathers the text in one shared
 * string and a parser picks the figures out of it, which is why that string is cleared before a
 * dump. The library's error number is shared state too, so tests set it to a known value before
 * the call they judge.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::EnvOverride;
using plex::test::OutputCapture;

namespace {

// Carries the integer itself in the pointer, which is not meant to be dereferenced. intptr_t is as
// wide as a pointer, so negative numbers and values above 32 bits survive the trip through W and
// back through N.
X_PTR W(intptr_t n) {
    return reinterpret_cast<X_PTR>(n);
}
intptr_t N(X_PTR p) {
    return reinterpret_cast<intptr_t>(p);
}

// Shared by the tests that dump a table. CollectDump only appends, so text from an earlier dump
// stays here until someone clears it.
std::string dumped;
// Has the printf-like shape that XutHashDump calls for its output. One call can add at most 511
// characters; a longer piece is cut in the collected text, while the return value is still the
// full length that vsnprintf worked out.
int CollectDump(X_CONST_STR format, ...) {
    va_list args;
    va_start(args, format);
    char text[512];
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    dumped += text;
    return n;
}

struct Figures {
    long buckets, entries, max_entries, collisions;
};

// The table's figures as its dump reports them.
Figures DumpFigures(XutHash table) {
    dumped.clear();
    XutHashDump(table, CollectDump);
    // Zeroed first, so a dump without the size line gives a failed expectation and all-zero
    // figures instead of uninitialised ones.
    Figures f{};
    // The parse depends on the exact wording and spacing of the dump's second line; changing that
    // format breaks the tests that look at bucket counts, not just the dump tests.
    const char *line = std::strstr(dumped.c_str(), "  Size = ");
    EXPECT_NE(line, nullptr);
    if (line != nullptr)
        std::sscanf(line, "  Size = %ld, Num Entries = %ld, Max Entries = %ld, Collisions = %ld",
                    &f.buckets, &f.entries, &f.max_entries, &f.collisions);
    return f;
}

} // namespace

// In these rows the bucket count is the smallest power of two, no lower than 8, whose three
// quarters hold the requested size. Size 6 just fits 8 buckets and 7 needs 16; 100 passes over
// 128, whose limit would be 96, and lands on 256. Negative and zero sizes get the minimum.
TEST(Hash, ConstructorSizesGiveBucketCounts) {
    struct Case {
        X_INT4 size;
        long buckets, max_entries;
    } cases[] = {{-3, 8, 6},  {0, 8, 6},    {4, 8, 6},       {6, 8, 6},
                 {7, 16, 12}, {32, 64, 48}, {100, 256, 192}, {1000, 2048, 1536}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        XutHash t = XutHashCreateInt(c.size);
        Figures f = DumpFigures(t);
        EXPECT_EQ(f.buckets, c.buckets);
        EXPECT_EQ(f.max_entries, c.max_entries);
        EXPECT_EQ(f.entries, 0);
        XutHashDestroy(t, nullptr, nullptr);
    }
}

TEST(Hash, GrowsFourFoldPastThreeQuarters) {
    XutHash t = XutHashCreateStr(0);
    std::vector<std::string> keys;
    // All the strings are built before the first insert, because the table is handed pointers into
    // them and a growing vector could move them.
    for (int i = 0; i < 200; ++i)
        keys.push_back("key" + std::to_string(i));
    // The entry count at which each bucket count is first seen.
    std::map<long, size_t> first_seen;
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(XutHashInsert(t, keys[i].data(), W(static_cast<intptr_t>(i))));
        // emplace leaves an existing map entry alone, so the count kept for a bucket size is the
        // one from the insert that first produced it.
        first_seen.emplace(DumpFigures(t).buckets, i + 1);
    }
    // Each step comes one entry after the limit is full: 8 buckets hold 6, so the 7th entry brings
    // 32; those hold 24, so the 25th brings 128; those hold 96, so the 97th brings 512, which has
    // room for all 200.
    std::map<long, size_t> expected{{8, 1}, {32, 7}, {128, 25}, {512, 97}};
    EXPECT_EQ(first_seen, expected);
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(N(XutHashLookup(t, keys[i].data())), static_cast<intptr_t>(i));
    EXPECT_EQ(XutHashGetSize(t), 200);
    XutHashDestroy(t, nullptr, nullptr);
}

// Size 100 starts at 256 buckets. Asking for 10 changes nothing, while asking for 256 means room
// for 256 entries, more than the 192 that 256 buckets allow, so the count doubles. The lookup
// afterwards shows that the entry was carried over.
TEST(Hash, ResizeOnlyGrows) {
    XutHash t = XutHashCreateInt(100);
    XutHashInsert(t, W(1), W(2));
    XutHashResize(t, 10);
    EXPECT_EQ(DumpFigures(t).buckets, 256);
    XutHashResize(t, 256);
    EXPECT_EQ(DumpFigures(t).buckets, 512);
    EXPECT_EQ(N(XutHashLookup(t, W(1))), 2);
    XutHashDestroy(t, nullptr, nullptr);
}

// The result is never below 2 in these cases, whatever the sign of the input. Above 1 << 30 the
// next power of two does not fit a signed 32-bit integer, and the expected answer falls back to 2,
// so a caller can't assume that the result is at least n.
TEST(Hash, RoundUpToPowerOf2) {
    struct Case {
        X_INT4 n, expected;
    } cases[] = {{INT_MIN, 2},
                 {-1, 2},
                 {0, 2},
                 {1, 2},
                 {2, 2},
                 {3, 4},
                 {64, 64},
                 {65, 128},
                 {1000, 1024},
                 {1 << 30, 1 << 30},
                 {(1 << 30) + 1, 2},
                 {INT_MAX, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(XutRoundUpToPowerOf2(c.n), c.expected);
    }
}

TEST(Hash, ReferenceCountsSurviveGrowth) {
    XutHash t = XutHashCreateInt(0);
    // Counting has to be switched on while the table is empty; a table with entries refuses the
    // change.
    ASSERT_TRUE(XutHashSetReferenceCounted(t, 1));
    for (intptr_t k = 0; k < 6; ++k) {
        ASSERT_TRUE(XutHashInsert(t, W(k), W(k + 100)));
        // With counting on, inserting the same key again succeeds and adds a reference instead of
        // an entry. Twelve inserts therefore make six entries, which still fit the 8 buckets.
        ASSERT_TRUE(XutHashInsert(t, W(k), W(k + 100)));
    }
    EXPECT_EQ(DumpFigures(t).buckets, 8);
    for (intptr_t k = 6; k < 40; ++k)
        ASSERT_TRUE(XutHashInsert(t, W(k), W(k + 100)));
    ASSERT_GT(DumpFigures(t).buckets, 8);
    // The first delete returns the value and only drops a reference, the second removes the entry.
    // This runs after growth, so a count lost or reset while entries moved to new buckets would
    // make the first delete remove the key.
    for (intptr_t k = 0; k < 6; ++k) {
        EXPECT_EQ(N(XutHashDelete(t, W(k))), k + 100);
        EXPECT_EQ(N(XutHashLookup(t, W(k))), k + 100) << "one reference is left";
        EXPECT_EQ(N(XutHashDelete(t, W(k))), k + 100);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutHashLookup(t, W(k)), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    }
    // Forty distinct keys went in and the six with two references are fully gone, leaving 34.
    EXPECT_EQ(XutHashGetSize(t), 34);
    XutHashDestroy(t, nullptr, nullptr);
}

// Hash values worked out by hand: h = h * 27 + b, bytes signed, Stri folds A-Z only.
TEST(Hash, KeyKindHashValues) {
    XutHash str = XutHashCreateStr(0);
    XutHash stri = XutHashCreateStri(0);
    XutHashFunc hs = XutHashGetHashFunc(str);
    XutHashFunc hi = XutHashGetHashFunc(stri);
    // "ab" gives 97 * 27 + 98 = 2717 for both kinds, while "AB" gives 1821 for Str and 2717 for
    // Stri. The '[' in "aZ[" comes right after 'Z' and must stay unfolded. Byte 0xc9 counts as -55
    // and is not folded either, so both kinds agree on it.
    struct Case {
        const char *key;
        X_UINT4 str, stri;
    } cases[] = {
        {"", 0, 0},
        {"ab", 97 * 27 + 98, 97 * 27 + 98},
        {"AB", 65 * 27 + 66, 97 * 27 + 98},
        {"aZ[", (97u * 27 + 90) * 27 + 91, (97u * 27 + 122) * 27 + 91},
        {"\xe9", static_cast<X_UINT4>(-23), static_cast<X_UINT4>(-23)},
        {"a\xc9", static_cast<X_UINT4>(97 * 27 - 55), static_cast<X_UINT4>(97 * 27 - 55)},
        {"\x80\x7f", static_cast<X_UINT4>(-128 * 27 + 127), static_cast<X_UINT4>(-128 * 27 + 127)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(hs(const_cast<char *>(c.key)), c.str);
        EXPECT_EQ(hi(const_cast<char *>(c.key)), c.stri);
    }
    // Longer keys, of every length up to 40 and with bytes of both signs, against the rule
    // taken one byte at a time.
    std::mt19937 rng(27);
    // The fixed seed makes a failure repeatable. Bytes are drawn from 1 to 255, because a zero
    // byte would end the C string early and the loop below would then hash more bytes than the
    // functions see.
    for (int len = 0; len <= 40; ++len) {
        for (int round = 0; round < 8; ++round) {
            std::string key;
            for (int i = 0; i < len; ++i)
                key += static_cast<char>(1 + rng() % 255);
            X_UINT4 want_str = 0, want_stri = 0;
            for (char ch : key) {
                auto c = static_cast<signed char>(ch);
                auto folded = (c >= 'A' && c <= 'Z') ? static_cast<signed char>(c + 32) : c;
                // The byte is widened as a signed value and only then made unsigned, so -23
                // becomes 2^32 - 23. Unsigned arithmetic then wraps modulo 2^32, where signed
                // overflow would be undefined.
                want_str = want_str * 27u + static_cast<X_UINT4>(static_cast<X_INT4>(c));
                want_stri = want_stri * 27u + static_cast<X_UINT4>(static_cast<X_INT4>(folded));
            }
            EXPECT_EQ(hs(key.data()), want_str) << len;
            EXPECT_EQ(hi(key.data()), want_stri) << len;
        }
    }
    XutHash ints = XutHashCreateInt(0);
    XutHash ptrs = XutHashCreatePtr(0);
    // The integer hash keeps the low 32 bits, so 0x100000005 gives 5. The pointer hash below drops
    // the low four bits first: 0x123456789ab0 becomes 0x123456789ab, whose low 32 bits are
    // 0x456789ab.
    EXPECT_EQ(XutHashGetHashFunc(ints)(W(static_cast<intptr_t>(0x100000005))), 5u);
    EXPECT_EQ(XutHashGetHashFunc(ints)(W(-1)), 0xffffffffu);
    EXPECT_EQ(XutHashGetHashFunc(ptrs)(W(static_cast<intptr_t>(0x123456789ab0))), 0x456789abu);
    for (XutHash t : {str, stri, ints, ptrs})
        XutHashDestroy(t, nullptr, nullptr);
}

// The last two rows use keys with equal hashes, so only the equality test can tell them apart: 5
// and 0x100000005 share their low 32 bits, and 0x50 and 0x1000000050 do so once shifted right by
// four. The high-byte row has letters that differ by 32, like ASCII cases, yet must stay distinct.
TEST(Hash, KeyKindEquality) {
    struct Case {
        const char *kind;
        XutHash table;
        X_PTR a, b;
        bool same;
    } cases[] = {
        {"str case", XutHashCreateStr(0), const_cast<char *>("Name"), const_cast<char *>("nAME"),
         false},
        {"stri case", XutHashCreateStri(0), const_cast<char *>("Name"), const_cast<char *>("nAME"),
         true},
        {"stri high byte", XutHashCreateStri(0), const_cast<char *>("\xc9t\xc9"),
         const_cast<char *>("\xe9t\xe9"), false},
        {"stri prefix", XutHashCreateStri(0), const_cast<char *>("ab"), const_cast<char *>("abc"),
         false},
        {"int above bit 31", XutHashCreateInt(0), W(5), W(static_cast<intptr_t>(0x100000005)),
         false},
        {"ptr above bit 35", XutHashCreatePtr(0), W(0x50), W(static_cast<intptr_t>(0x1000000050)),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_TRUE(XutHashInsert(c.table, c.a, W(1)));
        // Keeps the duplicate-key warning out of the test's own output when the two keys count as
        // equal.
        OutputCapture out;
        // An insert under an equal key returns FALSE and leaves the first value, so the lookup
        // gives 1 with one entry; distinct keys give 2 and two entries.
        EXPECT_EQ(XutHashInsert(c.table, c.b, W(2)) == FALSE, c.same);
        EXPECT_EQ(XutHashGetSize(c.table), c.same ? 1 : 2);
        EXPECT_EQ(N(XutHashLookup(c.table, c.b)), c.same ? 1 : 2);
        XutHashDestroy(c.table, nullptr, nullptr);
    }
}

TEST(Hash, ErrorNumbersOfInsertReplaceAndLookup) {
    XutHash t = XutHashCreateStr(0);
    char k1[] = "one", k1b[] = "one", k2[] = "two";
    XutErrNumSet(X_ERR_NONE);
    EXPECT_TRUE(XutHashInsert(t, k1, W(0)));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND) << "a new key is looked up first";

    // Any value the library would not set by itself shows that the refused insert leaves the error
    // number alone: the key is found, so no lookup failure is recorded.
    XutErrNumSet(42);
    {
        OutputCapture out;
        EXPECT_FALSE(XutHashInsert(t, k1b, W(5)));
    }
    EXPECT_EQ(XutErrNumGet(), 42);
    // The bucket is fetched because the stored value is 0, which a plain lookup would return as
    // null, just as for a missing key.
    XutHashBucket e = XutHashLookupBucket(t, k1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(XutHashBucketGetValue(e), nullptr) << "the first value stays";

    // A stored 0 and an absent key differ only by the error number.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutHashLookup(t, k1), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    EXPECT_EQ(XutHashLookup(t, k2), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);

    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutHashReplace(t, k2, W(7)), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // Replace returns the old value, here 0, which looks the same as the null for a new key.
    // Resetting the error number first is what lets the caller separate the two.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(N(XutHashReplace(t, k1b, W(9))), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    // The replace stores the key given as well.
    e = XutHashLookupBucket(t, k1);
    // Setting a value through the bucket hands back the one it overwrites, the 9 left by the
    // replace.
    EXPECT_EQ(N(XutHashBucketSetValue(e, W(11))), 9);
    EXPECT_EQ(N(XutHashLookup(t, k1)), 11);
    XutHashBucket first = XutHashGetFirstBucket(t);
    EXPECT_NE(first, nullptr);
    XutHashDestroy(t, nullptr, nullptr);
}

// The calls are kept as lambdas so that each one runs after the error number has been reset in the
// loop; run while the array is being built, they would overwrite each other's codes. Both tables
// are captured by reference and must outlive the loop.
TEST(Hash, NullAndStateErrors) {
    XutHash full = XutHashCreateInt(0);
    XutHash empty = XutHashCreateInt(0);
    XutHashInsert(full, W(1), W(1));
    // Returning 0 means carry on, so the "Traverse full" row reaches the end. A completed walk
    // reports X_ERR_END_OF_TRAVERSAL even though it visited its entry, the same code as for an
    // empty table.
    auto visit = [](X_PTR, X_PTR, X_PTR) -> X_INT4 { return 0; };
    struct Case {
        const char *what;
        std::function<bool()> call;
        X_INT4 err;
    } cases[] = {
        {"Lookup", [] { return XutHashLookup(nullptr, W(1)) == nullptr; }, X_ERR_NULL_POINTER},
        {"LookupInt", [] { return XutHashLookupInt(nullptr, 1) == nullptr; }, X_ERR_NULL_POINTER},
        {"LookupBucket", [] { return XutHashLookupBucket(nullptr, W(1)) == nullptr; },
         X_ERR_NULL_POINTER},
        {"GetFirstBucket", [] { return XutHashGetFirstBucket(nullptr) == nullptr; },
         X_ERR_NULL_POINTER},
        {"GetFirstBucket empty", [&] { return XutHashGetFirstBucket(empty) == nullptr; },
         X_ERR_NOT_FOUND},
        {"DeleteBucket", [] { return XutHashDeleteBucket(nullptr, W(1)) == nullptr; },
         X_ERR_NULL_POINTER},
        {"DeleteBucket absent", [&] { return XutHashDeleteBucket(full, W(2)) == nullptr; },
         X_ERR_NOT_FOUND},
        {"Delete", [] { return XutHashDelete(nullptr, W(1)) == nullptr; }, X_ERR_NULL_POINTER},
        {"Delete absent", [&] { return XutHashDelete(full, W(2)) == nullptr; }, X_ERR_NOT_FOUND},
        {"Traverse table", [&] { return XutHashTraverse(nullptr, visit, nullptr) == 0; },
         X_ERR_NULL_POINTER},
        {"Traverse func", [&] { return XutHashTraverse(full, nullptr, nullptr) == 0; },
         X_ERR_NULL_POINTER},
        {"Traverse empty", [&] { return XutHashTraverse(empty, visit, nullptr) == 0; },
         X_ERR_END_OF_TRAVERSAL},
        {"Traverse full", [&] { return XutHashTraverse(full, visit, nullptr) == 0; },
         X_ERR_END_OF_TRAVERSAL},
        {"SetReferenceCounted", [] { return !XutHashSetReferenceCounted(nullptr, 1); },
         X_ERR_NULL_POINTER},
        {"SetReferenceCounted full", [&] { return !XutHashSetReferenceCounted(full, 1); },
         X_ERR_VALUE_INVALID},
        {"Create without functions", [] { return XutHashCreate(8, nullptr, nullptr) == nullptr; },
         X_ERR_NULL_POINTER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_TRUE(c.call());
        EXPECT_EQ(XutErrNumGet(), c.err);
    }
    // The refused call in the loop must not have switched counting on halfway.
    EXPECT_EQ(XutHashGetReferenceCounted(full), 0);
    XutHashDestroy(full, nullptr, nullptr);
    XutHashDestroy(empty, nullptr, nullptr);
}

TEST(Hash, DeleteOfSharedChainKeepsCollisionsAndOthers) {
    // 1, 9 and 17 share bucket 1 of an 8-bucket integer table.
    XutHash t = XutHashCreateInt(0);
    for (intptr_t k : {1, 9, 17})
        XutHashInsert(t, W(k), W(k * 10));
    // The first key finds its bucket empty; the other two each land on an occupied one and count
    // as collisions.
    EXPECT_EQ(XutHashGetCollisions(t), 2);
    // New entries go to the front, so the chain reads 17, 9, 1. Unlinking 9, which has 17 before
    // it, lowers the collision count to 1; unlinking 17, the head, does not lower it, though only
    // key 1 is left afterwards.
    XutHashBucket middle = XutHashDeleteBucket(t, W(9));
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(N(XutHashBucketGetValue(middle)), 90);
    EXPECT_EQ(XutHashGetCollisions(t), 1);
    EXPECT_EQ(XutHashGetSize(t), 2);
    XutFree(middle); // an unlinked entry is the caller's
    EXPECT_EQ(N(XutHashDelete(t, W(17))), 170) << "the head of the chain";
    EXPECT_EQ(XutHashGetCollisions(t), 1) << "no predecessor, no collision dropped";
    EXPECT_EQ(N(XutHashLookup(t, W(1))), 10);
    XutHashDestroy(t, nullptr, nullptr);
}

namespace {
// State handed to the traversal callbacks through their last argument. The multiset keeps repeats,
// so an entry visited twice shows up as a mismatch.
struct Walk {
    XutHash table;
    std::multiset<intptr_t> seen;
    int stop_at = -1;
};
// Records the key before deleting it, then deletes until no reference is left, since one delete is
// not enough in a counted table. The loop asks for the bucket and not the value because key 0 is
// stored with value 0, which a value lookup could not tell from a missing key.
X_INT4 DeleteSelf(X_PTR key, X_PTR, X_PTR arg) {
    auto *w = static_cast<Walk *>(arg);
    w->seen.insert(N(key));
    while (XutHashLookupBucket(w->table, key) != nullptr)
        XutHashDelete(w->table, key);
    return 0;
}
// The key is recorded before the size is compared, so the walk ends with exactly three keys seen
// and passes back 5.
X_INT4 StopAtThird(X_PTR key, X_PTR, X_PTR arg) {
    auto *w = static_cast<Walk *>(arg);
    w->seen.insert(N(key));
    return static_cast<int>(w->seen.size()) == 3 ? 5 : 0;
}
} // namespace

TEST(Hash, TraverseMayDeleteTheEntryItIsGiven) {
    for (int counted : {0, 1}) {
        SCOPED_TRACE(counted);
        XutHash t = XutHashCreateInt(0);
        XutHashSetReferenceCounted(t, counted);
        std::multiset<intptr_t> expected;
        // Sharing chains: bucket count 32 after growth, keys 0, 32, 64, ... collide.
        for (intptr_t k = 0; k < 20; ++k) {
            // Yields 20 distinct keys, 0 to 4, 32 to 36, 64 to 68 and 96 to 100, so with 32
            // buckets five chains hold four entries each. For example, k = 5 gives 33, which
            // shares bucket 1 with 1, 65 and 97. Deleting the visited entry must not cut the walk
            // off from the rest of its chain.
            intptr_t key = (k % 4) * 32 + k / 4;
            XutHashInsert(t, W(key), W(k));
            if (counted && k % 2 == 0)
                XutHashInsert(t, W(key), W(k));
            // Added once per key even when the key was inserted twice: references do not multiply
            // visits.
            expected.insert(key);
        }
        Walk w{t, {}};
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutHashTraverse(t, DeleteSelf, &w), 0);
        EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
        EXPECT_EQ(w.seen, expected);
        EXPECT_EQ(XutHashGetSize(t), 0);
        XutHashDestroy(t, nullptr, nullptr);
    }
}

TEST(Hash, TraverseStopsAtNonZero) {
    XutHash t = XutHashCreateInt(0);
    for (intptr_t k = 0; k < 6; ++k)
        XutHashInsert(t, W(k), W(k));
    Walk w{t, {}};
    XutErrNumSet(X_ERR_NONE);
    // The callback's non-zero result becomes the result of the traversal, and because the walk did
    // not run to its end, the error number stays at X_ERR_NONE.
    EXPECT_EQ(XutHashTraverse(t, StopAtThird, &w), 5);
    EXPECT_EQ(w.seen.size(), 3u);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    XutHashDestroy(t, nullptr, nullptr);
}

namespace {
// Compares instead of subtracting, as the difference of two word-sized integers may not fit the
// 32-bit result.
X_INT4 CompareInt(X_PTR a, X_PTR b) {
    return N(a) < N(b) ? -1 : N(a) > N(b) ? 1 : 0;
}
// Holds for negative keys too: -3 % 2 is -1, which is not 0, so the key is left out.
X_INT4 KeepEven(X_PTR key, X_PTR) {
    return N(key) % 2 == 0;
}
X_INT4 KeepNone(X_PTR, X_PTR) {
    return 0;
}
// The limit must match the k.size() < 6 used to build the expected list in the string sorting
// test.
X_INT4 KeepShortStr(X_PTR key, X_PTR) {
    return std::strlen(static_cast<char *>(key)) < 6;
}
// Independent reference order: A-Z folded, bytes as signed values, the terminating NUL
// taking part (so a byte from 0x80 orders before the end of the string).
bool FoldedLess(const std::string &a, const std::string &b) {
    // Widening to int keeps bytes from 0x80 negative. With the terminator compared as 0, "a\x80"
    // sorts before "a", because -128 is less than 0.
    auto fold = [](char c) {
        int v = static_cast<signed char>(c);
        return v >= 'A' && v <= 'Z' ? v + 32 : v;
    };
    const char *pa = a.c_str();
    const char *pb = b.c_str();
    return std::lexicographical_compare(pa, pa + a.size() + 1, pb, pb + b.size() + 1,
                                        [&](char x, char y) { return fold(x) < fold(y); });
}
// The default limit can't be reached in practice, so a traversal runs to the end unless a test
// lowers it.
struct Visits {
    std::vector<intptr_t> values;
    size_t stop_after = SIZE_MAX;
};
// Stores the value before checking the limit, so a limit of 4 leaves four values and ends the
// traversal with 9.
X_INT4 RecordValue(X_PTR value, X_PTR arg) {
    auto *v = static_cast<Visits *>(arg);
    v->values.push_back(N(value));
    return v->values.size() == v->stop_after ? 9 : 0;
}
} // namespace

TEST(Hash, SortsIntegerKeysLikeStdSort) {
    std::mt19937 rng(7);
    XutHash t = XutHashCreateInt(0);
    std::set<intptr_t> keys;
    // The set drops repeats, so the loop goes on until there are 5000 distinct keys. The random
    // number is cast to a signed type before 500000 is taken off; unsigned subtraction would wrap
    // instead of giving negative keys.
    while (keys.size() < 5000)
        keys.insert(static_cast<intptr_t>(rng() % 1000000) - 500000);
    for (intptr_t k : keys)
        XutHashInsert(t, W(k), W(k * 3));
    struct Case {
        XutHashFilterFunc filter;
        const char *name;
    } cases[] = {{nullptr, "all"}, {KeepEven, "even"}, {KeepNone, "none"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<intptr_t> expected;
        for (intptr_t k : keys)
            if (c.filter == nullptr || c.filter(W(k), nullptr))
                expected.push_back(k);
        std::sort(expected.begin(), expected.end());

        // Starts at -1 so that a sort that never writes the count is caught, including in the
        // "none" case, where 0 is expected. The count is asserted before the arrays are indexed,
        // so a short result stops the test instead of being read past its end.
        X_INT4 count = -1;
        X_PTR *sorted_keys = XutHashSortKeys(t, &count, CompareInt, c.filter);
        ASSERT_EQ(count, static_cast<X_INT4>(expected.size()));
        X_INT4 vcount = -1;
        X_PTR *values = XutHashSort(t, &vcount, CompareInt, c.filter);
        ASSERT_EQ(vcount, count);
        if (expected.empty()) {
            EXPECT_EQ(sorted_keys, nullptr);
            EXPECT_EQ(values, nullptr);
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(N(sorted_keys[i]), expected[i]) << i;
            ASSERT_EQ(N(values[i]), expected[i] * 3) << i;
        }
        // The arrays belong to the caller, but the keys and values in them are still the table's,
        // so only the arrays are freed.
        XutFree(sorted_keys);
        XutFree(values);

        Visits v;
        EXPECT_EQ(XutHashSortTraverse(t, RecordValue, &v, CompareInt, c.filter), 0);
        std::vector<intptr_t> tripled;
        for (intptr_t k : expected)
            tripled.push_back(k * 3);
        EXPECT_EQ(v.values, tripled);
    }
    Visits stop;
    stop.stop_after = 4;
    EXPECT_EQ(XutHashSortTraverse(t, RecordValue, &stop, CompareInt, nullptr), 9);
    EXPECT_EQ(stop.values.size(), 4u);
    XutHashDestroy(t, nullptr, nullptr);
}

TEST(Hash, SortWithoutCompareOrdersStringsWithoutCase) {
    std::mt19937 rng(11);
    XutHash t = XutHashCreateStri(0);
    std::vector<std::string> keys;
    // Treats strings that differ only in A-Z case as one, as the Stri table does, so every insert
    // below is of a new key. It also supplies the expected order.
    std::set<std::string, decltype(&FoldedLess)> unique(FoldedLess);
    // '[', '_' and '`' lie between 'Z' and 'a', so their place among the letters shows whether
    // folding goes to lower case: 'B' becomes 98 and sorts after '_' at 95. The last two bytes are
    // negative as signed values.
    const char alphabet[] = "aBcDeFz_[`\x80\xe9";
    while (unique.size() < 2000) {
        std::string k;
        for (size_t n = 1 + rng() % 8; n > 0; --n)
            k += alphabet[rng() % (sizeof alphabet - 1)];
        unique.insert(k);
    }
    keys.assign(unique.begin(), unique.end());
    std::vector<std::string> shuffled = keys;
    // Shuffled before any insert, since the table then holds pointers into these strings and the
    // vector must stay unchanged until the table is destroyed. Each string is its own value, so
    // sorted values can be compared directly with the expected keys.
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (std::string &k : shuffled)
        ASSERT_TRUE(XutHashInsert(t, k.data(), k.data()));
    for (XutHashFilterFunc filter : {static_cast<XutHashFilterFunc>(nullptr), KeepShortStr}) {
        std::vector<std::string> expected;
        for (const std::string &k : keys) // already in folded order
            if (filter == nullptr || k.size() < 6)
                expected.push_back(k);
        X_INT4 count = 0;
        // A null comparison function selects the table's own ordering of string keys, which has to
        // agree with FoldedLess with and without a filter.
        X_PTR *values = XutHashSort(t, &count, nullptr, filter);
        ASSERT_EQ(count, static_cast<X_INT4>(expected.size()));
        for (X_INT4 i = 0; i < count; ++i)
            ASSERT_EQ(static_cast<char *>(values[i]), expected[static_cast<size_t>(i)]) << i;
        XutFree(values);
    }
    XutHashDestroy(t, nullptr, nullptr);
}

// An empty table sorts to a null array with the count set to 0, and the sorted traversal returns 0
// without calling back.
TEST(Hash, SortOfEmptyTable) {
    XutHash t = XutHashCreateInt(0);
    X_INT4 count = -1;
    EXPECT_EQ(XutHashSort(t, &count, CompareInt, nullptr), nullptr);
    EXPECT_EQ(count, 0);
    Visits v;
    EXPECT_EQ(XutHashSortTraverse(t, RecordValue, &v, CompareInt, nullptr), 0);
    EXPECT_TRUE(v.values.empty());
    XutHashDestroy(t, nullptr, nullptr);
}

TEST(Hash, DuplicateWarningText) {
    struct Case {
        XutHash table;
        X_PTR key;
        const char *text;
    } cases[] = {
        {XutHashCreateStr(0), const_cast<char *>("abc"),
         "VES-VT-0000-W XutHashInsert: key abc already exists in hash table\n"},
        {XutHashCreateInt(0), W(-42),
         "VES-VT-0000-W XutHashInsert: key -42 already exists in hash table\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Done before the capture starts, so the captured text must be the duplicate's warning and
        // nothing else. The integer table prints its key as a signed decimal, -42.
        XutHashInsert(c.table, c.key, W(1));
        OutputCapture out;
        EXPECT_FALSE(XutHashInsert(c.table, c.key, W(2)));
        EXPECT_EQ(out.text(), c.text);
        XutHashDestroy(c.table, nullptr, nullptr);
    }
}

TEST(Hash, DuplicateWithVerboseDumpsTheTable) {
    // Has to be in place before the duplicate insert, which then prints the whole table after the
    // warning.
    EnvOverride env("HASH_INSERT_VERBOSE_ERROR", "");
    XutHash t = XutHashCreateInt(0);
    XutHashInsert(t, W(3), W(0x3f));
    OutputCapture out;
    EXPECT_FALSE(XutHashInsert(t, W(3), W(1)));
    std::string text = out.text();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // warning comes before the dump.
    EXPECT_EQ(text.rfind("VES-VT-0000-W XutHashInsert: key 3 already exists", 0), 0u) << text;
    EXPECT_NE(text.find("*** Dumping Hash Table ***\n"), std::string::npos);
    // The key is printed in decimal and the value in hexadecimal, and the value is still the first
    // one, 0x3f.
    EXPECT_NE(text.find("  Bucket 3 has 1 entries\n    3\t3f\n"), std::string::npos);
    XutHashDestroy(t, nullptr, nullptr);
}

// The statement runs in a child process, so its environment changes do not reach the other tests.
// The death test matches the child's stderr, which is why the fatal error file is pointed there
// first. The "threadsafe" style runs the test binary anew for the child instead of only forking.
TEST(HashDeathTest, DuplicateWithFatalSet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setenv("HASH_INSERT_FATAL_ERROR", "1", 1);
            setenv("ZB_FATAL_ERROR_ABORT", "1", 1);
            XutSetFatalErrorFile(stderr);
            XutHash t = XutHashCreateInt(0);
            XutHashInsert(t, W(1), W(1));
            XutHashInsert(t, W(1), W(1));
        },
        "XutHashInsert duplicate\\.");
}

TEST(Hash, DumpOfSmallReferenceCountedTable) {
    XutHash t = XutHashCreateInt(0);
    XutHashSetReferenceCounted(t, 1);
    XutHashInsert(t, W(1), W(0x10));
    XutHashInsert(t, W(1), W(0x10));
    XutHashInsert(t, W(9), W(0xff));
    dumped.clear();
    XutHashDump(t, CollectDump);
    // The averages come from chain lengths, with two entries in 8 buckets: 2 / 8 = 0.25. The
    // deviation divides by all 8 buckets: the squares add up to 1.75^2 + 7 * 0.25^2 = 3.5, and the
    // root of 3.5 / 8 is 0.661438. Key 9 is listed before 1 because new entries go to the front,
    // and the repeated insert of 1 shows as a reference count of 2, not as an entry.
    EXPECT_EQ(dumped, "*** Dumping Hash Table ***\n"
                      "  Size = 8, Num Entries = 2, Max Entries = 6, Collisions = 1\n"
                      "  All Buckets: Avg Size = 0.25, Std Dev = 0.661438\n"
                      "  Non-Empty Buckets (1): Avg Size = 2, Std Dev = 0\n"
                      "  Bucket 0 has 0 entries\n"
                      "  Bucket 1 has 2 entries\n"
                      "    9\tff\n"
                      "    ref_count: 1\n"
                      "    1\t10\n"
                      "    ref_count: 2\n"
                      "  Bucket 2 has 0 entries\n"
                      "  Bucket 3 has 0 entries\n"
                      "  Bucket 4 has 0 entries\n"
                      "  Bucket 5 has 0 entries\n"
                      "  Bucket 6 has 0 entries\n"
                      "  Bucket 7 has 0 entries\n");
    XutHashDestroy(t, nullptr, nullptr);
}

// With no entries there are no non-empty buckets, so their average would be 0 / 0; the dump has to
// print 0 for it.
TEST(Hash, DumpOfEmptyTableHasNoNaN) {
    XutHash t = XutHashCreateStr(0);
    dumped.clear();
    XutHashDump(t, CollectDump);
    EXPECT_NE(dumped.find("  All Buckets: Avg Size = 0, Std Dev = 0\n"), std::string::npos);
    EXPECT_NE(dumped.find("  Non-Empty Buckets (0): Avg Size = 0, Std Dev = 0\n"),
              std::string::npos);
    XutHashDestroy(t, nullptr, nullptr);
}

TEST(Hash, DumpShowsStringKeysAndNegativeValues) {
    XutHash t = XutHashCreateStri(0);
    XutHashInsert(t, const_cast<char *>("Key"), W(-1));
    dumped.clear();
    XutHashDump(t, CollectDump);
    // The key keeps the case it was inserted with, although the table ignores case when comparing.
    // The value is printed as an unsigned 64-bit word, so -1 becomes sixteen f digits.
    EXPECT_NE(dumped.find("    Key\tffffffffffffffff\n"), std::string::npos) << dumped;
    XutHashDestroy(t, nullptr, nullptr);
}

namespace {
// Shared with the callback, so a test must set it to 0 before the reset it measures.
int reset_calls;
X_INT4 CountReset(X_PTR, X_PTR, X_PTR arg) {
    ++reset_calls;
    return *static_cast<int *>(arg);
}
} // namespace

TEST(Hash, ResetKeepsBucketsAndClearsTheFlag) {
    XutHash t = XutHashCreateInt(0);
    XutHashSetReferenceCounted(t, 1);
    for (intptr_t k = 0; k < 30; ++k)
        XutHashInsert(t, W(k), W(k));
    long buckets = DumpFigures(t).buckets;
    int result = 1;
    reset_calls = 0;
    XutHashReset(t, CountReset, &result);
    // The callback returns 1 every time, yet all 30 entries are visited: unlike a traversal, a
    // reset does not stop at a non-zero result.
    EXPECT_EQ(reset_calls, 30);
    Figures f = DumpFigures(t);
    EXPECT_EQ(f.buckets, buckets);
    EXPECT_EQ(f.entries, 0);
    EXPECT_EQ(f.collisions, 0);
    EXPECT_EQ(XutHashGetReferenceCounted(t), 0);
    // Succeeds only because the reset left the table empty, and shows that the table can be set up
    // again with its old buckets.
    EXPECT_TRUE(XutHashSetReferenceCounted(t, 1));
    XutHashDestroy(t, nullptr, nullptr);
}

// The freeing variants run under ASan: anything they miss or double-frees shows there.
TEST(Hash, FreeingVariantsFreeWhatTheySay) {
    // Keys and values are heap blocks only where the flags say so; otherwise they are plain
    // integers that must not be freed. The flags therefore have to match the variant called next.
    // Twenty entries also push the table past its first growth, so freeing covers a rebuilt table.
    auto fill = [](XutHash t, bool keys, bool values) {
        for (int i = 0; i < 20; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "k%d", i);
            X_PTR key = keys ? XutStrDup(name) : static_cast<X_PTR>(nullptr);
            if (!keys)
                key = W(i);
            X_PTR value = values ? XutMalloc(8) : W(i);
            XutHashInsert(t, key, value);
        }
    };
    XutHash a = XutHashCreateStr(0);
    fill(a, true, false);
    XutHashResetFreeKey(a);
    EXPECT_EQ(XutHashGetSize(a), 0);
    // Filling again after a reset uses the same key names, so any entry left behind would turn an
    // insert into a duplicate and leak its key.
    fill(a, true, true);
    XutHashResetFreeKeyValue(a);
    fill(a, true, false);
    XutHashDestroyFreeKey(a);

    XutHash b = XutHashCreateInt(0);
    fill(b, false, true);
    XutHashResetFreeValue(b);
    fill(b, false, true);
    XutHashDestroyFreeValue(b);

    XutHash c = XutHashCreateStr(0);
    fill(c, true, true);
    XutHashDestroyFreeKeyValue(c);
}

TEST(Hash, LookupIntTakesTheWholeWord) {
    XutHash t = XutHashCreateInt(0);
    // Its low 32 bits are 1, so it has the same hash as key 1 and shares its bucket at any size.
    // The two stay apart only if lookup and the table's test function compare all 64 bits.
    intptr_t big = static_cast<intptr_t>(0x7fffffff00000001);
    XutHashInsert(t, W(big), W(1));
    XutHashInsert(t, W(1), W(2));
    EXPECT_EQ(N(XutHashLookupInt(t, big)), 1);
    EXPECT_EQ(N(XutHashLookupInt(t, 1)), 2);
    EXPECT_EQ(XutHashGetTestFunc(t)(W(big), W(1)), FALSE);
    XutHashDestroy(t, nullptr, nullptr);
}

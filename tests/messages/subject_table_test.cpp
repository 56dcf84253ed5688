// Subject tables: traversal against a brute-force oracle, structure and growth read from
// the print output, errors, change callbacks and the bounded cost of "..." walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include "foundation/core/alloc.h"
#include "messages/subject.h"
#include "tests/messages/subject_oracle.h"
#include "tests/support/tempdir.h"

namespace {

using plex::test::NameGen;

// The value is k + 1 cast to a pointer, so that index 0 does not become null, which an insert
// refuses. Val(0) is the address 1; these pointers are only compared and never dereferenced.
X_PTR Val(std::size_t k) {
    return reinterpret_cast<X_PTR>(static_cast<std::uintptr_t>(k + 1));
}

// What a traversal hands out; stops with the result stop_at at the stop_at-th call.
struct Calls {
    std::vector<X_PTR> values;
    // Zero means that the walk is never stopped.
    int stop_at = 0;
};

// A nonzero result ends the walk and becomes the result of the traversal itself. With stop_at = 3
// the first two calls return 0 and the third returns 3, so the caller can check both how many
// calls were made and what came back.
X_INT4 Collect(XsubjectTraverseInfo *, X_PTR value, X_PTR arg) {
    auto *calls = static_cast<Calls *>(arg);
    calls->values.push_back(value);
    if (calls->stop_at != 0 && static_cast<int>(calls->values.size()) == calls->stop_at)
        return calls->stop_at;
    return 0;
}

void CollectDestroyed(X_PTR value, X_PTR arg) {
    static_cast<std::vector<X_PTR> *>(arg)->push_back(value);
}

// Order is ignored but repeats are kept: a value handed out twice makes the multiset differ from
// the expected one, where a plain set would hide it. The result 0 is also what a walk without a
// match gives, so an empty return is valid here.
std::multiset<X_PTR> Traverse(XsubjectTable table, const char *subject) {
    Calls calls;
    EXPECT_EQ(XsubjectTableTraverse(table, subject, Collect, &calls), 0);
    return {calls.values.begin(), calls.values.end()};
}

// Turns pattern indices into the values that Build stores under them, so an expectation can name
// patterns by their position in the list.
std::multiset<X_PTR> Set(std::initializer_list<std::size_t> indices) {
    std::multiset<X_PTR> s;
    for (std::size_t k : indices)
        s.insert(Val(k));
    return s;
}

// A table of the given patterns, value k under pattern k.
XsubjectTable Build(const std::vector<std::string> &patterns) {
    XsubjectTable table = XsubjectTableCreate(4);
    for (std::size_t k = 0; k < patterns.size(); ++k)
        EXPECT_TRUE(XsubjectTableInsert(table, patterns[k].c_str(), Val(k))) << patterns[k];
    return table;
}

// Gathers all that is needed to replay a failure: the seed, the subject and the patterns in
// insertion order, which is also the order of their values.
std::string Describe(std::uint32_t seed, const std::vector<std::string> &patterns,
                     const std::string &subject) {
    std::ostringstream out;
    out << "seed " << seed << ", subject " << subject << ", patterns:";
    for (const std::string &p : patterns)
        out << " " << p;
    return out.str();
}

// The main property: a traversal calls func once for exactly the stored patterns that
// XsubjectMatch accepts, leaves no mark behind, and stops where func says.
TEST(SubjectTable, TraversalFindsExactlyTheMatchingPatterns) {
    // The seeds are fixed, so each run builds the same names and a reported seed can be run again
    // alone.
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        NameGen gen(seed);
        std::mt19937 rng(seed);
        XsubjectTable table = XsubjectTableCreate(4);
        std::vector<std::string> patterns;
        int wanted = 1 + gen.Pick(20);
        for (int k = 0; k < wanted; ++k) {
            std::string p = gen.Name();
            // The index counts accepted patterns, not attempts, so value k stays with patterns[k]
            // even when a generated name is a duplicate and is refused. A duplicate is the only
            // refusal allowed.
            if (XsubjectTableInsert(table, p.c_str(), Val(patterns.size())))
                patterns.push_back(p);
            else
                ASSERT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS) << p;
        }
        for (int s = 0; s < 12; ++s) {
            // The first two subjects are fixed extremes, one that matches everything and one
            // without components; the other ten are generated.
            std::string subject = s == 0 ? "/..." : s == 1 ? "//" : gen.Name();
            std::multiset<X_PTR> expected;
            for (std::size_t k = 0; k < patterns.size(); ++k) {
                X_INT4 r = 0;
                // The return value only says that the comparison could be made; whether the
                // pattern matches is in r. Mixing up the two would make every pattern an expected
                // one.
                ASSERT_TRUE(XsubjectMatch(patterns[k].c_str(), subject.c_str(), &r));
                if (r != 0)
                    expected.insert(Val(k));
            }
            const std::string what = Describe(seed, patterns, subject);
            ASSERT_EQ(Traverse(table, subject.c_str()), expected) << what;
            // The same walk again: a mark left on an element by the first walk would make this one
            // skip it.
            ASSERT_EQ(Traverse(table, subject.c_str()), expected) << "again: " << what;
            if (expected.size() >= 2) {
                Calls calls;
                // Picks a stop from the first match to the last. With 5 matches the remainder is 0
                // to 4, so stop_at is 1 to 5, and stopping on the last match is covered too.
                calls.stop_at = 1 + static_cast<int>(rng() % expected.size());
                ASSERT_EQ(XsubjectTableTraverse(table, subject.c_str(), Collect, &calls),
                          calls.stop_at)
                    << what;
                std::set<X_PTR> distinct(calls.values.begin(), calls.values.end());
                ASSERT_EQ(calls.values.size(), static_cast<std::size_t>(calls.stop_at)) << what;
                // The order of the calls is not fixed, so a stopped walk cannot be compared with a
                // list; it is enough that no value came twice before the stop.
                ASSERT_EQ(distinct.size(), calls.values.size()) << what;
                ASSERT_EQ(Traverse(table, subject.c_str()), expected) << "after a stop: " << what;
            }
        }
        std::multiset<X_PTR> all;
        for (std::size_t k = 0; k < patterns.size(); ++k)
            all.insert(Val(k));
        Calls every;
        EXPECT_EQ(XsubjectTableTraverseAll(table, Collect, &every), 0);
        EXPECT_EQ(std::multiset<X_PTR>(every.values.begin(), every.values.end()), all)
            << "seed " << seed;
        // Even seeds destroy the full table and check that the callback gets each value once. Odd
        // seeds empty it by single deletes instead, so both ways of taking a table apart are run
        // on random contents.
        if (seed % 2 == 0) {
            std::vector<X_PTR> destroyed;
            EXPECT_TRUE(XsubjectTableDestroy(table, CollectDestroyed, &destroyed));
            EXPECT_EQ(std::multiset<X_PTR>(destroyed.begin(), destroyed.end()), all)
                << "seed " << seed;
            continue;
        }
        std::vector<std::size_t> order(patterns.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        // Deleting in random order removes patterns before and after the ones they share levels or
        // links with, which insertion order alone would not do.
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t k : order)
            ASSERT_EQ(XsubjectTableDelete(table, patterns[k].c_str()), Val(k))
                << "seed " << seed << " " << patterns[k];
        EXPECT_EQ(XsubjectTableGetSize(table), 0) << "seed " << seed;
        XsubjectTableDestroy(table, nullptr, nullptr);
    }
}

TEST(SubjectTable, TraversalCases) {
    XsubjectTable table = Build({"/a/b", "/a/*", "/a/...", "/..."});
    EXPECT_EQ(Traverse(table, "/a/b"), Set({0, 1, 2, 3}));
    EXPECT_EQ(Traverse(table, "/a/c"), Set({1, 2, 3}));
    // Wildcards work on both sides: the "*" in the subject matches the stored "b", "*" and "..."
    // below "a", and the stored "/..." matches the whole subject.
    EXPECT_EQ(Traverse(table, "/a/*"), Set({0, 1, 2, 3}));
    // For this table a null subject finds every stored pattern.
    EXPECT_EQ(Traverse(table, nullptr), Set({0, 1, 2, 3}));
    XsubjectTableDestroy(table, nullptr, nullptr);

    table = Build({"/x", "/x/y", "/x/y/z", "/q/..."});
    // "..." stands for zero or more components, so "/x" itself is found along with "/x/y" and
    // "/x/y/z".
    EXPECT_EQ(Traverse(table, "/x/..."), Set({0, 1, 2}));
    EXPECT_EQ(Traverse(table, "/q"), Set({3}));
    XsubjectTableDestroy(table, nullptr, nullptr);

    // A chain of "..." below the end of the subject, and "..." runs in the subject.
    table = Build({"/x/.../...", "/x/y", "/x/.../z"});
    // Both "..." of the first pattern take zero components here, while the other two patterns
    // still need a "y" or a "z".
    EXPECT_EQ(Traverse(table, "/x"), Set({0}));
    EXPECT_EQ(Traverse(table, "/x/.../..."), Set({0, 1, 2}));
    EXPECT_EQ(Traverse(table, "/x/.../"), Set({0, 1, 2}));
    XsubjectTableDestroy(table, nullptr, nullptr);

    // A subject without components is matched only by patterns made only of "...".
    table = Build({"/...", "/.../...", "/*", "/a"});
    EXPECT_EQ(Traverse(table, "/"), Set({0, 1}));
    XsubjectTableDestroy(table, nullptr, nullptr);
}

struct Seen {
    std::vector<std::string> subjects;
    std::vector<X_INT4> flags;
};

// The subject is copied into a string, so the record can be checked after the walk without relying
// on the info structure.
X_INT4 RecordInfo(XsubjectTraverseInfo *info, X_PTR, X_PTR arg) {
    auto *seen = static_cast<Seen *>(arg);
    seen->subjects.emplace_back(info->subject);
    seen->flags.push_back(info->flag);
    return 0;
}

// The info record names the walk's subject and says whether the call came from the first
// element considered; TraverseAll's subject is "/...".
TEST(SubjectTable, TraversalInfo) {
    XsubjectTable table = Build({"/a", "/a/b", "/*/b"});
    Seen seen;
    const char *subject = "/a/b";
    EXPECT_EQ(XsubjectTableTraverse(table, subject, RecordInfo, &seen), 0);
    ASSERT_EQ(seen.flags.size(), 2u);
    EXPECT_EQ(seen.subjects[0], "/a/b");
    // The first value is reached inside the visit of "a", the second after it.
    EXPECT_EQ(seen.flags[0], 1);
    EXPECT_EQ(seen.flags[1], 0);
    Seen all;
    EXPECT_EQ(XsubjectTableTraverseAll(table, RecordInfo, &all), 0);
    ASSERT_EQ(all.subjects.size(), 3u);
    EXPECT_EQ(all.subjects[0], "/...");
    EXPECT_EQ(all.flags[0], 0);
    Seen first;
    EXPECT_EQ(XsubjectTableTraverse(table, "/a", RecordInfo, &first), 0);
    ASSERT_EQ(first.flags.size(), 1u);
    EXPECT_EQ(first.flags[0], 1); // called while the first element is being considered
    XsubjectTableDestroy(table, nullptr, nullptr);
}

// A stop reached through a cross link leaves no mark: the next walk finds everything.
TEST(SubjectTable, StopThroughACrossLinkLeavesNoMarks) {
    XsubjectTable table = Build({"/a/b", "/a/b*", "/a/*b", "/.../b"});
    // Four patterns match "/a/b", so stopping at 1 to 4 ends the walk once at each position,
    // whichever pattern is reached there.
    for (int stop = 1; stop <= 4; ++stop) {
        Calls calls;
        calls.stop_at = stop;
        EXPECT_EQ(XsubjectTableTraverse(table, "/a/b", Collect, &calls), stop);
        EXPECT_EQ(Traverse(table, "/a/b"), Set({0, 1, 2, 3})) << stop;
    }
    XsubjectTableDestroy(table, nullptr, nullptr);
}

TEST(SubjectTable, InsertLookupDelete) {
    XsubjectTable table = Build({"/a/b", "/a/*", "/a/..."});
    // Names are compared without regard to case, so "/A/B" is the "/a/b" already in the table, and
    // the value stored first stays, as the next lookup shows.
    EXPECT_FALSE(XsubjectTableInsert(table, "/A/B", Val(9)));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_EQ(XsubjectTableLookup(table, "/A/b"), Val(0));
    // Empty components from doubled or trailing slashes are dropped before the lookup.
    EXPECT_EQ(XsubjectTableLookup(table, "//a//B/"), Val(0));
    // Wildcards are plain text to a lookup.
    EXPECT_EQ(XsubjectTableLookup(table, "/a/*"), Val(1));
    EXPECT_EQ(XsubjectTableLookup(table, "/a/..."), Val(2));
    EXPECT_EQ(XsubjectTableLookup(table, "/a/c"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // As a pattern "**" would match whatever "*" does, but a lookup compares text and no such
    // entry was stored.
    EXPECT_EQ(XsubjectTableLookup(table, "/a/**"), nullptr);
    // "a" exists only as the way to the deeper patterns and has no value of its own, so it counts
    // as not found.
    EXPECT_EQ(XsubjectTableLookup(table, "/a"), nullptr);
    XsubjectTableDestroy(table, nullptr, nullptr);

    table = Build({"/a/b/c"});
    XutErrNumSet(X_ERR_NONE);
    // "/a/b" is an inner level without a value. The delete must fail and also leave the level in
    // place, because the next delete has to reach "/a/b/c" through it.
    EXPECT_EQ(XsubjectTableDelete(table, "/a/b"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(XsubjectTableDelete(table, "/a/b/c"), Val(0));
    EXPECT_EQ(XsubjectTableGetSize(table), 0);
    EXPECT_EQ(XsubjectTableDelete(table, "/a/b/c"), nullptr);
    XsubjectTableDestroy(table, nullptr, nullptr);
}

TEST(SubjectTable, Errors) {
    XsubjectTable table = Build({"/a"});
    X_INT4 r = 0;
    // The error number is read only after this function returns, so destroying the empty table
    // must leave the number set by the walk.
    auto traverse_empty = [&] {
        XsubjectTable empty = XsubjectTableCreate(4);
        Calls calls;
        r = XsubjectTableTraverseAll(empty, Collect, &calls);
        XsubjectTableDestroy(empty, nullptr, nullptr);
        return r == 0;
    };
    X_CONST_STR rest = nullptr;
    // Each call signals failure in its own way, by false, null, 0 or -1. The function turns that
    // into true for "failed as expected", so a single loop can check all of them.
    struct Case {
        const char *what;
        std::function<bool()> fails;
        X_INT4 error;
    };
    // All cases share the one table holding "/a", so none of them may change it; the size check
    // after the loop confirms that a single entry is left.
    const Case cases[] = {
        {"insert NULL table", [&] { return !XsubjectTableInsert(nullptr, "/a", Val(1)); },
         X_ERR_NULL_POINTER},
        {"insert NULL subject", [&] { return !XsubjectTableInsert(table, nullptr, Val(1)); },
         X_ERR_NULL_POINTER},
        {"insert NULL value", [&] { return !XsubjectTableInsert(table, "/b", nullptr); },
         X_ERR_NULL_POINTER},
        {"insert twice", [&] { return !XsubjectTableInsert(table, "/A", Val(1)); },
         X_ERR_ALREADY_EXISTS},
        {"lookup NULL", [&] { return XsubjectTableLookup(table, nullptr) == nullptr; },
         X_ERR_NULL_POINTER},
        {"lookup missing", [&] { return XsubjectTableLookup(table, "/b") == nullptr; },
         X_ERR_NOT_FOUND},
        {"delete missing", [&] { return XsubjectTableDelete(table, "/a/b") == nullptr; },
         X_ERR_NOT_FOUND},
        {"delete NULL", [&] { return XsubjectTableDelete(nullptr, "/a") == nullptr; },
         X_ERR_NULL_POINTER},
        {"traverse NULL func",
         [&] { return XsubjectTableTraverse(table, "/a", nullptr, nullptr) == 0; },
         X_ERR_NULL_POINTER},
        {"traverse no match",
         [&] {
             Calls calls;
             // 0 is the result both of a completed walk and of one that found nothing, and only
             // the error number tells the two apart.
             return XsubjectTableTraverse(table, "/b", Collect, &calls) == 0;
         },
         X_ERR_END_OF_TRAVERSAL},
        {"traverse all empty", traverse_empty, X_ERR_END_OF_TRAVERSAL},
        {"size NULL", [&] { return XsubjectTableGetSize(nullptr) == -1; }, X_ERR_NULL_POINTER},
        {"print NULL", [&] { return !XsubjectTablePrint(nullptr, nullptr); }, X_ERR_NULL_POINTER},
        {"destroy NULL", [&] { return !XsubjectTableDestroy(nullptr, nullptr, nullptr); },
         X_ERR_NULL_POINTER},
        {"element lookup missing",
         [&] { return XsubjectElementLookup(table, "/zz", &rest) == nullptr; }, X_ERR_NOT_FOUND},
        {"element remove missing", [&] { return XsubjectElementRemove(table, "zz") == nullptr; },
         X_ERR_NOT_FOUND},
        {"element insert NULL", [&] { return !XsubjectElementInsert(table, nullptr); },
         X_ERR_NULL_POINTER},
    };
    for (const Case &c : cases) {
        // Cleared before each case, so a number left by the case before cannot pass for this
        // one's.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_TRUE(c.fails()) << c.what;
        EXPECT_EQ(XutErrNumGet(), c.error) << c.what;
    }
    // A subject XsubjectValid refuses fails without an error number of its own.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XsubjectTableInsert(table, "/ //", Val(1)));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    EXPECT_EQ(XsubjectTableGetSize(table), 1);
    XsubjectTableDestroy(table, nullptr, nullptr);
}

TEST(SubjectTable, TraverseAllAndDestroyReachEveryValue) {
    XsubjectTable table = Build({"/.../x"});
    Calls calls;
    EXPECT_EQ(XsubjectTableTraverseAll(table, Collect, &calls), 0);
    EXPECT_EQ(calls.values, std::vector<X_PTR>{Val(0)});
    XsubjectTableDestroy(table, nullptr, nullptr);

    // Covers "..." alone, in front, doubled and at the end, a partial wildcard and a plain name,
    // so values are stored at several depths and in both parts of a level.
    table = Build({"/...", "/.../a", "/.../.../b", "/a/...", "/a*/b", "/c"});
    std::vector<X_PTR> destroyed;
    EXPECT_TRUE(XsubjectTableDestroy(table, CollectDestroyed, &destroyed));
    EXPECT_EQ(std::multiset<X_PTR>(destroyed.begin(), destroyed.end()), Set({0, 1, 2, 3, 4, 5}));
}

TEST(SubjectTable, ElementCalls) {
    XsubjectTable table = Build({"/a/b", "/a*", "/..."});
    X_CONST_STR rest = nullptr;
    // Only the first component is looked up. The remaining text is handed back through rest, which
    // starts after the separating slash, so a caller can go on with the next level.
    XsubjectElement e = XsubjectElementLookup(table, "//A/b", &rest);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "a");
    EXPECT_STREQ(rest, "b");
    ASSERT_NE(e->links, nullptr); // linked with "a*"
    // The links are a hash keyed by the name of the linked element. The cast is needed because the
    // key parameter is not const.
    EXPECT_NE(XutHashLookup(e->links, const_cast<char *>("a*")), nullptr);
    XsubjectElement dots = XsubjectElementLookup(table, "/.../x", &rest);
    EXPECT_STREQ(rest, "x");
    // The leading slash is optional, and the same element is found as for "/.../x". With no
    // component left, rest is set to null, not to an empty string.
    EXPECT_EQ(XsubjectElementLookup(table, "...", &rest), dots);
    EXPECT_EQ(rest, nullptr);

    // Removing detaches the element but does not free it: its value is kept, and putting it back
    // below makes "/a*" match again.
    XsubjectElement star = XsubjectElementRemove(table, "a*");
    ASSERT_NE(star, nullptr);
    // The count is 0 although "/..." is still in the table, so a "..." element is not among the
    // links of "a".
    EXPECT_EQ(XutHashGetSize(e->links), 0); // its link is gone from "a" too
    EXPECT_EQ(XsubjectTableGetSize(table), 2);
    EXPECT_TRUE(XsubjectElementInsert(table, star));
    EXPECT_EQ(XsubjectTableGetSize(table), 3);
    EXPECT_EQ(Traverse(table, "/a"), Set({1, 2}));
    XsubjectTableDestroy(table, nullptr, nullptr);
}

// ---- Structure, read from the print output.

std::string printed;

// The print function takes no argument of the caller's, so the text is collected in the global
// string above. A single piece longer than 511 characters would be cut, while the returned length
// would still be the full one.
int CapturePrint(X_CONST_STR format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    printed += line;
    return n;
}

struct PartView {
    // -1 marks a number that was not found in the output, so a missing line fails the checks and
    // is not taken for 0.
    long size = -1, entries = -1, max = -1, collisions = -1;
    std::vector<long> chains; // entries per bucket
};

// The two parts of the first level: [0] absolute, [1] wildcard.
std::vector<PartView> ReadLevel(XsubjectTable table) {
    // Text from an earlier print would add its parts in front of this table's and shift the
    // indices.
    printed.clear();
    EXPECT_TRUE(XsubjectTablePrint(table, CapturePrint));
    std::vector<PartView> parts;
    std::istringstream in(printed);
    std::string line;
    while (std::getline(in, line)) {
        // Exactly two leading spaces mark a line of the first level. "  Size = 8" has a letter at
        // index 2 and is kept, while "    Name:  a" has a space there and is skipped.
        if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ')
            continue; // deeper levels and element lines
        long v = 0;
        // A heading opens a new part, and the lines after it fill the last part opened, so the
        // heading must come before its numbers.
        if (line == "  <Absolute Entries>" || line == "  <Wildcard Entries>")
            parts.emplace_back();
        else if (std::sscanf(line.c_str(), "  Size = %ld", &v) == 1)
            parts.back().size = v;
        else if (std::sscanf(line.c_str(), "  Num Entries = %ld", &v) == 1)
            parts.back().entries = v;
        else if (std::sscanf(line.c_str(), "  Max Entries = %ld", &v) == 1)
            parts.back().max = v;
        else if (std::sscanf(line.c_str(), "  Collisions = %ld", &v) == 1)
            parts.back().collisions = v;
        else {
            long i = 0, n = 0;
            // The format stops at the number, so both "has 1 entry" and "has 0 entries" are read.
            if (std::sscanf(line.c_str(), "  Element %ld has %ld", &i, &n) == 2)
                parts.back().chains.push_back(n);
        }
    }
    return parts;
}

// Recomputes the printed totals from the printed chains. Since the counters are kept separately
// from the chains, an insert, delete or growth that updates only one of them shows up here.
void ExpectConsistent(const PartView &p) {
    EXPECT_EQ(static_cast<long>(p.chains.size()), p.size);
    long entries = 0, collisions = 0;
    for (long n : p.chains) {
        entries += n;
        // The first entry of a bucket is no collision: a chain of 3 adds 2, and an empty bucket
        // adds 0, not -1.
        collisions += n > 0 ? n - 1 : 0;
    }
    EXPECT_EQ(entries, p.entries);
    EXPECT_EQ(collisions, p.collisions);
    EXPECT_LE(p.entries, p.max);
    // A part may be three quarters full: 8 buckets allow 6 entries and 32 allow 24.
    EXPECT_EQ(p.max, p.size * 3 / 4);
}

TEST(SubjectTable, PartsGrowAndCountTheirChains) {
    XsubjectTable table = XsubjectTableCreate(4);
    std::vector<PartView> level = ReadLevel(table);
    ASSERT_EQ(level.size(), 2u);
    // Although 4 was asked for, each part starts with 8 buckets.
    EXPECT_EQ(level[0].size, 8);
    EXPECT_EQ(level[0].max, 6);
    // The seventh entry is one more than the 6 that 8 buckets allow, so it makes the part grow
    // fourfold to 32.
    for (int k = 0; k < 7; ++k)
        XsubjectTableInsert(table, ("/p" + std::to_string(k)).c_str(), Val(k));
    level = ReadLevel(table);
    EXPECT_EQ(level[0].size, 32);
    EXPECT_EQ(level[0].max, 24);
    EXPECT_EQ(level[0].entries, 7);
    EXPECT_EQ(level[1].size, 8); // the wildcard part did not overflow
    for (const PartView &p : level)
        ExpectConsistent(p);

    // The wildcard part grows next; the plain part keeps the buckets it grew to.
    for (int k = 0; k < 7; ++k)
        XsubjectTableInsert(table, ("/w*" + std::to_string(k)).c_str(), Val(100 + k));
    level = ReadLevel(table);
    EXPECT_EQ(level[0].size, 32);
    EXPECT_EQ(level[1].size, 32);
    for (const PartView &p : level)
        ExpectConsistent(p);

    // Many more, with deletes in between: the counts stay those of the chains.
    for (int k = 7; k < 300; ++k)
        XsubjectTableInsert(table, ("/p" + std::to_string(k) + "/x").c_str(), Val(k));
    // Takes out every third of the 293 patterns just added, 98 in all, so entries leave from
    // chains that have already been moved by growth.
    for (int k = 7; k < 300; k += 3)
        XsubjectTableDelete(table, ("/p" + std::to_string(k) + "/x").c_str());
    level = ReadLevel(table);
    // Plain names go to the absolute part only, so the hundreds of inserts leave the wildcard part
    // at its size.
    EXPECT_EQ(level[1].size, 32);
    for (const PartView &p : level)
        ExpectConsistent(p);
    XsubjectTableDestroy(table, nullptr, nullptr);
}

TEST(SubjectTable, PrintFormat) {
    XsubjectTable table = Build({"/a/b"});
    printed.clear();
    XsubjectTablePrint(table, CapturePrint);
    EXPECT_NE(printed.find("  Element "), std::string::npos);
    // "a" is only the way to "b", so its value prints as 0. Its inner table is printed four
    // columns deeper than the outer one.
    EXPECT_NE(printed.find("has 1 entry\n    Name:  a\n    Value: 0\n    Table:\n"
                           "      <Absolute Entries>\n"),
              std::string::npos)
        << printed;
    // The value is Val(0), which is the address 1.
    EXPECT_NE(printed.find("\n        Name:  b\n        Value: 1\n"), std::string::npos) << printed;
    // The wildcard part is empty, so its bucket 7 prints this line wherever "a" hashes to in the
    // other part.
    EXPECT_NE(printed.find("  Element 7 has 0 entries\n"), std::string::npos);
    XsubjectTableDestroy(table, nullptr, nullptr);

    // Values print with all their bits.
    table = XsubjectTableCreate(4);
    // Needs more than 32 bits; printing only the low half would give 34567890.
    X_PTR big = reinterpret_cast<X_PTR>(static_cast<std::uintptr_t>(0x7f1234567890ull));
    XsubjectTableInsert(table, "/v", big);
    printed.clear();
    XsubjectTablePrint(table, CapturePrint);
    EXPECT_NE(printed.find("Value: 7f1234567890\n"), std::string::npos) << printed;
    XsubjectTableDestroy(table, nullptr, nullptr);
}

// ---- Change callbacks

struct Change {
    XsubjectTable table;
    X_INT4 kind;
    std::string subject;
    X_PTR value;
};
std::vector<Change> changes;

// The subject is copied as a string, so the record does not depend on the call data after the
// callback returns.
void RecordChange(X_PTR object, X_PTR call_data, X_PTR) {
    auto *data = static_cast<XsubjectTableChangeData *>(call_data);
    changes.push_back({static_cast<XsubjectTable>(object), data->kind, data->subject, data->value});
}

TEST(SubjectTable, ChangeCallbacks) {
    XsubjectTable table = XsubjectTableCreate(4);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XsubjectTableChangeCbLookup(table, RecordChange, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    XutCb cb = XsubjectTableChangeCbCreate(table, RecordChange, nullptr);
    ASSERT_NE(cb, nullptr);
    XutCbType type = XutCbTypeNumLookup(X_CB_TYPE_SUBJECT_TABLE_CHANGE);
    ASSERT_NE(type, nullptr);
    X_CONST_STR name = nullptr;
    XutCbTypeGetName(type, &name);
    EXPECT_STREQ(name, "subject_table_change");
    EXPECT_EQ(XsubjectTableChangeCbLookup(table, RecordChange, nullptr), cb);
    // A callback is identified by its function and argument together, so the same function with
    // another argument is not found.
    EXPECT_EQ(XsubjectTableChangeCbLookup(table, RecordChange, Val(1)), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);

    std::string given = "//A/b/c"; // deeper levels make inner tables, which call nothing
    EXPECT_TRUE(XsubjectTableInsert(table, given.c_str(), Val(0)));
    // A refused insert and the failed delete after it must call nothing; the count of two below
    // comes from the successful insert and delete alone.
    EXPECT_FALSE(XsubjectTableInsert(table, "/a/b/c", Val(1)));
    EXPECT_EQ(XsubjectTableDelete(table, "/a/b"), nullptr);
    EXPECT_EQ(XsubjectTableDelete(table, "/a/B/c"), Val(0));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].table, table);
    EXPECT_EQ(changes[0].kind, X_SUBJECT_TABLE_CHANGE_INSERT);
    // The callback gets the text as the caller wrote it, with its double slash and capital letter,
    // not the form under which it is stored.
    EXPECT_EQ(changes[0].subject, "//A/b/c");
    EXPECT_EQ(changes[0].value, Val(0));
    EXPECT_EQ(changes[1].kind, X_SUBJECT_TABLE_CHANGE_DELETE);
    EXPECT_EQ(changes[1].subject, "/a/B/c");
    EXPECT_EQ(changes[1].value, Val(0));

    EXPECT_TRUE(XsubjectTableChangeCbDestroy(table, RecordChange, nullptr));
    EXPECT_FALSE(XsubjectTableChangeCbDestroy(table, RecordChange, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // The insert itself still works, but with the callback destroyed no third change is recorded.
    EXPECT_TRUE(XsubjectTableInsert(table, "/x", Val(2)));
    EXPECT_EQ(changes.size(), 2u);

    EXPECT_EQ(XsubjectTableChangeCbCreate(nullptr, RecordChange, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XsubjectTableChangeCbCreate(table, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XsubjectTableDestroy(table, nullptr, nullptr);
}

// ---- Cost of walks

// A subject of many "..." over a chain of 30 levels stays polynomial: no level is walked
// twice with the same rest of the subject within a pass.
TEST(SubjectTable, WalkCostIsBoundedForManyEllipses) {
    // Stores "/a/x", "/a/a/x" and so on down to 30 levels, then the bare chain of 30, which has a
    // value but no "x" at its end.
    XsubjectTable table = XsubjectTableCreate(4);
    std::string chain;
    for (int k = 0; k < 30; ++k) {
        chain += "/a";
        XsubjectTableInsert(table, (chain + "/x").c_str(), Val(k));
    }
    XsubjectTableInsert(table, chain.c_str(), Val(99));
    std::string subject;
    for (int k = 0; k < 20; ++k)
        subject += "/...";
    subject += "/x";
    // Reset after the inserts, so that only the walk is counted.
    plex::msg::SubjectWorkReset();
    std::multiset<X_PTR> found = Traverse(table, subject.c_str());
    // The "..." can be divided over a chain in a great many ways, yet each of the 30 patterns
    // ending in "x" is handed out once; the bare chain does not match.
    EXPECT_EQ(found.size(), 30u);
    // The subject has 21 components and so 22 positions counting its end. The limit comes to 32 *
    // 31 * 22 * 22 = 480128 steps.
    const std::uint64_t levels = 31, offsets = 22;
    EXPECT_LE(plex::msg::SubjectWorkCount(), 2 * 2 * 8 * levels * offsets * offsets)
        << plex::msg::SubjectWorkCount();

    subject.clear();
    for (int k = 0; k < 15; ++k)
        subject += "/.../a";
    subject += "/...";
    plex::msg::SubjectWorkReset();
    found = Traverse(table, subject.c_str());
    EXPECT_EQ(found.size(), 17u); // a^15 and more: /a^k/x for k >= 15, and /a^30
    // This subject has 31 components, hence 32 positions, and the limit is 32 * 31 * 32 * 32 =
    // 1015808.
    EXPECT_LE(plex::msg::SubjectWorkCount(), 2 * 2 * 8 * levels * 32 * 32)
        << plex::msg::SubjectWorkCount();
    XsubjectTableDestroy(table, nullptr, nullptr);
}

} // namespace

namespace {

// A refused allocation while a pattern is linked with the patterns it matches leaves no
// link to the element it frees: later inserts, walks and deletes see only whole elements.
TEST(SubjectTable, RefusedInsertLeavesNoLinkBehind) {
    plex::test::EnvOverride env("ZB_FATAL_ERROR_CONTINUE", "1");
    std::FILE *old_fatal = nullptr;
    XutGetFatalErrorFile(&old_fatal);
    // The refusals are provoked on purpose, so fatal error messages are sent to the null device
    // for the length of the test; the old file was saved above to be put back.
    std::FILE *sink = std::fopen("/dev/null", "w");
    XutSetFatalErrorFile(sink);
    XsubjectTable table = XsubjectTableCreate(4);
    ASSERT_NE(table, nullptr);
    const char *standing[] = {"/a/*", "/*/b", "/a/b*", "/*/*", "/a/..."};
    for (std::size_t i = 0; i < std::size(standing); i++)
        ASSERT_TRUE(XsubjectTableInsert(table, standing[i], Val(i)));
    // Refuses the first allocation of the insert, then the second, and so on, until an insert
    // finishes without reaching the refused one. That way each allocation the insert makes is
    // refused once.
    for (long n = 1;; n++) {
        SCOPED_TRACE(n);
        plex::core::FailNthAllocation(n);
        X_BOOL inserted = XsubjectTableInsert(table, "/a/bc", Val(99));
        // Passing 0 switches the refusal off and tells whether one took place. This has to come
        // before the walk and the inserts below, which need their allocations to succeed.
        bool refused = plex::core::FailNthAllocation(0);
        // Every pattern still stands and matches as before.
        Calls calls;
        XsubjectTableTraverse(table, "/a/bc", Collect, &calls);
        // 5 - 1 = 4 standing patterns match, or 5 values in all when the insert went through.
        EXPECT_EQ(calls.values.size(), std::size(standing) - 1 + (inserted ? 1 : 0));
        // Adding and removing another wildcard below "a" goes through the links of that level,
        // where a link to a freed element would be followed.
        ASSERT_TRUE(XsubjectTableInsert(table, "/a/x*", Val(98)));
        ASSERT_EQ(XsubjectTableDelete(table, "/a/x*"), Val(98));
        // An insert can succeed in spite of a refusal, so this depends on its own result; each
        // round must start with the same five patterns.
        if (inserted) {
            ASSERT_EQ(XsubjectTableDelete(table, "/a/bc"), Val(99));
        }
        if (!refused)
            break;
    }
    XsubjectTableDestroy(table, nullptr, nullptr);
    // The old file is put back before the sink is closed, so the library is not left holding a
    // closed file.
    XutSetFatalErrorFile(old_fatal);
    std::fclose(sink);
}

} // namespace

// Header string numbering between a sender's and a receiver's tables.
#include <gtest/gtest.h>
#include <plexcore/xmsg.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "messages/hdrstr.h"
#include "tests/support/output.h"

namespace {

// One end of a connection. The tables draw new numbers from the counter in the same object, so a
// Side must stay where it is and not be copied while the tables are in use.
struct Side {
    X_INT4 counter = 0;
    XmsgHeaderStrTables tables{};
    Side() { EXPECT_TRUE(plex::msg::HeaderStrTablesInit(&tables, &counter)); }
    ~Side() { plex::msg::HeaderStrTablesFree(&tables); }
};

// A header list as it would travel: nums has one entry per name, while texts holds just the
// strings that go along, in order. The pointers are not owned here.
struct Encoded {
    std::vector<X_INT4> nums;
    std::vector<X_STR> texts;
};

// XmsgNamesToNums works in place: texts goes in with all the names and comes out with those that
// must be sent, and count changes from the number of names to the number of texts. For a, b, a on
// fresh tables the numbers are -1, -2, 1 and two texts remain.
Encoded Encode(std::vector<const char *> names, XmsgHeaderStrTables *tables) {
    Encoded e;
    e.nums.resize(names.size());
    e.texts.assign(names.size(), nullptr);
    for (size_t i = 0; i < names.size(); i++)
        e.texts[i] = const_cast<X_STR>(names[i]);
    X_INT4 count = static_cast<X_INT4>(names.size());
    EXPECT_TRUE(XmsgNamesToNums(e.nums.data(), e.texts.data(), &count, tables));
    e.texts.resize(static_cast<size_t>(count));
    return e;
}

std::vector<std::string> Decode(const Encoded &e, XmsgHeaderStrTables *tables, X_INT4 own) {
    // The reverse also works in place. The received texts stand at the front and the rest is null;
    // afterwards there is one name per number, so a, b, null with -1, -2, 1 becomes a, b, a.
    std::vector<X_STR> names(e.nums.size(), nullptr);
    for (size_t i = 0; i < e.texts.size(); i++)
        names[i] = e.texts[i];
    EXPECT_TRUE(XmsgNumsToNames(names.data(), e.nums.data(), static_cast<X_INT4>(e.nums.size()),
                                tables, own));
    std::vector<std::string> out;
    // A null name becomes a visible word, so that whole lists can be compared as strings.
    for (X_STR n : names)
        out.push_back(n != nullptr ? n : "<null>");
    return out;
}

TEST(MsgHeaderStr, ListsThroughFreshTables) {
    {
        Side sender, receiver;
        Encoded e = Encode({"a", "b", "a"}, &sender.tables);
        // A negative number announces a new name and comes with its text; the positive one refers
        // back to a name already numbered.
        EXPECT_EQ(e.nums, (std::vector<X_INT4>{-1, -2, 1}));
        ASSERT_EQ(e.texts.size(), 2u);
        EXPECT_STREQ(e.texts[0], "a");
        EXPECT_STREQ(e.texts[1], "b");
        EXPECT_EQ(Decode(e, &receiver.tables, 0), (std::vector<std::string>{"a", "b", "a"}));
        // Known to the receiver now; a case variant shares the sender's number.
        Encoded again = Encode({"B", "", nullptr, "c"}, &sender.tables);
        // "B" finds the number of "b" and is read back as "b". Empty and null names are 0 and send
        // no text, so "c" is the sole string here.
        EXPECT_EQ(again.nums, (std::vector<X_INT4>{2, 0, 0, -3}));
        EXPECT_EQ(Decode(again, &receiver.tables, 0),
                  (std::vector<std::string>{"b", "<null>", "<null>", "c"}));
        // The sender's own packet, read with its own tables, consumes no text.
        Encoded own{{-1, 1, 3}, {}};
        EXPECT_EQ(Decode(own, &sender.tables, 1), (std::vector<std::string>{"a", "a", "c"}));
        X_STR unknown = nullptr;
        // A positive number that was never recorded is no error: the call succeeds and gives a
        // null name.
        ASSERT_TRUE(XmsgNumToName(&unknown, 99, &receiver.tables, 0));
        EXPECT_EQ(unknown, nullptr);
    }
    {
        Encoded e = Encode({"a", "", "b"}, nullptr);
        // Without tables nothing can be numbered, so each non-empty name gets INT32_MIN and brings
        // its text along.
        EXPECT_EQ(e.nums, (std::vector<X_INT4>{INT32_MIN, 0, INT32_MIN}));
        EXPECT_EQ(e.texts.size(), 2u);
        EXPECT_EQ(Decode(e, nullptr, 0), (std::vector<std::string>{"a", "<null>", "b"}));
    }
    // Starts at 5 so that the 0 below is seen to be written. An empty name must not use up a
    // number either.
    X_INT4 num = 5;
    Side side;
    ASSERT_TRUE(XmsgNameToNum(&num, "", &side.tables));
    EXPECT_EQ(num, 0);
    EXPECT_EQ(side.counter, 0);
    EXPECT_FALSE(XmsgNameToNum(nullptr, "a", &side.tables));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    X_STR name = nullptr;
    // The last argument is a flag, and 2 is refused as neither 0 nor 1.
    EXPECT_FALSE(XmsgNumToName(&name, 1, &side.tables, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XmsgNumsToNames(&name, &num, -1, nullptr, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
}

// 0x80000000 and announced-again numbers: nothing is inserted twice (no warning, no
// leak), the first spelling stays, and a new number without its text is corrupt.
TEST(MsgHeaderStr, HostileNumbers) {
    // Set so that a repeated insert would show up in the captured output, which must be empty at
    // the end.
    setenv("HASH_INSERT_VERBOSE_ERROR", "1", 1);
    setenv("HASH_INSERT_FATAL_ERROR", "1", 1);
    Side receiver;
    plex::test::OutputCapture out;
    // INT32_MIN has no positive counterpart to record under, so both of its texts pass straight
    // through. The second -4 uses up its text but yields "First", the spelling recorded before.
    Encoded e{{INT32_MIN, INT32_MIN, -4, -4},
              {const_cast<X_STR>("x"), const_cast<X_STR>("y"), const_cast<X_STR>("First"),
               const_cast<X_STR>("second")}};
    EXPECT_EQ(Decode(e, &receiver.tables, 0),
              (std::vector<std::string>{"x", "y", "First", "First"}));
    X_STR name = const_cast<X_STR>("again");
    ASSERT_TRUE(XmsgNumToName(&name, -4, &receiver.tables, 0));
    EXPECT_STREQ(name, "First");
    XutFree(name); // a copy the caller frees
    name = nullptr;
    // A negative number promises a text, and name is null here, so the call fails. The next check
    // shows that the failure left no entry for 5.
    EXPECT_FALSE(XmsgNumToName(&name, -5, &receiver.tables, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
    ASSERT_TRUE(XmsgNumToName(&name, 5, &receiver.tables, 0));
    EXPECT_EQ(name, nullptr); // nothing was recorded
    name = const_cast<X_STR>("z");
    ASSERT_TRUE(XmsgNumToName(&name, INT32_MIN, &receiver.tables, 1));
    EXPECT_EQ(name, nullptr);
    // Of all the numbers above, 4 alone was recorded.
    EXPECT_EQ(XutHashGetSize(receiver.tables.in_num_to_name), 1);
    EXPECT_EQ(out.text(), "");
    unsetenv("HASH_INSERT_FATAL_ERROR");
    unsetenv("HASH_INSERT_VERBOSE_ERROR");
}

TEST(MsgHeaderStr, LongRandomRunAgrees) {
    // Ignoring case, the eight entries are four distinct names and the empty string, which is why
    // the counts at the end are 4.
    const char *pool[] = {"alpha", "ALPHA", "beta", "Beta", "gamma", "", "delta.x", "Delta.X"};
    Side sender, receiver;
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(7);
    std::vector<std::string> first_spelling(8);
    for (int message = 0; message < 2000; message++) {
        std::vector<const char *> names;
        int n = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < n; i++)
            names.push_back(pool[random() % 8]);
        Encoded e = Encode(names, &sender.tables);
        std::vector<std::string> got = Decode(e, &receiver.tables, 0);
        for (int i = 0; i < n; i++) {
            if (*names[static_cast<size_t>(i)] == '\0') {
                EXPECT_EQ(got[static_cast<size_t>(i)], "<null>");
                continue;
            }
            // The receiver reads the spelling the sender numbered first.
            X_STR sent = static_cast<X_STR>(XutHashLookup(
                sender.tables.out_num_to_name,
                reinterpret_cast<X_PTR>(static_cast<intptr_t>(
                    e.nums[static_cast<size_t>(i)] < 0 ? -e.nums[static_cast<size_t>(i)]
                                                       : e.nums[static_cast<size_t>(i)]))));
            ASSERT_NE(sent, nullptr);
            EXPECT_EQ(got[static_cast<size_t>(i)], sent);
            // The spelling may differ from the one asked for, but only in letter case.
            EXPECT_EQ(strcasecmp(sent, names[static_cast<size_t>(i)]), 0);
        }
    }
    EXPECT_EQ(sender.counter, 4);
    EXPECT_EQ(XutHashGetSize(receiver.tables.in_num_to_name), 4);
}

} // namespace

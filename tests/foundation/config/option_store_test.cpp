/*
 * Exercises single options that the tests create themselves: naming, typed access, legal values,
 * the required and read-only flags, lists, verify functions and change callbacks. A failing call
 * is checked twice, by its FALSE or null result and by the number XutErrNumGet gives right after
 * it, so no other library call may come between the two. Options live in one table for the whole
 * process and some stay there after their test, so each test uses names of its own.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/options.h"

// Names are kept in lower case and found in any case: "Foo" is stored as "foo" and "FOO" finds it.
TEST(Option, CreateLookupAndNames) {
    XutOption opt = XutOptionCreate("Foo", X_OPTION_NUMERIC);
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(XutOptionLookup("FOO"), opt);
    EXPECT_STREQ(XutOptionGetName(opt), "foo");
    // The name alone decides: a second "foo" is refused although its type differs.
    EXPECT_EQ(XutOptionCreate("foo", X_OPTION_STRING), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_EQ(XutOptionCreate("bad", 7), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(XutOptionCreate(nullptr, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutOptionLookup("nothing_of_that_name"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    struct Old {
        // Looking up an old name must give the very handle of the option that replaced it,
        // whatever the case of the old name.
        const char *old_name, *name;
    } olds[] = {{"application", "project"},
                {"DataGroups", "subjects"},
                {"unique_datagroup", "unique_subject"}};
    for (const Old &o : olds) {
        // The new option must exist for its old name to lead anywhere, so it is made sure of
        // first.
        XutOption now = plex::test::EnsureOption(o.name, X_OPTION_STRING);
        EXPECT_EQ(XutOptionLookup(o.old_name), now) << o.old_name;
    }
    EXPECT_TRUE(XutOptionDestroy(opt));
    EXPECT_EQ(XutOptionLookup("foo"), nullptr);
    EXPECT_FALSE(XutOptionDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Option, TypedAccessErrors) {
    XutOption b = XutOptionCreate("t_bool", X_OPTION_BOOLEAN);
    XutOption n = XutOptionCreate("t_num", X_OPTION_NUMERIC);
    XutOption s = XutOptionCreate("t_str", X_OPTION_STRING);
    struct Case {
        const char *what;
        // Every call gets all three options and uses the one it needs, which lets cases of
        // different types share one table.
        X_BOOL (*call)(XutOption, XutOption, XutOption);
        // The error number expected: 14 for access as the wrong type, 12 for reading an unknown
        // value, 3 for a null pointer and 7 for a boolean that is neither 0 nor 1.
        X_INT4 err;
    } cases[] = {
        {"bool 2", [](XutOption b, XutOption, XutOption) { return XutOptionSetBool(b, 2); }, 7},
        {"num of bool",
         [](XutOption b, XutOption, XutOption) {
             X_REAL8 v;
             return XutOptionGetNum(b, &v);
         },
         14},
        {"unknown num",
         [](XutOption, XutOption n, XutOption) {
             X_REAL8 v;
             return XutOptionGetNum(n, &v);
         },
         12},
        {"str of num", [](XutOption, XutOption n, XutOption) { return XutOptionSetStr(n, "x"); },
         14},
        {"null out", [](XutOption, XutOption, XutOption s) { return XutOptionGetStr(s, nullptr); },
         3},
        {"null value",
         [](XutOption, XutOption, XutOption s) { return XutOptionSetStr(s, nullptr); }, 3},
        {"null option",
         [](XutOption, XutOption, XutOption) {
             X_INT4 v;
             return XutOptionGetBool(nullptr, &v);
         },
         3},
        {"enum of str",
         [](XutOption, XutOption, XutOption s) {
             X_STR v;
             return XutOptionGetEnum(s, &v);
         },
         14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so an error left by the one before cannot pass for the expected
        // one.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call(b, n, s));
        EXPECT_EQ(XutErrNumGet(), c.err);
    }
    X_INT4 iv = 0;
    X_REAL8 rv = 0;
    X_STR sv = nullptr;
    // The refused calls must not have harmed the options: each still takes a value of its own type
    // and gives it back.
    ASSERT_TRUE(XutOptionSetBool(b, 1));
    ASSERT_TRUE(XutOptionGetBool(b, &iv));
    EXPECT_EQ(iv, 1);
    ASSERT_TRUE(XutOptionSetNum(n, 2.5));
    ASSERT_TRUE(XutOptionGetNum(n, &rv));
    EXPECT_EQ(rv, 2.5);
    ASSERT_TRUE(XutOptionSetStr(s, "text"));
    ASSERT_TRUE(XutOptionGetStr(s, &sv));
    EXPECT_STREQ(sv, "text");
}

TEST(Option, LegalValuesAndRequired) {
    XutOption e = XutOptionCreate("color", X_OPTION_ENUM);
    ASSERT_TRUE(XutOptionLegValAdd(e, "red"));
    ASSERT_TRUE(XutOptionLegValAdd(e, "Green"));
    // Legal values are compared without regard to case, so "RED" counts as a duplicate of "red".
    EXPECT_FALSE(XutOptionLegValAdd(e, "RED"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // "Unknown" is refused as a legal value, since it is the word for having no value.
    EXPECT_FALSE(XutOptionLegValAdd(e, "Unknown"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XutOption s = XutOptionCreate("plain", X_OPTION_STRING);
    EXPECT_FALSE(XutOptionLegValAdd(s, "x"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);
    // The legal value was added as "Green", yet the option gives back "GREEN": the check ignores
    // case, and the text is stored as it was set.
    ASSERT_TRUE(XutOptionSetEnum(e, "GREEN"));
    X_STR v = nullptr;
    ASSERT_TRUE(XutOptionGetEnum(e, &v));
    EXPECT_STREQ(v, "GREEN");
    EXPECT_FALSE(XutOptionSetEnum(e, "blue"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    ASSERT_TRUE(XutOptionSetRequired(e, 1));
    // The flag takes only 0 or 1; the refused 2 leaves it at 1, as the next check relies on.
    EXPECT_FALSE(XutOptionSetRequired(e, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // A required option cannot be made unknown, and the attempt leaves its value in place.
    EXPECT_FALSE(XutOptionSetUnknown(e));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_REQUIRED);
    ASSERT_TRUE(XutOptionGetEnum(e, &v));
    EXPECT_STREQ(v, "GREEN");
    // This option is not required, so it may become unknown; reading it then fails with an error
    // of its own.
    ASSERT_TRUE(XutOptionSetUnknown(s));
    EXPECT_FALSE(XutOptionGetStr(s, &v));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_UNKNOWN);
}

TEST(Option, EnumListIsCopied) {
    XutOption l = XutOptionCreate("words", X_OPTION_ENUM_LIST);
    // The words are passed as a temporary list that is gone after this statement, so the nodes
    // read below must be the option's own.
    ASSERT_TRUE(plex::test::SetEnumList(l, {"one", "two"}));
    XutStrListNode *got = nullptr;
    ASSERT_TRUE(XutOptionGetEnumList(l, &got));
    std::vector<std::string> words;
    for (XutStrListNode *n = got; n != nullptr; n = n->next)
        words.push_back(n->text);
    EXPECT_EQ(words, (std::vector<std::string>{"one", "two"}));
}

namespace {
// What a change callback was told last, and how often it ran; a pointer to it is the callback's
// argument.
struct Seen {
    int calls = 0;
    // Points to the new value, whose type follows the option's, or is null when the option became
    // unknown.
    X_PTR value = nullptr;
    XutOption option = nullptr;
};
void Record(X_PTR option, X_PTR call_data, X_PTR arg) {
    auto *seen = static_cast<Seen *>(arg);
    seen->calls++;
    seen->option = static_cast<XutOption>(option);
    seen->value = static_cast<XutOptionChangeData *>(call_data)->value;
}
// Refuses without setting an error number, which leaves the library to supply one.
X_BOOL Refuse(XutOption, X_PTR, X_PTR) {
    return FALSE;
}
X_BOOL RefuseWith4(XutOption, X_PTR, X_PTR) {
    XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
    return FALSE;
}
// Accepts the value and stores the error number in force when it was called.
X_BOOL AcceptSeeingZero(XutOption, X_PTR, X_PTR arg) {
    *static_cast<X_INT4 *>(arg) = XutErrNumGet();
    return TRUE;
}
} // namespace

TEST(Option, ChangeProcedure) {
    XutOption n = XutOptionCreate("changing", X_OPTION_NUMERIC);
    Seen own, global;
    ASSERT_NE(XutOptionChangeCbCreate(n, Record, &own), nullptr);
    // With a null option the callback is not tied to one option; it must run for the change to n
    // below as well.
    ASSERT_NE(XutOptionChangeCbCreate(nullptr, Record, &global), nullptr);
    EXPECT_NE(XutOptionChangeCbLookup(n, Record, &own), nullptr);
    EXPECT_EQ(XutOptionChangeCbCreate(n, nullptr, &own), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ASSERT_TRUE(XutOptionSetNum(n, 4.0));
    EXPECT_EQ(own.calls, 1);
    EXPECT_EQ(global.calls, 1);
    EXPECT_EQ(own.option, n);
    ASSERT_NE(own.value, nullptr);
    // For a numeric option the value pointer leads to an X_REAL8.
    EXPECT_EQ(*static_cast<X_REAL8 *>(own.value), 4.0);
    ASSERT_TRUE(XutOptionSetUnknown(n));
    EXPECT_EQ(own.calls, 2);
    EXPECT_EQ(own.value, nullptr);

    // Refusals keep the old value and call nobody.
    ASSERT_TRUE(XutOptionSetNum(n, 1.0));
    struct Case {
        const char *what;
        XutOptionVerifyFunc verify;
        X_INT4 read_only;
        // A verify function that sets no error yields 17, one that sets its own keeps it, here 4,
        // and a read-only option yields 28.
        X_INT4 err;
    } refusals[] = {{"verify without error", Refuse, 0, 17},
                    {"verify with its own", RefuseWith4, 0, 4},
                    {"read-only", nullptr, 1, 28}};
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.what);
        // The read-only case passes a null function, which takes away the one from the case
        // before, so only the flag can refuse.
        ASSERT_TRUE(XutOptionSetVerifyFunc(n, c.verify, nullptr));
        ASSERT_TRUE(XutOptionSetReadOnly(n, c.read_only));
        int before = own.calls;
        EXPECT_FALSE(XutOptionSetNum(n, 9.0));
        EXPECT_EQ(XutErrNumGet(), c.err);
        EXPECT_EQ(own.calls, before);
        X_REAL8 v = 0;
        ASSERT_TRUE(XutOptionGetNum(n, &v));
        EXPECT_EQ(v, 1.0);
        // Lifted again so that the option can be set after the loop.
        ASSERT_TRUE(XutOptionSetReadOnly(n, 0));
    }
    X_INT4 seen_err = -1;
    ASSERT_TRUE(XutOptionSetVerifyFunc(n, AcceptSeeingZero, &seen_err));
    // A stale error is planted before the set. The verify function must see 0, so the library
    // clears the number before calling it.
    XutErrNumSet(55);
    ASSERT_TRUE(XutOptionSetNum(n, 2.0));
    EXPECT_EQ(seen_err, 0);
    EXPECT_TRUE(XutOptionDestroy(n));
}

TEST(Option, CopyBoolCallback) {
    XutOption b = XutOptionCreate("flag", X_OPTION_BOOLEAN);
    // Starts at 7, which is neither boolean value, so the first copy is sure to show.
    X_INT4 copy = 7;
    ASSERT_NE(XutOptionChangeCbCreate(b, XutCbOptionCopyBool, &copy), nullptr);
    ASSERT_TRUE(XutOptionSetBool(b, 1));
    EXPECT_EQ(copy, 1);
    // An unknown value has nothing to copy, so the variable keeps its last value of 1 until the
    // next known one arrives.
    ASSERT_TRUE(XutOptionSetUnknown(b));
    EXPECT_EQ(copy, 1);
    ASSERT_TRUE(XutOptionSetBool(b, 0));
    EXPECT_EQ(copy, 0);
}

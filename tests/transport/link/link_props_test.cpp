// Link properties: parsing of the "?" part of a link name, the getters, and the holders.
#include <gtest/gtest.h>

#include <plexcore/conn/linkprops.h>
#include <plexcore/ut/err.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Parsed = std::map<std::string, std::vector<std::string>>;

// Copies one name's values into the Parsed map that arg points to, so the result no longer depends
// on the record. The [] on the map makes the entry before the loop, so a name with an empty list
// would still show up. Returning 0 lets the traversal go on to the next name.
X_INT4 Collect(X_CONST_STR name, XutPtrAry values, X_PTR arg) {
    auto *out = static_cast<Parsed *>(arg);
    X_INT4 count = 0;
    XutPtrAryGetItemCount(values, &count);
    std::vector<std::string> &list = (*out)[name];
    for (X_INT4 i = 0; i < count; i++) {
        X_PTR v = nullptr;
        XutPtrAryGetItemAtIndex(values, i, &v);
        list.emplace_back(static_cast<const char *>(v));
    }
    return 0;
}

// The error number is cleared first, so the end-of-traversal value seen afterwards must come from
// this walk. A std::map sorts its names, so the order of names is not checked, but the order of
// values under one name is.
Parsed ParseAll(XipcLinkProps props) {
    Parsed out;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XipcLinkPropsTraverse(props, Collect, &out), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    return out;
}

// The table fixes how the text is cut. A name runs up to "=", and a value runs up to the next "&".
// In "a=1&&b=2" the first "&" ends the value 1 and the second becomes part of the name "&b". A
// later "=" stays in the value, so "a=1=2" gives "1=2". A name without "=" gets an empty value,
// and an empty name ends the parsing: "=x&a=1" yields nothing, not even a.
TEST(LinkProps, ParsesNamesAndValuesByTheTextsRules) {
    struct Case {
        const char *text;
        Parsed expected;
    } cases[] = {
        {"compression=true", {{"compression", {"true"}}}},
        {"compression=true&compression=false", {{"compression", {"true", "false"}}}},
        {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}},
        {"", {}},
        {"=x", {}},
        {"=x&a=1", {}},
        {"a", {{"a", {""}}}},
        {"a=1&", {{"a", {"1"}}}},
        {"a=1&&b=2", {{"a", {"1"}}, {"&b", {"2"}}}},
        {"a=1=2", {{"a", {"1=2"}}}},
        {"a=&b", {{"a", {""}}, {"b", {""}}}},
        {"A=1&a=2", {{"A", {"1"}}, {"a", {"2"}}}},
        {"k=v?w", {{"k", {"v?w"}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        XipcLinkProps props = XipcLinkPropsCreate(c.text);
        // Texts that yield no property, such as "" and "=x", still make a record, and it has to be
        // destroyed like the others.
        ASSERT_NE(props, nullptr);
        EXPECT_EQ(ParseAll(props), c.expected);
        EXPECT_TRUE(XipcLinkPropsDestroy(props));
    }
}

// Number getters read a leading integer: " -42x" skips the space and stops at x, giving -42.
// Values outside 32 bits are clamped, so 99999999999 becomes INT32_MAX. Text without digits reads
// as 0 and still counts as success.
TEST(LinkProps, GettersReadTheFirstValue) {
    XipcLinkProps props = XipcLinkPropsCreate(
        "compression=true&compression=false&n= -42x&big=99999999999&neg=-99999999999&"
        "plus=+7&none=abc&flag=TrUe&one=1&yes=yes");
    ASSERT_NE(props, nullptr);
    X_STR text = nullptr;
    ASSERT_TRUE(XipcLinkPropsGetFirstStr(props, "compression", &text));
    EXPECT_STREQ(text, "true");
    struct IntCase {
        const char *name;
        X_INT4 value;
    } ints[] = {{"n", -42},  {"big", INT32_MAX}, {"neg", INT32_MIN},
                {"plus", 7}, {"none", 0},        {"one", 1}};
    for (const IntCase &c : ints) {
        SCOPED_TRACE(c.name);
        // The start value 12345 is none of the expected results, so a getter that succeeds without
        // writing is noticed.
        X_INT4 v = 12345;
        ASSERT_TRUE(XipcLinkPropsGetFirstInt4(props, c.name, &v));
        EXPECT_EQ(v, c.value);
    }
    // Only the word "true", in whatever case, reads as 1 here. "1" and "yes" read as 0, and the
    // call still succeeds because the name exists.
    struct BoolCase {
        const char *name;
        X_INT4 value;
    } bools[] = {{"compression", 1}, {"flag", 1}, {"one", 0}, {"yes", 0}};
    for (const BoolCase &c : bools) {
        SCOPED_TRACE(c.name);
        X_INT4 v = 5;
        ASSERT_TRUE(XipcLinkPropsGetFirstBool(props, c.name, &v));
        EXPECT_EQ(v, c.value);
    }
    XutPtrAry values = nullptr;
    ASSERT_TRUE(XipcLinkPropsGetAllValues(props, "compression", &values));
    X_INT4 count = 0;
    XutPtrAryGetItemCount(values, &count);
    EXPECT_EQ(count, 2);

    // Names keep their case; a success leaves the error number alone.
    XutErrNumSet(X_ERR_TIMEOUT);
    ASSERT_TRUE(XipcLinkPropsGetFirstStr(props, "flag", &text));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_FALSE(XipcLinkPropsGetFirstStr(props, "Compression", &text));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XipcLinkPropsGetFirstInt4(props, "Compression", &count));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // values still holds the array from the earlier call, so the null check below shows that a
    // failed lookup clears the output.
    EXPECT_FALSE(XipcLinkPropsGetAllValues(props, "absent", &values));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(values, nullptr);
    XipcLinkPropsDestroy(props);
}

TEST(LinkProps, NullArgumentsAreRefused) {
    XipcLinkProps props = XipcLinkPropsCreate("a=1");
    X_STR text;
    X_INT4 n;
    XutPtrAry values;
    // The argument is evaluated before the body runs, so the error number read here is the one the
    // refused call left.
    auto refused = [](bool ok) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    };
    refused(XipcLinkPropsCreate(nullptr) != nullptr);
    refused(XipcLinkPropsCopy(nullptr) != nullptr);
    refused(XipcLinkPropsDestroy(nullptr));
    refused(XipcLinkPropsGetFirstStr(nullptr, "a", &text));
    refused(XipcLinkPropsGetFirstStr(props, nullptr, &text));
    refused(XipcLinkPropsGetFirstStr(props, "a", nullptr));
    refused(XipcLinkPropsGetFirstInt4(props, "a", nullptr));
    refused(XipcLinkPropsGetFirstBool(props, "a", nullptr));
    refused(XipcLinkPropsGetAllValues(props, "a", nullptr));
    // A refused traversal returns 0, the same as a completed one. The error number tells them
    // apart: X_ERR_NULL_POINTER here, X_ERR_END_OF_TRAVERSAL after a full walk.
    refused(XipcLinkPropsTraverse(nullptr, Collect, nullptr) != 0);
    refused(XipcLinkPropsTraverse(props, nullptr, nullptr) != 0);
    (void)n;
    (void)values;
    XipcLinkPropsDestroy(props);
}

// Returns 7 for "b", a value that can only come from this callback, so the test can tell it from
// the 0 of a full walk.
X_INT4 StopAtB(X_CONST_STR name, XutPtrAry, X_PTR) {
    return std::string(name) == "b" ? 7 : 0;
}

TEST(LinkProps, TraversalStopsAtTheFirstNonZeroResult) {
    XipcLinkProps props = XipcLinkPropsCreate("a=1&b=2&c=3");
    EXPECT_EQ(XipcLinkPropsTraverse(props, StopAtB, nullptr), 7);
    XipcLinkPropsDestroy(props);
}

// Each holder releases once; the record lives until the last (asan reports a leak or a
// use after free otherwise).
TEST(LinkProps, TheLastHolderFreesTheRecord) {
    XipcLinkProps props = XipcLinkPropsCreate("a=1");
    // A copy returns the same pointer and adds a holder, so this one record now needs two
    // destroys.
    EXPECT_EQ(XipcLinkPropsCopy(props), props);
    EXPECT_TRUE(XipcLinkPropsDestroy(props));
    X_STR text = nullptr;
    ASSERT_TRUE(XipcLinkPropsGetFirstStr(props, "a", &text));
    EXPECT_STREQ(text, "1");
    EXPECT_TRUE(XipcLinkPropsDestroy(props));
}

TEST(LinkProps, CopiesReleasedFromTwoThreadsAtOnce) {
    // The rounds repeat so that the two releases get many chances to overlap. Each round makes its
    // own record with two holders, one for each thread.
    for (int round = 0; round < 50; round++) {
        XipcLinkProps props = XipcLinkPropsCreate("compression=true");
        XipcLinkPropsCopy(props);
        std::thread a([&] { XipcLinkPropsDestroy(props); });
        std::thread b([&] { XipcLinkPropsDestroy(props); });
        // The lambdas capture props by reference, so both threads must end before the variable
        // goes out of scope at the end of the round.
        a.join();
        b.join();
    }
}

} // namespace

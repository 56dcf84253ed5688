/*
 * Checks the growable string, the property list and the XML text holder of the Xut library through
 * their public calls. Each test builds its own objects, drives them through a sequence of calls
 * and compares text, length, capacity or count, so later lines in a test often depend on the state
 * left by earlier ones. Failure paths are judged by the return value together with the library's
 * error number, which is set to X_ERR_NONE first so that a leftover value cannot satisfy the
 * check. Collect is the callback that turns a property list into an ordered map for comparison.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <string>

// Expected capacities include the terminating NUL and grow in whole steps. By default the step is
// 256, so 600 characters need 601 bytes and end at 768. With step 10 from capacity 1, 25
// characters need 26 bytes, and 1 + 3 * 10 gives 31, whether they arrive singly or as one text.
TEST(SafeString, CapacityAndLengthAfterAppends) {
    struct Case {
        const char *what;
        // Because 0 selects the default constructor here, the row about a zero capacity passes -3,
        // which also ends up as 1; with step 100 one character then gives 101. A literal 0 is
        // passed in CreateForms.
        X_INT4 initial; // 0: XutSafeStringCreate
        X_INT4 step;    // 0: the plain forms
        size_t chars;   // appended one by one
        size_t text;    // then appended as one text
        X_INT4 capacity;
    } cases[] = {
        {"300 chars, default", 0, 0, 300, 0, 512},      {"255 chars fit 256", 0, 0, 255, 0, 256},
        {"256 chars need 512", 0, 0, 256, 0, 512},      {"text of 600, default", 0, 0, 0, 600, 768},
        {"step 10 from 1", 1, 10, 0, 25, 31},           {"step 10, chars", 1, 10, 25, 0, 31},
        {"step 0 counts as 1", 1, -1, 0, 25, 26},       {"step -5 counts as 1", 4, -5, 7, 0, 8},
        {"capacity 0 counts as 1", -3, 100, 0, 1, 101},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutSafeString s = c.initial == 0 ? XutSafeStringCreate() : XutSafeStringQCreate(c.initial);
        // A step of 0 in the table already means the plain forms, so -1 stands for a real step of
        // 0. Other negative values, such as -5, go through unchanged.
        X_INT4 step = c.step == -1 ? 0 : c.step;
        std::string expected;
        for (size_t i = 0; i < c.chars; ++i) {
            char ch = static_cast<char>('a' + i % 26);
            expected += ch;
            ASSERT_TRUE(c.step == 0 ? XutSafeStringAppendChar(&s, ch)
                                    : XutSafeStringQAppendChar(&s, ch, step));
        }
        std::string text(c.text, 'x');
        expected += text;
        if (c.text > 0) {
            ASSERT_TRUE(c.step == 0 ? XutSafeStringAppend(&s, text.c_str())
                                    : XutSafeStringQAppend(&s, text.c_str(), step));
        }
        EXPECT_EQ(s.capacity, c.capacity);
        EXPECT_EQ(s.length, static_cast<X_INT4>(expected.size()));
        EXPECT_EQ(std::string(s.text), expected);
        XutSafeStringDestroy(s);
    }
}

TEST(SafeString, CreateForms) {
    XutSafeString s = XutSafeStringCreate();
    EXPECT_EQ(s.capacity, 256);
    EXPECT_EQ(s.length, 0);
    EXPECT_STREQ(s.text, "");
    XutSafeStringDestroy(s);
    // A requested capacity of 0 still yields one byte, enough for the NUL of an empty string.
    XutSafeString tiny = XutSafeStringQCreate(0);
    EXPECT_EQ(tiny.capacity, 1);
    EXPECT_STREQ(tiny.text, "");
    // INT_MIN is the edge case because its magnitude does not fit the same signed type. Its 11
    // characters plus the NUL also force the one-byte buffer to grow.
    EXPECT_TRUE(XutSafeStringAppendInt4(&tiny, INT_MIN));
    EXPECT_STREQ(tiny.text, "-2147483648");
    XutSafeStringDestroy(tiny);
}

TEST(SafeString, PrependClearResizeShorten) {
    XutSafeString s = XutSafeStringCreate();
    XutSafeStringAppend(&s, "world");
    EXPECT_TRUE(XutSafeStringPrepend(&s, "hello "));
    EXPECT_STREQ(s.text, "hello world");
    EXPECT_EQ(s.length, 11);

    // Resize rounds 300 up to the next multiple of 256 and returns true only when the buffer
    // grows. Asking for the present 512, or for less, returns false and leaves both capacity and
    // text alone.
    EXPECT_TRUE(XutSafeStringResize(&s, 300));
    EXPECT_EQ(s.capacity, 512);
    EXPECT_FALSE(XutSafeStringResize(&s, 512));
    EXPECT_FALSE(XutSafeStringResize(&s, 10));
    EXPECT_EQ(s.capacity, 512);
    EXPECT_STREQ(s.text, "hello world");

    // The rows run in order on one string, so each starts from the text the previous row left.
    // Removing 6 from the 11 characters leaves "hello", removing 5 more leaves nothing, and the
    // last row then asks for 1 too many. A refused count must change nothing.
    struct Shorten {
        X_INT4 count;
        bool ok;
        const char *after;
    } shortens[] = {{12, false, "hello world"},
                    {-1, false, "hello world"},
                    {0, true, "hello world"},
                    {6, true, "hello"},
                    {5, true, ""},
                    {1, false, ""}};
    for (const Shorten &c : shortens) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(XutSafeStringShorten(&s, c.count) != FALSE, c.ok);
        EXPECT_STREQ(s.text, c.after);
        EXPECT_EQ(s.length, static_cast<X_INT4>(std::strlen(c.after)));
    }

    XutSafeStringAppend(&s, "abc");
    EXPECT_TRUE(XutSafeStringClear(&s));
    EXPECT_STREQ(s.text, "");
    EXPECT_EQ(s.capacity, 512) << "a clear keeps the buffer";
    XutSafeStringDestroy(s);

    // A string without any buffer is valid input for Clear, which gives it an empty text of the
    // default capacity. It therefore owns memory afterwards and has to be destroyed.
    XutSafeString never{nullptr, 0, 0};
    EXPECT_TRUE(XutSafeStringClear(&never));
    ASSERT_NE(never.text, nullptr);
    EXPECT_EQ(never.capacity, 256);
    EXPECT_STREQ(never.text, "");
    XutSafeStringDestroy(never);

    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutSafeStringAppend(nullptr, "x"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// Arguments that point into the string being changed act as if copied first (ASan
// reports any read of freed or overwritten memory).
TEST(SafeString, ArgumentsOutOfTheStringItself) {
    XutSafeString s = XutSafeStringQCreate(8);
    XutSafeStringQAppend(&s, "abcdefg", 1); // full: the next append grows
    ASSERT_EQ(s.capacity, 8);
    // The argument is "cdefg" inside the full buffer. The result needs 13 bytes, so the buffer
    // must grow while its old contents are still being read.
    EXPECT_TRUE(XutSafeStringQAppend(&s, s.text + 2, 1));
    EXPECT_STREQ(s.text, "abcdefgcdefg");

    // Source and destination overlap here: the tail starting at index 7 becomes the whole string.
    EXPECT_TRUE(XutSafeStringCopy(&s, s.text + 7));
    EXPECT_STREQ(s.text, "cdefg");
    EXPECT_EQ(s.length, 5);
    EXPECT_TRUE(XutSafeStringQCopy(&s, s.text + 1, 3));
    EXPECT_STREQ(s.text, "defg");
    EXPECT_TRUE(XutSafeStringCopy(&s, s.text));
    EXPECT_STREQ(s.text, "defg");
    // The argument is "fg", the tail of "defg". Making room at the front moves those bytes, so
    // reading them after the move would give the wrong prefix.
    EXPECT_TRUE(XutSafeStringPrepend(&s, s.text + 2));
    EXPECT_STREQ(s.text, "fgdefg");
    EXPECT_TRUE(XutSafeStringCopy(&s, "other"));
    EXPECT_STREQ(s.text, "other");
    XutSafeStringDestroy(s);
}

namespace {
// Receives the result map through arg, so the map must outlive the traversal.
X_INT4 Collect(X_PTR name, X_PTR record, X_PTR arg) {
    auto *seen = static_cast<std::map<std::string, std::string> *>(arg);
    auto *p = static_cast<XutProperty *>(record);
    // Both sides are pointers, so this checks identity, not equal spelling.
    EXPECT_EQ(name, p->name) << "the key is the record's own name";
    (*seen)[p->name] = p->value;
    return 0;
}
} // namespace

TEST(Properties, NamesWithoutCase) {
    XutProperties list = XutPropertiesCreate();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(XutPropertiesSet(list, "Colour", "red"));
    EXPECT_TRUE(XutPropertiesSet(list, "size", "10"));
    // Setting a name that differs only in case replaces the entry, spelling included: the count
    // stays 2 and the traversal below finds "COLOUR".
    EXPECT_TRUE(XutPropertiesSet(list, "COLOUR", "blue"));
    X_INT4 count = 0;
    EXPECT_TRUE(XutPropertiesGetCount(list, &count));
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(XutPropertiesGet(list, "colour"), "blue");
    std::map<std::string, std::string> seen;
    XutErrNumSet(X_ERR_NONE);
    // A complete traversal returns 0 yet sets X_ERR_END_OF_TRAVERSAL, so that error number marks
    // the normal end here.
    EXPECT_EQ(XutPropertiesTraverse(list, Collect, &seen), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"COLOUR", "blue"}, {"size", "10"}}));

    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutPropertiesGet(list, "weight"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    char fallback[] = "none";
    // The caller's own pointer comes back, not a copy of the fallback.
    EXPECT_EQ(XutPropertiesGetDefault(list, "weight", fallback), fallback);
    EXPECT_STREQ(XutPropertiesGetDefault(list, "SIZE", fallback), "10");

    // A null value removes the entry, again without regard to case.
    EXPECT_TRUE(XutPropertiesSet(list, "Size", nullptr));
    EXPECT_EQ(XutPropertiesGet(list, "size"), nullptr);
    XutPropertiesGetCount(list, &count);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(XutPropertiesDestroy(list));
}

TEST(Properties, CopyAndReset) {
    XutProperties a = XutPropertiesCreate();
    XutProperties b = XutPropertiesCreate();
    XutPropertiesSet(a, "x", "1");
    XutPropertiesSet(a, "y", "2");
    XutPropertiesSet(b, "X", "old");
    XutPropertiesSet(b, "z", "3");
    // Copy merges the first list into the second: "x" replaces "X" along with its spelling, while
    // "z", which the source lacks, stays.
    EXPECT_TRUE(XutPropertiesCopy(a, b));
    std::map<std::string, std::string> seen;
    XutPropertiesTraverse(b, Collect, &seen);
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"x", "1"}, {"y", "2"}, {"z", "3"}}));

    // Copying a list onto itself must not lose or double entries.
    EXPECT_TRUE(XutPropertiesCopy(a, a));
    X_INT4 count = 0;
    XutPropertiesGetCount(a, &count);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(XutPropertiesGet(a, "x"), "1");

    EXPECT_TRUE(XutPropertiesReset(b));
    XutPropertiesGetCount(b, &count);
    EXPECT_EQ(count, 0);
    XutPropertiesDestroy(a);
    XutPropertiesDestroy(b);
}

// The stored name and value handed back to Set are freed only after they are copied.
TEST(Properties, SetWithTheListsOwnStrings) {
    XutProperties list = XutPropertiesCreate();
    XutPropertiesSet(list, "key", "value");
    // The lookup goes through the hash table beneath the list because the test needs the stored
    // record, with its name pointer, and Get returns just the value.
    XutHashBucket entry = XutHashLookupBucket(list, const_cast<char *>("key"));
    auto *p = static_cast<XutProperty *>(XutHashBucketGetValue(entry));
    EXPECT_TRUE(XutPropertiesSet(list, p->name, p->value));
    EXPECT_STREQ(XutPropertiesGet(list, "KEY"), "value");
    // The record is fetched again because the Set above may have replaced it, leaving p stale.
    entry = XutHashLookupBucket(list, const_cast<char *>("key"));
    p = static_cast<XutProperty *>(XutHashBucketGetValue(entry));
    EXPECT_TRUE(XutPropertiesSet(list, p->name, nullptr));
    EXPECT_EQ(XutPropertiesGet(list, "key"), nullptr);
    XutPropertiesDestroy(list);
}

TEST(Properties, NullArguments) {
    XutProperties list = XutPropertiesCreate();
    X_INT4 count;
    struct Case {
        const char *what;
        // Returns true when the call failed as expected, which lets calls returning a flag and
        // calls returning a pointer share one loop.
        std::function<bool()> fails;
    } cases[] = {
        {"Set list", [&] { return !XutPropertiesSet(nullptr, "a", "b"); }},
        {"Set name", [&] { return !XutPropertiesSet(list, nullptr, "b"); }},
        {"Get", [&] { return XutPropertiesGet(list, nullptr) == nullptr; }},
        {"GetDefault", [&] { return XutPropertiesGetDefault(nullptr, "a", nullptr) == nullptr; }},
        {"GetCount", [&] { return !XutPropertiesGetCount(list, nullptr); }},
        {"GetCount list", [&] { return !XutPropertiesGetCount(nullptr, &count); }},
        {"Copy", [&] { return !XutPropertiesCopy(list, nullptr); }},
        {"Reset", [&] { return !XutPropertiesReset(nullptr); }},
        {"Destroy", [&] { return !XutPropertiesDestroy(nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
    XutPropertiesDestroy(list);
}

TEST(Xml, OwnedBorrowedAndCloned) {
    char mine[] = "<a/>";
    // The handle refers to the caller's array itself, so the array must outlive it and Set is
    // refused with X_ERR_READ_ONLY.
    XutXml borrowed = XutXmlCreateStatic(mine);
    X_STR text = nullptr;
    EXPECT_TRUE(XutXmlGetStr(borrowed, &text));
    EXPECT_EQ(text, mine);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutXmlSetStr(borrowed, "<b/>"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    EXPECT_STREQ(mine, "<a/>");

    // A clone has its own text even when its source is borrowed, and so it can be changed.
    XutXml clone = XutXmlClone(borrowed);
    XutXmlGetStr(clone, &text);
    EXPECT_NE(text, mine);
    EXPECT_STREQ(text, "<a/>");
    EXPECT_TRUE(XutXmlSetStr(clone, "<b/>"));
    // The pointer is fetched again after each Set, since the previous text may be gone.
    XutXmlGetStr(clone, &text);
    EXPECT_STREQ(text, "<b/>");
    // Its own text, freed only after the copy is made.
    EXPECT_TRUE(XutXmlSetStr(clone, text + 1));
    XutXmlGetStr(clone, &text);
    EXPECT_STREQ(text, "b/>");

    XutXml owned = XutXmlCreate(mine);
    XutXmlGetStr(owned, &text);
    EXPECT_NE(text, mine);
    EXPECT_TRUE(XutXmlDestroy(owned));
    EXPECT_TRUE(XutXmlDestroy(clone));
    // Destroying a borrowed handle must leave the caller's array untouched, as the last check
    // confirms.
    EXPECT_TRUE(XutXmlDestroy(borrowed));
    EXPECT_STREQ(mine, "<a/>");
}

TEST(Xml, NullArguments) {
    XutXml v = XutXmlCreate("x");
    X_STR text;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutXmlCreate(nullptr), nullptr);
    EXPECT_EQ(XutXmlCreateStatic(nullptr), nullptr);
    EXPECT_EQ(XutXmlClone(nullptr), nullptr);
    EXPECT_FALSE(XutXmlGetStr(v, nullptr));
    EXPECT_FALSE(XutXmlGetStr(nullptr, &text));
    EXPECT_FALSE(XutXmlSetStr(v, nullptr));
    EXPECT_FALSE(XutXmlDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutXmlDestroy(v);
}

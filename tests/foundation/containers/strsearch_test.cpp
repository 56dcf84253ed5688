// Search, replacement, white-space splitting and identifier-safe names.
#include <plexcore/xut.h>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(StrFind, FirstOccurrence) {
    struct Case {
        const char *pattern, *string;
        int index;
    } cases[] = {
        {"b", "abcb", 1},    {"cb", "abcb", 2},  {"x", "abc", -1},
        {"abcd", "abc", -1}, {"", "abc", 3},     {"", "", 0},
        {"abc", "abc", 0},   {"aab", "aaab", 1}, {"\xe9", "a\xe9", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(XutFindSubString(c.pattern, c.string), c.index)
            << c.pattern << " in " << c.string;
}

// The search reads the string in aligned blocks and hands long strings on: every start
// alignment, match place and length across those edges must give string_view's answer.
TEST(StrFind, AgreesWithStringViewAtEveryAlignment) {
    const char *patterns[] = {"n", "ne", "needle", "aab", "ab"};
    std::vector<char> buffer(256);
    for (const char *pattern : patterns) {
        for (size_t align = 0; align < 16; align++) {
            for (size_t len = 0; len < 100; len += (len < 70 ? 1 : 7)) {
                for (size_t at : {size_t{0}, len / 2, len > 3 ? len - 3 : 0, len}) {
                    std::string text(len, 'a');
                    text.replace(at, 0, pattern); // may run past len: cut below
                    text.resize(len);
                    if (len > 5)
                        text[len - 5] = 'n'; // a candidate whose rest runs into the NUL
                    std::memcpy(buffer.data() + align, text.c_str(), len + 1);
                    const char *s = buffer.data() + align;
                    size_t want = std::string_view(s).find(pattern);
                    int expect = want == std::string_view::npos ? -1 : static_cast<int>(want);
                    ASSERT_EQ(XutFindSubString(pattern, s), expect)
                        << pattern << " in " << text << " at alignment " << align;
                }
            }
        }
    }
}

// A string that ends at the end of a page, followed by an unmapped page.
TEST(StrFind, StringAtTheEndOfAPage) {
    long page = sysconf(_SC_PAGESIZE);
    void *map = mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char *second = static_cast<char *>(map) + page;
    ASSERT_EQ(mprotect(second, static_cast<size_t>(page), PROT_NONE), 0);
    for (size_t len = 0; len < 80; len++) {
        char *s = second - len - 1;
        std::memset(s, 'a', len);
        s[len] = '\0';
        EXPECT_EQ(XutFindSubString("b", s), -1) << len;
        if (len > 0) {
            s[len - 1] = 'b';
            EXPECT_EQ(XutFindSubString("b", s), static_cast<int>(len - 1)) << len;
            EXPECT_EQ(XutFindSubString("bc", s), -1) << len;
        }
    }
    munmap(map, static_cast<size_t>(page) * 2);
}

struct ReplaceCase {
    std::string string, old_text, new_text;
    std::string one; // result of XutStrReplaceOne
    bool one_replaced;
    std::string all; // result of XutStrReplaceAll
};

TEST(StrReplace, OneAndAll) {
    const std::string s254(254, 'a');
    const ReplaceCase cases[] = {
        {"a-b-c", "-", "+", "a+b-c", true, "a+b+c"},
        {"abc", "x", "y", "abc", false, "abc"},
        {"aaaa", "aa", "a", "aaa", true, "a"}, // repeated from the start
        {"abab", "ab", "b", "bab", true, "bb"},
        {"a.b", "", "X", "a.bX", true, "a.b"},    // empty old text: the copy unchanged
        {"a.b", ".", "..", "a..b", true, "a..b"}, // new text holds the old one: one pass
        {"xx", "x", "xyx", "xyxx", true, "xyxxyx"},
        {"ab", "ab", "", "", true, ""},
        // 255 bytes fit; the next replacement would make 256
        {s254, "a", "bb", "bb" + std::string(253, 'a'), true, "bb" + std::string(253, 'a')},
    };
    for (const auto &c : cases) {
        X_BOOL replaced = 2;
        XutErrNumSet(X_ERR_NONE);
        std::string one =
            XutStrReplaceOne(c.string.c_str(), c.old_text.c_str(), c.new_text.c_str(), &replaced);
        EXPECT_EQ(one, c.one) << c.string;
        EXPECT_EQ(replaced, c.one_replaced ? TRUE : FALSE) << c.string;
        EXPECT_EQ(
            std::string(XutStrReplaceAll(c.string.c_str(), c.old_text.c_str(), c.new_text.c_str())),
            c.all)
            << c.string;
    }
}

TEST(StrReplace, ResultsThatDoNotFitAreNotMade) {
    const std::string s200(200, 'a');
    X_BOOL replaced = TRUE;
    XutErrNumSet(X_ERR_NONE);
    const char *out = XutStrReplaceOne(s200.c_str(), "a", std::string(57, 'b').c_str(), &replaced);
    EXPECT_EQ(out, s200.c_str()); // the string itself
    EXPECT_FALSE(replaced);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);

    // Repeated from the start: the second result is 255 bytes, the third would not fit.
    XutErrNumSet(X_ERR_NONE);
    std::string all = XutStrReplaceAll("x-x-x", "x", std::string(126, 'y').c_str());
    EXPECT_EQ(all, std::string(126, 'y') + "-" + std::string(126, 'y') + "-x");
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);

    // One pass when the new text holds the old one.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_STREQ(XutStrReplaceAll("x.x.x", ".", "..."), "x...x...x");
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    all = XutStrReplaceAll((std::string(246, 'q') + "..").c_str(), ".", ".....");
    EXPECT_EQ(all, std::string(246, 'q') + "......");
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);

    // A string that does not fit the area itself: cut, nothing replaced.
    XutErrNumSet(X_ERR_NONE);
    all = XutStrReplaceAll(std::string(300, 'z').c_str(), "z", "w");
    EXPECT_EQ(all, std::string(255, 'z'));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
}

TEST(StrTok, SplitsAtWhiteSpace) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {"a b\tc\n d", {"a", "b", "c", "d"}},
        {"   ", {}},
        {"", {}},
        {"word", {"word"}},
        {"  lead trail  ", {"lead", "trail"}},
        {"\xa0x\xa0 y", {"\xa0x\xa0", "y"}}, // bytes from 0x80 up are not white space
    };
    for (auto &c : cases) {
        std::vector<std::string> got;
        char *rest = c.line.data();
        while (char *word = XutStrTok(rest, &rest))
            got.push_back(word);
        EXPECT_EQ(got, c.words) << c.line;
        EXPECT_EQ(rest, nullptr);
    }
    char single[] = "word";
    char *rest = single;
    EXPECT_STREQ(XutStrTok(single, &rest), "word");
    EXPECT_EQ(rest, nullptr);
    EXPECT_EQ(XutStrTok(nullptr, &rest), nullptr);
}

TEST(StrToIdFileName, KeepsOnlyAsciiLettersAndDigits) {
    std::string name = "my file.v2/x\xc3\xa9-Z9";
    EXPECT_TRUE(XutStrToIdFileName(name.data()));
    EXPECT_EQ(name, "my_file_v2_x___Z9");
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutStrToIdFileName(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace

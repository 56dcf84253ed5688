// Whole strings to numbers, and the quoted text form.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/output.h"

using plex::test::OutputCapture;

namespace {

// One input with the results expected from the integer, signed real and unsigned real conversions.
// When a text is invalid for the integer or signed form, the expected value is 0.
struct ConvCase {
    const char *text;
    bool int_valid;
    X_INT4 int_value;
    bool real_valid;
    double real_value;
    double unsigned_value; // -1 when not one unsigned constant
};

// An integer may be written as a real if its value is whole: "-2.5e2" is -250 and passes, while
// "-2.25e1" is -22.5 and fails. A sign, even a plus, rules out the unsigned form. The smallest
// integer is written as -2147483647 - 1 because 2147483648 does not fit an int.
const ConvCase kConvCases[] = {
    {"42", true, 42, true, 42.0, 42.0},
    {"  -17  ", true, -17, true, -17.0, -1.0},
    {"+ 3", true, 3, true, 3.0, -1.0},
    {"2147483647", true, 2147483647, true, 2147483647.0, 2147483647.0},
    {"-2147483648", true, -2147483647 - 1, true, -2147483648.0, -1.0},
    {"2147483648", false, 0, true, 2147483648.0, 2147483648.0},
    {"1.5", false, 0, true, 1.5, 1.5},
    {"-2.5e2", true, -250, true, -250.0, -1.0},
    {"-2.25e1", false, 0, true, -22.5, -1.0},
    {"12abc", false, 0, false, 0.0, -1.0},
    {"7 8", false, 0, false, 0.0, -1.0},
    {"", false, 0, false, 0.0, -1.0},
    {"abc", false, 0, false, 0.0, -1.0},
    {"\"5\"", false, 0, false, 0.0, -1.0},
    {"1e", true, 1, true, 1.0, 1.0},
    {"(* note *) 9", true, 9, true, 9.0, 9.0},
};

TEST(StringToNumber, ValidPaddedSignedTrailingAndOutOfRange) {
    for (const auto &c : kConvCases) {
        // The Invalid functions answer TRUE for bad text, hence the swapped constants. They also
        // tell a real 0 from the 0 returned on failure.
        EXPECT_EQ(XutStringToIntInvalid(c.text), c.int_valid ? FALSE : TRUE) << c.text;
        EXPECT_EQ(XutStringToInt(c.text), c.int_value) << c.text;
        EXPECT_EQ(XutStringToRealInvalid(c.text), c.real_valid ? FALSE : TRUE) << c.text;
        EXPECT_EQ(XutStringToSignedReal(c.text), c.real_value) << c.text;
        EXPECT_EQ(XutStringToUnsignedReal(c.text), c.unsigned_value) << c.text;
    }
}

TEST(StringToNumber, AnUnterminatedCommentIsInvalidToo) {
    // The valid 5 in front does not rescue the text.
    EXPECT_TRUE(XutStringToIntInvalid("5 /* x"));
    EXPECT_EQ(XutStringToSignedReal("\"open"), 0.0);
}

TEST(StringToNumber, InvalidTextsWarnOnlyForIntAndSignedReal) {
    OutputCapture out;
    XutStringToInt("x1");
    std::string int_warning = out.text();
    // Clearing between calls keeps each warning apart, so the final check covers just the four
    // calls that must stay silent.
    out.clear();
    XutStringToSignedReal("x1");
    std::string real_warning = out.text();
    out.clear();
    XutStringToUnsignedReal("x1");
    XutStringToIntInvalid("x1");
    XutStringToRealInvalid("x1");
    XutStringToInt("12");
    EXPECT_NE(int_warning.find("not a valid integer"), std::string::npos) << int_warning;
    EXPECT_NE(real_warning.find("not a valid real number"), std::string::npos) << real_warning;
    EXPECT_EQ(out.text(), "");
}

// ---- quoted form -----------------------------------------------------------------------

std::string Dumped(const std::string &s) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    XutDumpString(f, s.c_str());
    // The stream sets buf and size when flushed or closed, so closing must come before they are
    // read. The buffer then belongs to the caller and is released with free.
    std::fclose(f);
    std::string out(buf, size);
    std::free(buf);
    return out;
}

TEST(QuotedForm, WriterEscapesNewlineQuoteAndBackslash) {
    struct Case {
        std::string text, quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\nb", "\"a\\nb\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"c:\\x", "\"c:\\\\x\""},
        {"tab\there\xe9", "\"tab\there\xe9\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Dumped(c.text), c.quoted);
        // Worst case: every byte is escaped to two, plus two quotes and the NUL. Three bytes of
        // text thus get 9.
        std::string buf(2 * c.text.size() + 3, '#');
        EXPECT_EQ(XutDumpStringToString(buf.data(), c.text.c_str()), buf.data());
        EXPECT_EQ(std::string(buf.c_str()), c.quoted);
    }
}

TEST(QuotedForm, ReadersRoundTrip) {
    const std::string texts[] = {
        "", "plain", "a\nb", "\"q\"", "back\\slash", "x\ty", "\n\"\\\n", std::string(1000, 'z')};
    for (const auto &text : texts) {
        // Leading white space must be skipped, and the trailing word must not leak into the
        // result.
        std::string stream_text = " \n\t" + Dumped(text) + " rest";
        FILE *f = fmemopen(stream_text.data(), stream_text.size(), "r");
        std::string dest(text.size() + 1, '#');
        EXPECT_EQ(XutReadString(f, dest.data()), dest.data());
        EXPECT_EQ(std::string(dest.c_str()), text);
        std::fclose(f);

        // The first reader consumed the stream, so the second gets a fresh one over the same
        // bytes.
        f = fmemopen(stream_text.data(), stream_text.size(), "r");
        char *copy = XutReadStringPtr(f);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy), text);
        XutFree(copy);
        std::fclose(f);
    }
}

// Whatever byte opens the text, a double quote closes it, and so does the end of input. A lone
// backslash at the end is dropped.
TEST(QuotedForm, ReadersTakeAnyOpeningByteAndStopAtTheEnd) {
    struct Case {
        std::string input, text;
    } cases[] = {
        {"'abc\"", "abc"},           // any byte opens
        {"\"a\\tb\\qc\"", "a\tbqc"}, // backslash t is a tab, other escapes give the byte
        {"\"unfinished", "unfinished"},
        {"\"ends in escape\\", "ends in escape"},
        {"", ""},
        {"   ", ""},
    };
    for (auto &c : cases) {
        // A temporary file also handles the empty input, for which fmemopen is allowed to fail.
        FILE *f = std::tmpfile();
        std::fwrite(c.input.data(), 1, c.input.size(), f);
        std::rewind(f);
        char dest[64];
        // With this fill, a reader that writes nothing for empty input cannot pass as having
        // produced an empty string.
        std::memset(dest, '#', sizeof dest);
        XutReadString(f, dest);
        EXPECT_EQ(std::string(dest), c.text) << c.input;
        // Returns to the start and clears the end-of-file state the first reader may have left.
        std::rewind(f);
        char *copy = XutReadStringPtr(f);
        EXPECT_EQ(std::string(copy), c.text) << c.input;
        XutFree(copy);
        std::fclose(f);
    }
}

} // namespace

// URL encoding and Base64: texts, and the room rules at each exact boundary. Buffers
// are heap blocks of exactly the size passed, so a write past them fails under ASan.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A heap block of exactly n bytes (at least one, so that it has an address).
struct Block {
    // Keeps the size as asked, zero included, while the block has at least one byte. The functions
    // are thus told the true room and still get an address that is not null.
    explicit Block(std::size_t n) : size(n), data(new char[n > 0 ? n : 1]) {}
    std::size_t size;
    std::unique_ptr<char[]> data;
    X_INT4 isize() const { return static_cast<X_INT4>(size); }
};

TEST(UrlEncode, Texts) {
    struct Row {
        std::string in, out;
    };
    // A space becomes %20 and a plus stays as it is, though the decoder reads a plus as a space.
    // Bytes above 127 must be treated as unsigned to give two hex digits, as in %FF.
    const Row rows[] = {
        {"a b", "a%20b"},
        {"letters.and_dots", "letters.and_dots"},
        {"!$()*+-._09AZaz", "!$()*+-._09AZaz"},
        {"a+b", "a+b"},
        {"100%/?=&~\"", "100%25%2F%3F%3D%26%7E%22"},
        {"\xff\x80", "%FF%80"},
        {"", ""},
    };
    for (const auto &r : rows) {
        // Room for the text and its NUL, nothing more. The returned length does not count the NUL.
        Block b(r.out.size() + 1);
        EXPECT_EQ(XutStrToUrlEncodedStr(r.in.c_str(), b.data.get(), b.isize()),
                  static_cast<X_INT4>(r.out.size()))
            << r.in;
        EXPECT_EQ(std::string(b.data.get()), r.out);
    }
    // Bytes, a NUL among them.
    const unsigned char bytes[] = {'a', 0, 'b'};
    Block b(8);
    // 1 + 3 + 1 = 5 characters. The length is passed in, so the NUL is encoded like other bytes,
    // where the string variant would end at it.
    EXPECT_EQ(XutBinaryToUrlEncodedStr(bytes, 3, b.data.get(), b.isize()), 5);
    EXPECT_STREQ(b.data.get(), "a%00b");
}

TEST(UrlEncode, RoomAtEachBoundary) {
    // The exact room fits; one byte less fails with error 4 and writes nothing past.
    const char *texts[] = {"abc", "a b", " ", "  ", "x", ""};
    for (const char *t : texts) {
        Block probe(64);
        // A roomy first call yields the length that the boundaries below are built on.
        const X_INT4 n = XutStrToUrlEncodedStr(t, probe.data.get(), probe.isize());
        ASSERT_GE(n, 0);
        Block exact(static_cast<std::size_t>(n) + 1);
        EXPECT_EQ(XutStrToUrlEncodedStr(t, exact.data.get(), exact.isize()), n) << t;
        // Tries each size from 0 to n. "a b" encodes to 5 characters, so 0 to 5 are refused and 6
        // fits. Stopping inside a %20 must fail just like stopping between characters, and even
        // the empty text needs one byte for its NUL.
        for (std::size_t size = 0; size <= static_cast<std::size_t>(n); ++size) {
            Block shorter(size);
            XutErrNumSet(X_ERR_NONE);
            EXPECT_EQ(XutStrToUrlEncodedStr(t, shorter.data.get(), shorter.isize()), -1)
                << "'" << t << "' in " << size;
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
        }
    }
}

TEST(UrlEncode, Refusals) {
    char buf[8];
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutBinaryToUrlEncodedStr(nullptr, 1, buf, 8), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutBinaryToUrlEncodedStr("a", 1, nullptr, 8), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutStrToUrlEncodedStr(nullptr, buf, 8), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutBinaryToUrlEncodedStr("a", -1, buf, 8), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

TEST(UrlDecode, Texts) {
    struct Row {
        std::string in, out;
        X_INT4 result; // -1: refused
        // Two kinds of refusal: an escape cut off by the end of the text sets no error number,
        // while one with a wrong hex digit sets 7.
        X_INT4 err;    // error number after a refusal (0: none set)
    };
    const Row rows[] = {
        {"a%20b", "a b", 3, 0},   {"a+b", "a b", 3, 0}, {"%41%62%7e%7E", "Ab~~", 4, 0},
        {"plain", "plain", 5, 0}, {"", "", 0, 0},       {"abc%4", "", -1, 0},
        {"abc%", "", -1, 0},      {"%zz", "", -1, 7},   {"%4g", "", -1, 7},
        {"%g4", "", -1, 7},
    };
    for (const auto &r : rows) {
        // Decoding never makes a text longer, so the input size plus the NUL is always enough.
        Block b(r.in.size() + 1);
        // Needed for the rows that expect 0, which would otherwise see the number left by an
        // earlier row.
        XutErrNumSet(X_ERR_NONE);
        // A copy, because the function takes a writable text: it can decode in place.
        std::string text = r.in;
        EXPECT_EQ(XutUrlEncodedStrToStr(text.data(), b.data.get(), b.isize()), r.result) << r.in;
        if (r.result >= 0) {
            EXPECT_EQ(std::string(b.data.get()), r.out);
        } else {
            EXPECT_EQ(XutErrNumGet(), r.err) << r.in;
        }
    }
}

TEST(UrlDecode, InPlaceAndShortBuffers) {
    std::string text = "x%2By+z";
    // A null destination means decoding into the text itself, and the size is then ignored. The
    // %2B becomes a plus that is not read again as a space: 7 characters turn into the 5 of "x+y
    // z".
    EXPECT_EQ(XutUrlEncodedStrToStr(text.data(), nullptr, 0), 5);
    EXPECT_STREQ(text.c_str(), "x+y z");

    // Decoding stops when one byte is left: the result is cut, never overrun.
    struct Row {
        X_INT4 size;
        const char *out;
    };
    const Row rows[] = {{1, ""}, {2, "a"}, {3, "a "}, {4, "a b"}, {5, "a b"}};
    for (const auto &r : rows) {
        std::string in = "a%20b";
        Block b(static_cast<std::size_t>(r.size));
        // The result is the length written, not the length needed, so a cut text cannot be told
        // from a complete one by a failure. For size 3 it is 2, for "a " and its NUL.
        EXPECT_EQ(XutUrlEncodedStrToStr(in.data(), b.data.get(), r.size),
                  static_cast<X_INT4>(std::strlen(r.out)));
        EXPECT_STREQ(b.data.get(), r.out) << r.size;
    }
    std::string in = "abc";
    Block none(0);
    XutErrNumSet(X_ERR_NONE);
    // With a destination given, size 0 leaves no room even for the NUL, so this is refused rather
    // than cut to an empty text.
    EXPECT_EQ(XutUrlEncodedStrToStr(in.data(), none.data.get(), 0), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(XutUrlEncodedStrToStr(nullptr, none.data.get(), 4), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Base64, Encode) {
    struct Row {
        std::string in, out;
    };
    // Three bytes give four characters, and a last group of one or two bytes is padded with "=".
    // The final two rows reach "/" and "+", the last characters of the alphabet; the explicit
    // length keeps the NULs in the input.
    const Row rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {std::string("\0\0\x3e", 3), "AAA+"},
    };
    for (const auto &r : rows) {
        // Exactly 4 × ⌈n / 3⌉ + 1 fits; one byte less is refused.
        Block exact(r.out.size() + 1);
        EXPECT_EQ(XutBase64Encode(r.in.data(), static_cast<X_INT4>(r.in.size()), exact.data.get(),
                                  exact.isize()),
                  TRUE);
        EXPECT_EQ(std::string(exact.data.get()), r.out);
        // Lacks just the byte for the NUL. For the empty input this is a size of zero.
        Block shorter(r.out.size());
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutBase64Encode(r.in.data(), static_cast<X_INT4>(r.in.size()), shorter.data.get(),
                                  shorter.isize()),
                  FALSE)
            << r.out;
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    }
    // A length near 2^31 needs more room than any 32-bit size: refused, not wrapped.
    char small[16];
    XutErrNumSet(X_ERR_NONE);
    // The room needed is 4 × 715827883 + 1 = 2863311533, which would turn negative in 32 bits and
    // look like a fit. The array has 16 bytes, so the refusal must also come before the input is
    // read.
    EXPECT_EQ(XutBase64Encode(small, 0x7FFFFFFF, small, 0x7FFFFFFF), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(XutBase64Encode(nullptr, 1, small, 16), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(Base64, Decode) {
    struct Row {
        std::string in;
        X_BOOL ok;
        std::string out; // when ok
        X_INT4 err;      // when refused
    };
    // A last group must be complete or closed by "=". "Zm9vY" is refused although its first four
    // characters are good, and the length is then 0, not 3.
    const Row rows[] = {
        {"Zm9vYmFy", TRUE, "foobar", 0},
        {"Zg==", TRUE, "f", 0},
        {"Zm8=", TRUE, "fo", 0},
        {"Zm9v\nYmFy", TRUE, "foobar", 0}, // line breaks skipped
        {"Z m 9 v !", TRUE, "foo", 0},     // anything outside the alphabet
        {"Zm9v=trailing", TRUE, "foo", 0}, // reading stops at "="
        {"", TRUE, "", 0},
        {"Zg", FALSE, "", 7}, // ends in a group without "="
        {"Zm9", FALSE, "", 7},
        {"Zm9vY", FALSE, "", 7},
        {"//79", TRUE, "\xff\xfe\xfd", 0},
    };
    for (const auto &r : rows) {
        char buf[32];
        // Neither a result nor the 0 of a refusal, so the checks show that the call wrote the
        // length itself.
        X_INT4 n = 99;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutBase64Decode(r.in.c_str(), buf, sizeof buf, &n), r.ok) << r.in;
        if (r.ok) {
            // Built from the length, since the decoder adds no NUL and its output may be binary.
            EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), r.out) << r.in;
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(XutErrNumGet(), r.err) << r.in;
        }
    }
}

TEST(Base64, DecodeRoomAtEachBoundary) {
    const char *texts[] = {"Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "Zm9vYmE="};
    for (const char *t : texts) {
        char probe[16];
        X_INT4 n = 0;
        ASSERT_TRUE(XutBase64Decode(t, probe, sizeof probe, &n));
        // Exactly the decoded bytes. Unlike the encoder, the decoder needs no room for a NUL.
        Block exact(static_cast<std::size_t>(n));
        X_INT4 got = 0;
        EXPECT_EQ(XutBase64Decode(t, exact.data.get(), exact.isize(), &got), TRUE) << t;
        EXPECT_EQ(got, n);
        // For "Zg==" this is a size of zero, as it decodes to a single byte.
        Block shorter(static_cast<std::size_t>(n - 1));
        got = 99;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutBase64Decode(t, shorter.data.get(), shorter.isize(), &got), FALSE) << t;
        // Bytes decoded before the room ran out are not reported: a refusal sets the length to 0.
        EXPECT_EQ(got, 0);
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    }
    X_INT4 n;
    char buf[4];
    EXPECT_EQ(XutBase64Decode(nullptr, buf, 4, &n), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XutBase64Decode("Zg==", buf, 4, nullptr), FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace

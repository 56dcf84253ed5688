// Token reading: every input gives the same tokens from a string, from a stream, and
// from a stream where the input straddles the 512-byte chunk boundary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/foundation/config/lex_helpers.h"
#include "tests/support/tempdir.h"

using plex::test::LexAll;
using plex::test::LexSource;
using plex::test::LexToken;

namespace {

// Compares the tokens read from small inputs with expected kind and text pairs. The table feeds
// two parameterized tests through LexAll, one reading each input from a string and from a stream,
// the other shifting it across a chunk boundary, and Expected completes each list with the end
// token. The separate LexStream tests cover what the table does not: NUL bytes, long tokens,
// repeated reads at the end, a missing input key and a replaced read function.
struct TokenCase {
    const char *name;
    std::string input;
    bool white_space;
    std::vector<LexToken> tokens; // the end-of-input token is added by the test
};

// Kinds are plain numbers, so a renumbered constant shows up as a failure. Some splits are easy to
// misjudge. "1.5.3" becomes 1.5 and .3 because a number takes only one dot, and "1e" stays one
// number without exponent digits. A pattern needs exactly two question marks: with one, the whole
// text is an error token (-43), and with three, the error token ends at the third mark and "d" is
// read afresh as an identifier.
const TokenCase kTokenCases[] = {
    {"Operators", "a+=b;", false, {{0, "a"}, {-4, "+="}, {0, "b"}, {-28, ";"}}},
    {"NotEqual", "a<>b", false, {{0, "a"}, {-13, "<>"}, {0, "b"}}},
    {"TwoCharOperators",
     "++ -- -= *= /= <= >= :=",
     false,
     {{-3, "++"},
      {-6, "--"},
      {-7, "-="},
      {-9, "*="},
      {-11, "/="},
      {-15, "<="},
      {-17, ">="},
      {-18, ":="}}},
    {"SingleOperators",
     "+ - * / = < > :",
     false,
     {{-2, "+"}, {-5, "-"}, {-8, "*"}, {-10, "/"}, {-12, "="}, {-14, "<"}, {-16, ">"}, {-25, ":"}}},
    {"Punctuation",
     "()[]{}.,;!$^@#%&~|\\",
     false,
     {{-19, "("},
      {-20, ")"},
      {-21, "["},
      {-22, "]"},
      {-23, "{"},
      {-24, "}"},
      {-26, "."},
      {-27, ","},
      {-28, ";"},
      {-29, "!"},
      {-30, "$"},
      {-31, "^"},
      {-32, "@"},
      {-33, "#"},
      {-34, "%"},
      {-35, "&"},
      {-36, "~"},
      {-37, "|"},
      {-40, "\\"}}},
    {"Numbers",
     "12 12. 12.5 .5 1e5 1.5E-3 1e",
     false,
     {{-38, "12"},
      {-38, "12."},
      {-38, "12.5"},
      {-38, ".5"},
      {-38, "1e5"},
      {-38, "1.5E-3"},
      {-38, "1e"}}},
    {"NumberTwoDots", "1.5.3", false, {{-38, "1.5"}, {-38, ".3"}}},
    {"NumberThenLetters", "12abc", false, {{-38, "12"}, {0, "abc"}}},
    {"IdentifierThenDotNumber", "x.5", false, {{0, "x"}, {-38, ".5"}}},
    {"IdentifierCharacters", "_a%b9 x_1", false, {{0, "_a%b9"}, {0, "x_1"}}},
    {"Pattern", "a?b?c", false, {{-1, "a?b?c"}}},
    {"PatternOneMark", "a?b", false, {{-43, "a?b"}}},
    {"PatternThreeMarks", "a?b?c?d", false, {{-43, "a?b?c?"}, {0, "d"}}},
    {"StringConstant", "\"a b\" \"q\\\"\\\\\\n\\t\"", false, {{-39, "a b"}, {-39, "q\"\\\n\t"}}},
    {"StringContinuedLine", "\"ab\\\ncd\"", false, {{-39, "abcd"}}},
    {"OtherCharacters",
     "'`\x01\xc3",
     false,
     {{-43, "'"}, {-43, "`"}, {-43, "\x01"}, {-43, "\xc3"}}},
    {"CommentsSkipped",
     "a (* x *) b /* y */ c // z\nd",
     false,
     {{0, "a"}, {0, "b"}, {0, "c"}, {0, "d"}}},
    {"CommentsReturned",
     "a(* x *)/**/// z\n",
     true,
     {{0, "a"}, {-41, "(* x *)"}, {-41, "/**/"}, {-41, "// z\n"}}},
    {"BlockCommentsDoNotNestAcrossForms", "/* a (* b */x", false, {{0, "x"}}},
    {"SlashStarSlashDoesNotClose", "/*/ a */b", false, {{0, "b"}}},
    {"LineCommentAtEnd", "a // x", false, {{0, "a"}}},
    {"WhiteSpaceReturned", "a \t\n b", true, {{0, "a"}, {-41, " \t\n "}, {0, "b"}}},
    {"Empty", "", false, {}},
    {"OnlyBlanks", "  \n\t ", false, {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TokenCase. Without it, failures would show the parameter as raw bytes.
void PrintTo(const TokenCase &c, std::ostream *os) {
    *os << c.name;
}

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

// LexAll records the end token before it stops, so each list needs a final {-42, ""}. The "Empty"
// case, with no tokens in the table, thus expects exactly one.
std::vector<LexToken> Expected(const TokenCase &c) {
    std::vector<LexToken> want = c.tokens;
    want.push_back({-42, ""});
    return want;
}

TEST_P(TokenTable, FromAStringAndAStream) {
    const TokenCase &c = GetParam();
    for (LexSource source : {LexSource::String, LexSource::Stream}) {
        auto got = LexAll(source, c.input, c.white_space);
        EXPECT_FALSE(got.jumped) << got.error;
        EXPECT_EQ(got.tokens, Expected(c)) << (source == LexSource::String ? "string" : "stream");
    }
}

// Blanks in front move the input so that each of its first bytes in turn is the last one
// of the first chunk.
TEST_P(TokenTable, AcrossTheChunkBoundary) {
    const TokenCase &c = GetParam();
    if (c.white_space)
        GTEST_SKIP() << "the padding would show as a white-space token";
    // Offset 511 is the last byte of the first chunk. With "a+=b;" and a padding of 510, "a" lands
    // on 510, "+" on 511 and "=" on 512, so the operator is split between two reads and must still
    // come out as one token. A padding of 512 puts the whole input in the second chunk.
    for (size_t pad = 505; pad <= 512; pad++) {
        auto got = LexAll(LexSource::Stream, std::string(pad, ' ') + c.input);
        EXPECT_FALSE(got.jumped) << got.error;
        EXPECT_EQ(got.tokens, Expected(c)) << "padding " << pad;
    }
}

// The case name becomes part of the test name, so names in the table must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Lex, TokenTable, ::testing::ValuesIn(kTokenCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LexStream, ANulByteIsAnOrdinaryCharacter) {
    // The explicit length keeps the bytes after the NUL, where construction from the bare literal
    // would stop at "ab".
    std::string input("ab\0cd", 5);
    auto got = LexAll(LexSource::Stream, input);
    std::vector<LexToken> want = {{0, "ab"}, {-43, std::string(1, '\0')}, {0, "cd"}, {-42, ""}};
    EXPECT_EQ(got.tokens, want);
    // Nothing after a NUL in the middle of a chunk is lost.
    std::string big = std::string(100, ' ') + std::string(1, '\0') + std::string(300, ' ') + "tail";
    // The 405 bytes fit in one chunk, so "tail" would be lost if the chunk were handled as a C
    // string ending at its first NUL.
    got = LexAll(LexSource::Stream, big);
    ASSERT_EQ(got.tokens.size(), 3u);
    EXPECT_EQ(got.tokens[1], (LexToken{0, "tail"}));
}

TEST(LexStream, AFileHoldingANulByte) {
    plex::test::TempDir dir;
    // The 600 blanks push the NUL to offset 601, past the first 512-byte chunk.
    std::string content = std::string(600, ' ') + std::string("a\0b", 3) + "\n";
    plex::test::WriteFile(dir.file("nul"), content);
    XutLex lex = XutLexCreate(X_LEX_FILE_NAME, dir.file("nul").c_str(), 0);
    ASSERT_NE(lex, nullptr);
    std::vector<LexToken> got;
    while (lex->kind != X_LEX_EOF) {
        // The text is built from token_len because a C string copy of the NUL token would be
        // empty.
        got.push_back({lex->kind, std::string(lex->token, lex->token_len)});
        XutLexAccept(lex, lex->kind);
    }
    XutLexDestroy(lex);
    // Unlike LexAll, the loop above stops before recording the end token, so none is expected.
    std::vector<LexToken> want = {{0, "a"}, {-43, std::string(1, '\0')}, {0, "b"}};
    EXPECT_EQ(got, want);
}

TEST(LexStream, AStringEndsAtItsNul) {
    std::string input("ab\0cd", 5);
    // LexAll hands a string source over as c_str() without a length, so "cd" cannot be reached.
    auto got = LexAll(LexSource::String, input);
    std::vector<LexToken> want = {{0, "ab"}, {-42, ""}};
    EXPECT_EQ(got.tokens, want);
}

TEST(LexStream, LongTokensGrowTheBuffer) {
    std::string text(5000, 'x');
    // The quoted text runs over about ten chunks, and its quotes are not part of the token. The
    // second token has 63 characters, the greatest length an identifier may have.
    auto got = LexAll(LexSource::Stream, "\"" + text + "\" " + text.substr(0, 63));
    ASSERT_FALSE(got.jumped) << got.error;
    EXPECT_EQ(got.tokens[0], (LexToken{-39, text}));
    EXPECT_EQ(got.tokens[1], (LexToken{0, text.substr(0, 63)}));
}

TEST(LexStream, EndOfInputStaysEndOfInput) {
    XutLex lex = XutLexCreate(X_LEX_STRING, "", 0);
    ASSERT_NE(lex, nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(lex->kind, X_LEX_EOF);
        // Accepting the end token must give the end token again, not an error or a read past the
        // input.
        XutLexAccept(lex, X_LEX_EOF);
    }
    EXPECT_EQ(lex->kind, X_LEX_EOF);
    XutLexDestroy(lex);
}

TEST(LexStream, NoInputKeyReadsAsAnEmptyString) {
    XutLex lex = XutLexCreate(0);
    ASSERT_NE(lex, nullptr);
    EXPECT_EQ(lex->kind, X_LEX_EOF);
    XutLexDestroy(lex);
}

TEST(LexStream, ReadFunctionReplacesTheBlockRead) {
    // Static, so that the lambda can count without a capture.
    static int calls;
    calls = 0;
    XutSetFileReadFunc([](X_PTR buffer, X_SIZE size, FILE *stream) -> X_SIZE {
        calls++;
        return std::fread(buffer, 1, size < 3 ? size : 3, stream); // short reads
    });
    auto got = LexAll(LexSource::Stream, "alpha beta");
    // The read function is set without naming a lexer, so it is cleared before the checks to keep
    // later stream tests off the short reads.
    XutSetFileReadFunc(nullptr);
    std::vector<LexToken> want = {{0, "alpha"}, {0, "beta"}, {-42, ""}};
    EXPECT_EQ(got.tokens, want);
    // At three bytes a call, the ten bytes of "alpha beta" take reads of 3, 3, 3 and 1. A short
    // read must therefore not be taken for the end of the stream.
    EXPECT_GE(calls, 4);
}

} // namespace

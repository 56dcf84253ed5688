// The accept functions and the errors they raise.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/foundation/config/lex_helpers.h"
#include "tests/support/capture.h"
#include "tests/support/tempdir.h"

using plex::test::CaptureAndJump;
using plex::test::captured_error;
using plex::test::captured_line;
using plex::test::EnvOverride;
using plex::test::FdCapture;
using plex::test::LexAll;
using plex::test::LexSource;

namespace {

// One accept call on a fresh string lexer; returns what it returned (0 for none).
using Action = int (*)(XutLex);

// After a jump only jumped, error and line are filled in; the other fields keep their defaults and
// say nothing about the lexer.
struct AcceptOutcome {
    bool jumped = false;
    std::string error;
    int line = 0;
    int result = 0;
    double num = 0.0;
    std::string id, str;
    int kind = 0; // the current kind after the call
    std::string token;
};

// setjmp comes before the creation because creating a lexer already reads the first token and can
// raise an error. out is not written between setjmp and the return of action, so its contents are
// still defined after a jump. The jump path does not destroy the lexer, which is gone once an
// error is raised.
AcceptOutcome RunAccept(const std::string &input, Action action, int key = 0) {
    AcceptOutcome out;
    std::jmp_buf jump;
    if (setjmp(jump) != 0) {
        out.jumped = true;
        out.error = captured_error;
        out.line = captured_line;
        return out;
    }
    // The argument list ends at a 0. With key 0 the list ends there; with a flag such as
    // X_LEX_KEEP_CASE the last argument ends it.
    XutLex lex = XutLexCreate(X_LEX_STRING, input.c_str(), X_LEX_ERROR_FUNC, CaptureAndJump,
                              X_LEX_ERROR_ARG, &jump, key, 0);
    out.result = action(lex);
    // The fields are copied now because the lexer is destroyed before the outcome is returned.
    out.num = lex->num_value;
    out.id = lex->id;
    out.str = lex->str_value.text != nullptr ? lex->str_value.text : "";
    out.kind = lex->kind;
    out.token = lex->token;
    XutLexDestroy(lex);
    return out;
}

// The wrappers give the accept functions one signature. Those whose call returns nothing give 0,
// and their value is read from the lexer's fields; Bool and SlotOrAlias pass the returned value
// on.
int SignedInt(XutLex l) {
    XutLexAcceptSignedInt(l);
    return 0;
}
int UnsignedInt(XutLex l) {
    XutLexAcceptUnsignedInt(l);
    return 0;
}
int SignedReal(XutLex l) {
    XutLexAcceptSignedReal(l);
    return 0;
}
int Bool(XutLex l) {
    return XutLexAcceptBool(l);
}
int FileName(XutLex l) {
    XutLexAcceptFileName(l);
    return 0;
}
int Guid(XutLex l) {
    XutLexAcceptGuidStr(l);
    return 0;
}
int Slot(XutLex l) {
    XutLexAcceptSlot(l);
    return 0;
}
int SlotOrAlias(XutLex l) {
    return XutLexAcceptSlotOrAlias(l);
}
int Id(XutLex l) {
    XutLexAcceptId(l);
    return 0;
}
int Pattern(XutLex l) {
    XutLexAcceptPattern(l);
    return 0;
}
// Asks for one fixed kind, so that any other token shows the mismatch text.
int Plus(XutLex l) {
    XutLexAccept(l, X_LEX_PLUS);
    return 0;
}
// With white space returned, as a command reader uses it: the word, then the rest of its
// line, then whatever starts the next line.
int SkipLine(XutLex l) {
    XutLexAcceptId(l);
    XutLexSkipToEoln(l);
    XutLexGobbleWhitespace(l);
    return 0;
}

// ---- errors ----------------------------------------------------------------------------

struct ErrorCase {
    const char *name;
    std::string input;
    Action action; // nullptr: walk every token
    // Compared as a whole, so a final newline counts: some of these texts end with one and others
    // do not.
    std::string error;
    int line;
    int key = 0;
};

// One character more than the longest identifier accepted, which is 63. It has to be defined
// before the table, whose entries are built from it in order of definition.
const std::string kLong64(64, 'x');

// The split literals keep two question marks apart, since together with ">" they would form a
// trigraph. "-2147483649" is reported without its minus because the sign is a token of its own.
// The digit in the GUID errors is a character code: seven digits leave the pair "6-", and 45 is
// the dash, while six digits make whole pairs and fail only on the length of the group.
const ErrorCase kErrorCases[] = {
    {"AdjacentQuestionMarks",
     "a?"
     "?b",
     nullptr,
     "ERROR: Pattern <a?"
     "?> Has Two Adjacent Question Marks\n",
     1},
    {"IdentifierTooLong", kLong64, nullptr,
     "ERROR: utLexIdOrPattern\nIdentifier Too Long\n<" + kLong64 + ">\n", 1},
    {"EofInString", "\"abc", nullptr, "ERROR: Found EOF in string constant abc", 1},
    {"NewlineInString", "\"ab\ncd\"", nullptr, "ERROR: Found newline in string constant ab", 1},
    {"NestedParenComment", "(* a (* b *) c *)", nullptr,
     "ERROR: Start Of Nested Comment\nComment began on line 1, nesting occured on line 1", 1},
    {"NestedSlashComment", "/* a\n/* b */", nullptr,
     "ERROR: Start Of Nested Comment\nComment began on line 1, nesting occured on line 2", 2},
    {"UnterminatedSlashComment", "x\n/* a\n\nb", nullptr,
     "ERROR: No Closing Comment */ Found\nFor Comment Started on Line Number 2\n", 2},
    {"UnterminatedParenComment", "(* a\n", nullptr,
     "ERROR: No Closing Comment *) Found\nFor Comment Started on Line Number 1\n", 1},
    {"KindMismatch", "a", Plus, "ERROR: Expected: +,  Found: <identifier> <a>", 1},
    {"NotABoolean", "maybe", Bool,
     "ERROR: Expected: boolean constant,  Found: <identifier> <maybe>", 1},
    {"SignedIntFraction", "7.5", SignedInt,
     "ERROR: Expected: signed integer,  Found: signed real <7.5>", 1},
    {"SignedIntTooLarge", "3000000000", SignedInt,
     "ERROR: Expected: signed integer,  Found: signed real <3000000000>", 1},
    {"SignedIntTooSmall", "-2147483649", SignedInt,
     "ERROR: Expected: signed integer,  Found: signed real <2147483649>", 1},
    {"SignedIntHuge", "1e999", SignedInt,
     "ERROR: Expected: signed integer,  Found: signed real <1e999>", 1},
    {"UnsignedIntTooLarge", "2147483648", UnsignedInt,
     "ERROR: Expected: unsigned integer,  Found: signed real <2147483648>", 1},
    {"UnsignedIntFraction", "0.5", UnsignedInt,
     "ERROR: Expected: unsigned integer,  Found: signed real <0.5>", 1},
    {"UnsignedIntSign", "-1", UnsignedInt,
     "ERROR: Expected: <unsigned numeric constant>,  Found: - <->", 1},
    {"NoFlexibleString", ",", FileName, "ERROR: Expected: flexible string,  Found: , <,>\n", 1},
    {"GuidSevenDigits", "{0123456-89AB-CDEF-0123-456789ABCDEF}", Guid,
     "ERROR: Bad digit '45' in octet string constant\n", 1},
    {"GuidSixDigits", "{012345-89AB-CDEF-0123-456789ABCDEF}", Guid,
     "ERROR: Malformed GUID string\n", 1},
    {"GuidLastGroupShort", "{01234567-89AB-CDEF-0123-456789ABCD}", Guid,
     "ERROR: Malformed GUID string\n", 1},
    {"GuidBadLetter", "{0123456g-89AB-CDEF-0123-456789ABCDEF}", Guid,
     "ERROR: Bad digit '103' in octet string constant\n", 1},
    {"GuidBlankInside", "{ 01234567-89AB-CDEF-0123-456789ABCDEF}", Guid,
     "ERROR: Expected: <octet string>,  Found: <white space> < >", 1},
    {"GuidBlankBeforeDash", "{01234567 -89AB-CDEF-0123-456789ABCDEF}", Guid,
     "ERROR: Expected: -,  Found: <white space> < >", 1},
    {"SlotNoDots", "abc", Slot, "ERROR: slot name <abc> does not contain any dots", 1},
    {"SlotEndsWithDot", "a.b.", Slot, "ERROR: slot name <a.b.> cannot end with a dot", 1},
    {"SlotStartsWithDot", ".a", Slot, "ERROR: slot name <.a> cannot start with a dot", 1},
    {"SlotEmpty", ",", Slot, "ERROR: Expected: slot name,  Found: , <,>", 1},
    {"AliasEmpty", ";", SlotOrAlias, "ERROR: Expected: slot name,  Found: ; <;>", 1},
    {"SkipParenWithoutStar", "x (y", SkipLine, "ERROR: Unexpected token: (y found.\n", 1,
     X_LEX_RETURN_WHITE_SPACE},
    {"SkipSlashAlone", "x /y", SkipLine, "ERROR: Unexpected token: /y found.\n", 1,
     X_LEX_RETURN_WHITE_SPACE},
    {"SkipUnterminatedComment", "x /* y", SkipLine,
     "ERROR: No Closing Comment */ Found\nFor Comment Started on Line Number 1\n", 1,
     X_LEX_RETURN_WHITE_SPACE},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const ErrorCase &c, std::ostream *os) {
    *os << c.name;
}

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTable, RaisesItsTextAndTheLexerIsGone) {
    const ErrorCase &c = GetParam();
    std::string error;
    int line = 0;
    // Without an action the error comes from reading the tokens, so walking through them is enough
    // to raise it. Otherwise the token is read well and the accept call has to refuse it.
    if (c.action == nullptr) {
        auto got = LexAll(LexSource::String, c.input);
        ASSERT_TRUE(got.jumped);
        error = got.error;
        line = got.line;
    } else {
        auto got = RunAccept(c.input, c.action, c.key);
        ASSERT_TRUE(got.jumped);
        error = got.error;
        line = got.line;
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(line, c.line);
}

// The name becomes part of the test name, so it must be unique in the table and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lex, ErrorTable, ::testing::ValuesIn(kErrorCases),
                         [](const auto &test) { return std::string(test.param.name); });

// An error function that returns: the call gives its failure value, and the lexer (which
// is gone) is never touched again; the sanitizer run catches any touch.
int returned_errors;
// Only counts. By returning it sends control back into the lexer's caller, where a jump would have
// left the call.
void ReturningErrorFunc(XutLex, X_CONST_STR, va_list, X_PTR) {
    returned_errors++;
}

XutLex Returning(const char *input) {
    return XutLexCreate(X_LEX_STRING, input, X_LEX_ERROR_FUNC, ReturningErrorFunc, 0);
}

// The total of 8 is two failed creations and six failed accept calls, each reporting once. A
// failure reported twice or not at all changes it.
TEST(LexErrorReturns, EachCallGivesItsFailureValue) {
    returned_errors = 0;
    EXPECT_EQ(Returning("\"unterminated"), nullptr);
    EXPECT_EQ(Returning("(* open"), nullptr);

    // The word itself is a good token, so the creation succeeds and only the accept call fails.
    // There is no destroy afterwards, as the error already ended the lexer.
    XutLex lex = Returning("maybe");
    ASSERT_NE(lex, nullptr);
    EXPECT_EQ(XutLexAcceptBool(lex), FALSE);

    EXPECT_EQ(XutLexAcceptSlotOrAlias(Returning("a.")), FALSE);
    XutLexAccept(Returning("abc"), X_LEX_NUMBER);

    lex = Returning("- x");
    XutLexAcceptSignedInt(lex); // fails on the number after the sign

    lex = Returning("a \"b"); // fails while reading the token after a
    XutLexAcceptFileName(lex);

    // The text closes after the second group, so the accept call fails partway through the GUID.
    lex = Returning("{01234567-89AB}");
    XutLexAcceptGuidStr(lex);
    EXPECT_EQ(returned_errors, 8);
}

TEST(LexErrorReturns, TheProcessDefaultIsUsedWithoutAnOwnFunction) {
    returned_errors = 0;
    // Set for the process, so it serves lexers created without X_LEX_ERROR_FUNC, as the next one
    // is.
    XutLexSetUserErrorFunc(ReturningErrorFunc);
    EXPECT_EQ(XutLexCreate(X_LEX_STRING, "\"x", 0), nullptr);
    EXPECT_EQ(returned_errors, 1);
    XutLexSetUserErrorFunc(nullptr); // the next creation puts the built-in one back
}

TEST(LexDefaultErrorFunc, EndsTheProcessWithTheLineAndFile) {
    EXPECT_DEATH(
        {
            XutSetFatalErrorFile(stderr);
            setenv("ZB_FATAL_ERROR_ABORT", "1", 1); // no pause before the end
            XutLexCreate(X_LEX_STRING, "\n\"x", 0);
        },
        "Lexer Error at line 2 \\(no file name\\)");
}

TEST(LexDefaultErrorFunc, ReturnsUnderFatalErrorContinue) {
    EnvOverride env("ZB_FATAL_ERROR_CONTINUE", "1");
    FdCapture cap(1);
    XutLex lex = XutLexCreate(X_LEX_STRING, "abc", 0);
    ASSERT_NE(lex, nullptr);
    // Under this setting the call comes back after printing, and the checks below can run. The
    // lexer is not used again.
    XutLexAccept(lex, X_LEX_NUMBER);
    std::string text = cap.Stop();
    EXPECT_NE(text.find("ERROR: Expected: <unsigned numeric constant>,  Found: <identifier> <abc>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Lexer Error at line 1 (no file name)"), std::string::npos) << text;
}

TEST(LexLongjmpErrorFunc, QuietOnePrintsNothing) {
    // Made before setjmp, so it is still valid after the jump and can show that nothing was
    // printed.
    FdCapture cap(1);
    std::jmp_buf jump;
    if (setjmp(jump) == 0) {
        // The open string fails in the creation itself, so control should come back through
        // setjmp. FAIL is reached only if the call returns.
        XutLexCreate(X_LEX_STRING, "\"x", X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                     X_LEX_ERROR_ARG, &jump, 0);
        FAIL() << "no jump";
    }
    EXPECT_EQ(cap.Stop(), "");
}

TEST(LexLongjmpErrorFunc, JumpsWith42AndPrintsTheText) {
    FdCapture cap(1);
    std::jmp_buf jump;
    int value = setjmp(jump);
    if (value == 0) {
        XutLex lex = XutLexCreate(X_LEX_STRING, "a\nb", X_LEX_ERROR_FUNC, XutLexLongjmpErrorFunc,
                                  X_LEX_ERROR_ARG, &jump, 0);
        XutLexAccept(lex, X_LEX_NUMBER);
        FAIL() << "no jump";
    }
    std::string text = cap.Stop();
    EXPECT_EQ(value, 42);
    EXPECT_NE(text.find("ERROR: Expected: <unsigned numeric constant>,  Found: <identifier> <a>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Lexer error in file <NONE> at line 1"), std::string::npos) << text;
}

// ---- accept functions ------------------------------------------------------------------

struct NumberCase {
    std::string input;
    Action action;
    double value;
};

// A sign may stand apart from its digits. Integers may be written as reals as long as the value is
// whole, so "7.0" and "1e3" pass where "7.5" is refused. Both integer forms stop at 2147483647,
// and only the signed one reaches -2147483648.
TEST(LexAcceptNumbers, ValuesAtTheEdges) {
    const NumberCase cases[] = {
        {"- 7", SignedInt, -7},
        {"+5", SignedInt, 5},
        {"2147483647", SignedInt, 2147483647.0},
        {"-2147483648", SignedInt, -2147483648.0},
        {"7.0", SignedInt, 7},
        {"1e3", SignedInt, 1000},
        {"0", UnsignedInt, 0},
        {"2147483647", UnsignedInt, 2147483647.0},
        {"-1.5e3", SignedReal, -1500},
        {".25", SignedReal, 0.25},
        {"1e", SignedReal, 1},
        {"12.", SignedReal, 12},
    };
    for (const auto &c : cases) {
        auto got = RunAccept(c.input, c.action);
        ASSERT_FALSE(got.jumped) << c.input << ": " << got.error;
        EXPECT_EQ(got.num, c.value) << c.input;
        // The whole text must be used up. For "1e" this shows that the e belongs to the number and
        // is not left behind as an identifier.
        EXPECT_EQ(got.kind, X_LEX_EOF) << c.input;
    }
}

TEST(LexAcceptNumbers, DoNotFollowTheLocale) {
    // A locale with a decimal comma must not change how "1.5" reads.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma";
    auto got = RunAccept("1.5", SignedReal);
    // The locale belongs to the process, so it is put back before other tests read or print
    // numbers.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(got.num, 1.5);
}

TEST(LexAcceptBool, TrueFalseInAnyCaseUnlessKeepingCase) {
    EXPECT_EQ(RunAccept("true", Bool).result, TRUE);
    EXPECT_EQ(RunAccept("FALSE", Bool).result, FALSE);
    // FALSE is also what a failed call gives, so the result alone does not prove that the word was
    // accepted.
    EXPECT_FALSE(RunAccept("FALSE", Bool).jumped);
    EXPECT_EQ(RunAccept("TrUe", Bool).result, TRUE);
    // With case kept, only the lower-case words are booleans, and the error shows the word as it
    // was written.
    auto kept = RunAccept("TRUE", Bool, X_LEX_KEEP_CASE);
    EXPECT_TRUE(kept.jumped);
    EXPECT_EQ(kept.error, "ERROR: Expected: boolean constant,  Found: <identifier> <TRUE>");
}

TEST(LexAcceptId, FoldsUnlessKeepingCase) {
    EXPECT_EQ(RunAccept("Abc", Id).id, "abc");
    EXPECT_EQ(RunAccept("Abc", Id, X_LEX_KEEP_CASE).id, "Abc");
    // 63 characters is the longest identifier; kLong64 in the error table covers the next length.
    // A pattern is folded the same way, and a plain identifier passes as a pattern too.
    EXPECT_EQ(RunAccept(std::string(63, 'Q'), Id).id, std::string(63, 'q'));
    EXPECT_EQ(RunAccept("A?B?c", Pattern).id, "a?b?c");
    EXPECT_EQ(RunAccept("plain", Pattern).id, "plain");
    EXPECT_TRUE(RunAccept("12", Id).jumped);
}

struct StringCase {
    std::string input;
    Action action;
    std::string value; // the string value afterwards
    int result;
    // 0 is the kind seen when an identifier follows: after "my file" the current token is file.
    int kind; // the current kind afterwards
};

// An unquoted string ends at a blank, a comma or a semicolon, and that token becomes the current
// one. "$$" gives one dollar sign. A set variable is replaced, looked up by its name as written;
// an unset one stays as text and is folded to lower case like other unquoted text. A dollar sign
// without a name stands for itself.
TEST(LexAcceptFileName, FlexibleStrings) {
    EnvOverride env("LEXTEST_HOME", "/home/u");
    env.set("LEXTEST_UNSET", std::nullopt);
    const StringCase cases[] = {
        {"\"my file\"", FileName, "my file", 0, X_LEX_EOF},
        {"my file", FileName, "my", 0, 0},
        {"  a,b", FileName, "a", 0, X_LEX_COMMA},
        {"a;b", FileName, "a", 0, X_LEX_SEMICOLON},
        {"$$x", FileName, "$x", 0, X_LEX_EOF},
        {"$LEXTEST_HOME/x.cm", FileName, "/home/u/x.cm", 0, X_LEX_EOF},
        {"$LEXTEST_UNSET/y", FileName, "$lextest_unset/y", 0, X_LEX_EOF},
        {"$ x", FileName, "$", 0, 0},
        {"$/x", FileName, "$/x", 0, X_LEX_EOF},
        {"a-b.c*1", FileName, "a-b.c*1", 0, X_LEX_EOF},
    };
    for (const auto &c : cases) {
        auto got = RunAccept(c.input, c.action);
        ASSERT_FALSE(got.jumped) << c.input << ": " << got.error;
        EXPECT_EQ(got.str, c.value) << c.input;
        EXPECT_EQ(got.kind, c.kind) << c.input;
    }
    // With case kept, the name of the unset variable comes back unfolded.
    EXPECT_EQ(RunAccept("$LEXTEST_UNSET", FileName, X_LEX_KEEP_CASE).str, "$LEXTEST_UNSET");
}

TEST(LexAcceptGuidStr, KeepsTheTextAsWritten) {
    // Upper and lower case digits are mixed on purpose, since folding either way would change the
    // text. The blanks around the GUID are skipped and do not become part of the value.
    const std::string guid = "{01234567-89AB-CDEF-0123-456789abcdef}";
    auto got = RunAccept("  " + guid + "  next", Guid);
    ASSERT_FALSE(got.jumped) << got.error;
    EXPECT_EQ(got.str, guid);
    EXPECT_EQ(got.kind, 0);
    EXPECT_EQ(got.token, "next");
}

// Slot names keep their case where identifiers are folded. The result tells the two forms apart:
// TRUE for a name with dots, FALSE for an alias. FALSE is also the failure value, so a jump is
// ruled out first.
TEST(LexAcceptSlot, SlotsAndAliases) {
    const StringCase cases[] = {
        {"a.b.c", Slot, "a.b.c", 0, X_LEX_EOF},
        {" Ab.Cd x", Slot, "Ab.Cd", 0, 0},
        {"abc", SlotOrAlias, "abc", FALSE, X_LEX_EOF},
        {"a.b;", SlotOrAlias, "a.b", TRUE, X_LEX_SEMICOLON},
    };
    for (const auto &c : cases) {
        auto got = RunAccept(c.input, c.action);
        ASSERT_FALSE(got.jumped) << c.input << ": " << got.error;
        EXPECT_EQ(got.str, c.value) << c.input;
        EXPECT_EQ(got.result, c.result) << c.input;
        EXPECT_EQ(got.kind, c.kind) << c.input;
    }
}

// A newline inside a comment does not end the line: in the last input the skip goes on past "line
// *)" to the newline behind the comment.
TEST(LexSkipToEoln, SkipsEachCommentFormToTheNewline) {
    const std::string inputs[] = {
        "cmd   \nnext",
        "cmd (* c *)\nnext",
        "cmd /* c */ \nnext",
        "cmd // c\nnext",
        "cmd (* a *) /* b */ // c\nnext",
        "cmd (* multi\nline *)\nnext",
    };
    for (const auto &input : inputs) {
        auto got = RunAccept(input, SkipLine, X_LEX_RETURN_WHITE_SPACE);
        ASSERT_FALSE(got.jumped) << input << ": " << got.error;
        EXPECT_EQ(got.id, "cmd") << input;
        // Shows that the skip stopped at the newline and did not take the first word of the next
        // line with it.
        EXPECT_EQ(got.token, "next") << input;
    }
}

TEST(LexSkipToEoln, NewlinesAreCountedOnce) {
    XutLex lex =
        XutLexCreate(X_LEX_STRING, "cmd (* a\nb *) // c\nnext", X_LEX_RETURN_WHITE_SPACE, 0);
    XutLexAcceptId(lex);
    XutLexSkipToEoln(lex);
    XutLexGobbleWhitespace(lex);
    EXPECT_EQ(std::string(lex->token), "next");
    // One newline lies inside the comment and one ends the line, so counting from 1 gives 3.
    // Counting the comment's newline again in the skip would give 4.
    EXPECT_EQ(lex->line_num, 3);
    XutLexDestroy(lex);
}

// Six newlines are crossed: after a, inside the comment, after it, inside the string, after the
// string and after the line comment. 1 + 6 = 7 in both kinds of source. The newline in the string
// is allowed because a backslash stands before it.
TEST(LexLines, NewlinesInWhiteSpaceCommentsAndStrings) {
    auto got = LexAll(LexSource::Stream, "a\n(* \n *)\n\"x\\\ny\"\n// c\nb");
    ASSERT_FALSE(got.jumped) << got.error;
    EXPECT_EQ(got.line, 7);
    got = LexAll(LexSource::String, "a\n(* \n *)\n\"x\\\ny\"\n// c\nb");
    EXPECT_EQ(got.line, 7);
}

// Short numbers are converted without from_chars: every value must still be the one it
// gives, on both sides of where the exact conversion stops (19 digits, 2^53, 10^22).
TEST(LexAcceptSignedReal, ValuesAreThoseOfFromChars) {
    // 9007199254740992 is 2^53 and the next text is 2^53 + 1, which no double holds, so it has to
    // be rounded. The last two are the smallest and the largest positive double.
    std::vector<std::string> texts = {"9007199254740992",
                                      "9007199254740993",
                                      "9007199254740991.5",
                                      "1234567890123456789",
                                      "12345678901234567890",
                                      "1e22",
                                      "1e23",
                                      "1.5e-22",
                                      "3e-23",
                                      "0.1",
                                      "0.3",
                                      "123456.789e-5",
                                      "4.9406564584124654e-324",
                                      "1.7976931348623157e308"};
    // The fixed seed brings a failing text back on the next run.
    std::mt19937_64 rng(18);
    for (int i = 0; i < 20000; i++) {
        // A shift by 0 to 63 bits spreads the lengths from one digit to twenty; unshifted values
        // would nearly all be long.
        std::string t = std::to_string(rng() >> (rng() % 64));
        if (rng() % 2 != 0) {
            // The point may land at either end, so forms like ".123" and "123." come up as well.
            std::size_t dot = rng() % (t.size() + 1);
            t.insert(dot, ".");
            if (dot == 0 && t.size() == 1)
                t += "0";
        }
        if (rng() % 2 != 0)
            t += "e" + std::string(rng() % 2 != 0 ? "-" : "") + std::to_string(rng() % 40);
        texts.push_back(t);
    }
    for (const auto &t : texts) {
        double want = 0;
        std::from_chars(t.data(), t.data() + t.size(), want);
        auto got = RunAccept(t, SignedReal);
        ASSERT_FALSE(got.jumped) << t << ": " << got.error;
        // Compares the bits, which leaves no room for a rounding difference in the last place.
        EXPECT_EQ(std::memcmp(&got.num, &want, sizeof want), 0) << t;
        auto negative = RunAccept("-" + t, SignedReal);
        EXPECT_EQ(negative.num, -want) << t;
    }
    // In one text, each number after the first is read ahead with the one before it: the
    // value kept from there must be the same.
    const char *separators[] = {" ", " -", "\n+", "\t", " - "};
    std::string joined;
    std::vector<double> wants;
    // This time the numbers follow each other in one lexer, joined by blanks, line ends and signs,
    // with the sign next to the digits or apart from them.
    for (const auto &t : texts) {
        const char *sep = separators[rng() % (sizeof separators / sizeof *separators)];
        joined += sep;
        joined += t;
        double want = 0;
        std::from_chars(t.data(), t.data() + t.size(), want);
        // A zero after a minus is expected as -0.0, which matters because the bits are compared
        // below.
        wants.push_back(std::strchr(sep, '-') != nullptr ? -want : want);
    }
    XutLex lex = XutLexCreate(X_LEX_STRING, joined.c_str(), 0);
    for (std::size_t i = 0; i < wants.size(); i++) {
        ASSERT_NE(lex->kind, X_LEX_EOF) << i;
        // A sign is a token of its own, and this call expects a number, so it is used only when no
        // sign comes first. Every seventh number is a candidate, so the two readers take turns on
        // the same look-ahead.
        if (i % 7 == 3 && lex->kind == X_LEX_NUMBER)
            XutLexAccept(lex, X_LEX_NUMBER); // the general reader in between
        else
            XutLexAcceptSignedReal(lex);
        EXPECT_EQ(std::memcmp(&lex->num_value, &wants[i], sizeof wants[i]), 0)
            << texts[i] << " at " << i;
    }
    // Nothing may be left over, so each text was read as exactly one number.
    EXPECT_EQ(lex->kind, X_LEX_EOF);
    XutLexDestroy(lex);
}

// What a parser sees after each step of reading signed numbers: the current token, the
// line, the look-ahead and the last value.
struct NumberStep {
    int kind;
    std::string token;
    int line;
    int look;
    // Held as bits so that 0.0 and -0.0 count as different and a failure prints the exact value.
    std::uint64_t num_bits;
    bool operator==(const NumberStep &o) const {
        return kind == o.kind && token == o.token && line == o.line && look == o.look &&
               num_bits == o.num_bits;
    }
};
// Lets a failed ASSERT_EQ print the steps in readable form.
std::ostream &operator<<(std::ostream &os, const NumberStep &s) {
    return os << "(" << s.kind << " <" << s.token << "> line " << s.line << " look " << s.look
              << " bits " << s.num_bits << ")";
}

// jumped, error and line come from LexEnd, so a walk that ends in an error can be compared as well
// as one that reaches the end.
struct NumberWalk : plex::test::LexEnd {
    std::vector<NumberStep> steps;
};

// Accepts signed numbers (as reals or integers) wherever one may start and any other
// token as it is, to the end or the first error.
NumberWalk WalkNumbers(LexSource source, const std::string &input, bool as_int) {
    NumberWalk out;
    // Opened before setjmp and not changed afterwards, so the jump path can still hand it to
    // NoteJump. It is null for a string source.
    FILE *stream = source == LexSource::Stream ? plex::test::StreamOver(input) : nullptr;
    std::jmp_buf jump;
    if (setjmp(jump) != 0) {
        plex::test::NoteJump(out, stream);
        return out;
    }
    XutLex lex = plex::test::OpenLexer(input, stream, &jump);
    for (;;) {
        // The value is recorded at every step, also before the first number and after other
        // tokens, so a reader that sets it too early or leaves it changed is noticed.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &lex->num_value, sizeof bits);
        out.steps.push_back(
            {lex->kind, std::string(lex->token, lex->token_len), lex->line_num, lex->look, bits});
        if (lex->kind == X_LEX_EOF)
            break;
        // A sign counts as the start of a number whatever follows it, so "- x" ends the walk with
        // an error.
        if (lex->kind == X_LEX_NUMBER || lex->kind == X_LEX_MINUS || lex->kind == X_LEX_PLUS) {
            if (as_int)
                XutLexAcceptSignedInt(lex);
            else
                XutLexAcceptSignedReal(lex);
        } else {
            // Asking for the kind that is already there matches, so the walk moves on by one
            // token.
            XutLexAccept(lex, lex->kind);
        }
    }
    plex::test::CloseLexer(out, lex, stream);
    return out;
}

// A string lexer reads signed numbers on a path of its own; a stream lexer takes the
// general one. Both must leave every field, value, line and error text alike.
TEST(LexAcceptSignedReal, StringsReadAsStreamsDo) {
    // The texts aim at the places where two readers could part: signs away from their digits,
    // unfinished exponents, "--" and "-=" right after a number, comments between numbers, values
    // out of range and control characters. The runs of 600 make digits, blanks and newlines much
    // longer than usual.
    std::vector<std::string> inputs = {
        "0 7 -42 2147483647 3.25 -1.5e-3 12. .5 ",
        "- 7",
        "-\n7\n",
        "+5",
        "-.5",
        "1e",
        "1e+ 1e- 1E5",
        "5",
        "-5",
        "5;",
        "5 x",
        "5 /* c */ 6",
        "5 (* c\n *) -6",
        "5 // c\n -6",
        "5--6",
        "5-=6 5+=6 5++6 5+-6 5-+6",
        "- x",
        "-",
        "+",
        "1.5.3",
        "12abc",
        "1e999",
        "-1e999",
        "1e-999",
        "7.5",
        "3000000000",
        "-2147483648",
        "\t5\r\n-6\f\v 7",
        "5\x01",
        "-.",
        "-.x",
        "5 .",
        std::string(600, '9'),
        "-" + std::string(600, '1') + " 2",
        std::string(600, ' ') + "5",
        "5" + std::string(600, ' ') + "6",
        "- " + std::string(600, '\n') + "6",
        "5 " + std::string(600, '2'),
    };
    // The pieces are joined without blanks, so neighbours can grow into other tokens: "1", "e",
    // "-" and "0" become 1e-0, and "-" before "-" becomes "--". Between 0 and 11 pieces are used,
    // so the empty text can occur.
    const char *pieces[] = {"1", "-", "+",  "2.5", ".5",    "1e3",   "e",   " ", "\n", "\t",
                            "x", ";", "--", "-=",  "/*c*/", "//c\n", "12.", ".", "0",  "9e-2"};
    std::mt19937 rng(18);
    for (int i = 0; i < 3000; i++) {
        std::string text;
        for (int n = static_cast<int>(rng() % 12); n > 0; n--)
            text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
        inputs.push_back(text);
    }
    for (const auto &input : inputs) {
        for (bool as_int : {false, true}) {
            NumberWalk string = WalkNumbers(LexSource::String, input, as_int);
            NumberWalk stream = WalkNumbers(LexSource::Stream, input, as_int);
            // Steps are compared first, so a difference is shown at the token where it begins and
            // not only in the final error.
            ASSERT_EQ(string.steps, stream.steps) << "<" << input << "> as_int " << as_int;
            ASSERT_EQ(string.jumped, stream.jumped) << "<" << input << ">";
            ASSERT_EQ(string.error, stream.error) << "<" << input << ">";
            ASSERT_EQ(string.line, stream.line) << "<" << input << ">";
        }
    }
}

} // namespace

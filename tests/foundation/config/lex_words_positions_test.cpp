// Reserved words, kind names, file positions, creation keys and lexers in threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/foundation/config/lex_helpers.h"
#include "tests/support/capture.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

using plex::test::CaptureAndJump;
using plex::test::EnvOverride;
using plex::test::FdCapture;
using plex::test::LexAll;
using plex::test::LexSource;
using plex::test::LexToken;
using plex::test::OutputCapture;
using plex::test::TempDir;
using plex::test::WriteFile;

namespace {

// Exercises the parts of the lexer around plain token reading: reserved words, printable kind
// names, file positions, creation keys, error reports, use from several threads and string
// escapes. Most tests create a lexer, check its fields or the captured output and destroy it,
// while KindName turns a kind into text for the naming checks. Reserved words are added without
// naming a lexer and so outlive the test that adds them. The printing test expects none at its
// start and needs a process where no word has been added.
std::string KindName(int kind) {
    char buf[X_LEX_TOKEN_NAME_SIZE];
    // The conversion to std::string copies the name while buf still exists.
    return XutLexTokenToString(kind, buf);
}

TEST(LexReservedWords, MatchWithoutRegardToCase) {
    ASSERT_TRUE(XutLexAddReservedWord("Color", 5));
    // Matching ignores case, but the token text keeps the spelling of the input. "colour" is a
    // different word and stays an ordinary identifier.
    auto got = LexAll(LexSource::String, "COLOR color colour");
    std::vector<LexToken> want = {{5, "COLOR"}, {5, "color"}, {0, "colour"}, {-42, ""}};
    EXPECT_EQ(got.tokens, want);
    EXPECT_EQ(KindName(5), "color");

    XutLex lex = XutLexCreate(X_LEX_STRING, "CoLoR", 0);
    XutLexAcceptId(lex); // a reserved word counts as an identifier
    // The id is in lower case although the token was written "CoLoR".
    EXPECT_STREQ(lex->id, "color");
    XutLexDestroy(lex);
}

// The rows depend on their order, since "FIRST" is refused with error 6 only because "first" was
// added just before it. Values must be positive, as zero and the negative numbers belong to the
// fixed kinds.
TEST(LexReservedWords, RefusedWords) {
    struct Case {
        const char *word;
        int value;
        int error;
    } cases[] = {
        {"first", 1, 0}, {"FIRST", 2, 6}, {"other", 0, 4}, {"other", -3, 4}, {nullptr, 1, 3},
    };
    for (const auto &c : cases) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutLexAddReservedWord(c.word, c.value), c.error == 0 ? TRUE : FALSE);
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    // A word longer than an identifier may be could never match.
    EXPECT_TRUE(XutLexAddReservedWord(std::string(63, 'w').c_str(), 9));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutLexAddReservedWord(std::string(64, 'w').c_str(), 10));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    // Also shows that the name buffer holds the longest allowed word uncut.
    EXPECT_EQ(KindName(9), std::string(63, 'w'));
}

// Kept outside Collect because a print function of this shape has no argument through which to
// pass a destination.
std::string printed;
// Text beyond 255 characters is cut from the record, while the return value is still the full
// length that vsnprintf reports.
int Collect(X_CONST_STR format, ...) {
    char line[256];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    printed += line;
    return n;
}

TEST(LexReservedWords, Printing) {
    printed.clear();
    EXPECT_FALSE(XutLexPrintReservedWords(Collect)); // none yet
    EXPECT_EQ(printed, "");
    XutLexAddReservedWord("Alpha", 3);
    XutLexAddReservedWord("beta", 4);
    EXPECT_TRUE(XutLexPrintReservedWords(Collect));
    // Words are printed in lower case, so "Alpha" appears as "alpha". Searching for each line
    // separately leaves their order open.
    EXPECT_NE(printed.find("Name alpha, value 3\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Name beta, value 4\n"), std::string::npos) << printed;
}

TEST(LexTokenToString, EveryFixedKind) {
    // The index is the negated kind, so the order matters: names[13] is "<>" because that kind is
    // -13. A new fixed kind needs an entry here and a higher loop limit.
    const char *names[] = {
        "<identifier>",
        "<pattern>",
        "+",
        "++",
        "+=",
        "-",
        "--",
        "-=",
        "*",
        "*=",
        "/",
        "/=",
        "=",
        "<>",
        "<",
        "<=",
        ">",
        ">=",
        ":=",
        "(",
        ")",
        "[",
        "]",
        "{",
        "}",
        ":",
        ".",
        ",",
        ";",
        "!",
        "$",
        "^",
        "@",
        "#",
        "%",
        "&",
        "~",
        "|",
        "<unsigned numeric constant>",
        "<string constant>",
        "\\",
        "<white space>",
        "<end of file>",
        "<error>",
        "<octet string>",
    };
    for (int i = 0; i <= 44; i++)
        EXPECT_EQ(KindName(-i), names[i]) << -i;
}

TEST(LexTokenToString, UnknownKindsAreNamed) {
    EXPECT_EQ(KindName(7), "<UNKNOWN TOKEN 7>");
    EXPECT_EQ(KindName(-45), "<UNKNOWN TOKEN -45>");
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int. It
    // also gives the longest number the name buffer must hold.
    EXPECT_EQ(KindName(-2147483647 - 1), "<UNKNOWN TOKEN -2147483648>");
}

TEST(LexTokenToString, UnknownKindsWarn) {
    OutputCapture out;
    KindName(7);
    EXPECT_NE(out.text().find("Unknown token kind 7"), std::string::npos) << out.text();
}

// ---- positions and lines ---------------------------------------------------------------

TEST(LexPosition, OffsetOfTheLookAheadAcrossChunks) {
    TempDir dir;
    std::string content;
    // Gives about 3000 bytes, enough for six 512-byte chunks, with one newline or two blanks
    // between words so that the gaps vary.
    for (int i = 0; content.size() < 3000; i++)
        content += "w" + std::to_string(i) + (i % 7 == 0 ? "\n" : "  ");
    WriteFile(dir.file("words"), content);
    FILE *f = std::fopen(dir.file("words").c_str(), "rb");
    XutLex lex = XutLexCreate(X_LEX_FILE, f, 0);
    size_t from = 0;
    int checked = 0;
    while (lex->kind != X_LEX_EOF) {
        // Searching from the end of the previous word finds the current one and not an earlier
        // match.
        size_t at = content.find(lex->token, from);
        ASSERT_NE(at, std::string::npos);
        from = at + std::strlen(lex->token);
        // The position is the end of the current token, not how far the stream has been read
        // ahead. In "w0\nw1", it is 2 at w0 and 5 at w1.
        ASSERT_EQ(XutLexGetCurrentPositionInFile(lex), static_cast<X_INT8>(from)) << lex->token;
        checked++;
        XutLexAcceptId(lex);
    }
    EXPECT_EQ(XutLexGetCurrentPositionInFile(lex), static_cast<X_INT8>(content.size()));
    EXPECT_GT(checked, 400);
    XutLexDestroy(lex);
    // A lexer does not close a stream handed to it, so the caller does this after destroying the
    // lexer.
    std::fclose(f);
}

TEST(LexPosition, NoFileGivesMinusOneAndWarns) {
    OutputCapture out;
    XutLex lex = XutLexCreate(X_LEX_STRING, "abc", 0);
    // A string input has no file, so the result is -1 and the warning shows <NONE> where a file
    // name would stand.
    EXPECT_EQ(XutLexGetCurrentPositionInFile(lex), -1);
    EXPECT_NE(out.text().find("position in the lexer's input <NONE> is not known"),
              std::string::npos)
        << out.text();
    XutLexDestroy(lex);
}

// ---- files and creation keys -----------------------------------------------------------

TEST(LexFile, ReadsAFileByNameAndNamesItInErrors) {
    TempDir dir;
    WriteFile(dir.file("cmds.cm"), "setopt x 1\n\"open");
    std::string name = dir.file("cmds.cm");
    // The lambda is called at once, and its frame holds the jump buffer for as long as the lexer
    // can raise an error. The path after the jump must not destroy the lexer, because
    // CaptureAndJump has already done so. The name is declared outside, so the jump skips no
    // destructor.
    auto got = [&] {
        std::jmp_buf jump;
        if (setjmp(jump) != 0)
            return std::string(plex::test::captured_error);
        XutLex lex = XutLexCreate(X_LEX_FILE_NAME, name.c_str(), X_LEX_ERROR_FUNC, CaptureAndJump,
                                  X_LEX_ERROR_ARG, &jump, 0);
        EXPECT_EQ(std::string(lex->file_name), name);
        while (lex->kind != X_LEX_EOF)
            XutLexAccept(lex, lex->kind);
        XutLexDestroy(lex);
        return std::string("no error");
    }();
    EXPECT_EQ(got, "ERROR: Found EOF in string constant open");
    EXPECT_EQ(plex::test::captured_line, 2);
}

TEST(LexFile, TheDefaultErrorFunctionNamesTheFile) {
    TempDir dir;
    WriteFile(dir.file("bad"), "(* never closed");
    std::string name = dir.file("bad");
    // The statement runs in a child process, so its environment and fatal error settings do not
    // reach later tests. Creation alone is enough to fail, because it already reads the first
    // token and meets the unclosed comment.
    EXPECT_DEATH(
        {
            XutSetFatalErrorFile(stderr);
            setenv("ZB_FATAL_ERROR_ABORT", "1", 1);
            XutLexCreate(X_LEX_FILE_NAME, name.c_str(), 0);
        },
        "Lexer Error at line 1 of file .*/bad");
}

TEST(LexFile, AFileThatCannotBeOpenedIsFatal) {
    EXPECT_DEATH(
        {
            XutSetFatalErrorFile(stderr);
            setenv("ZB_FATAL_ERROR_ABORT", "1", 1);
            XutLexCreate(X_LEX_FILE_NAME, "/nonexistent/dir/file", 0);
        },
        "XutLexCreate: cannot open file </nonexistent/dir/file> for reading.");
    // The same failure is repeated in this process with the continue setting, where creation must
    // return null instead of ending the program.
    EnvOverride env("ZB_FATAL_ERROR_CONTINUE", "1");
    FdCapture cap(1);
    XutErrNumSet(X_ERR_NONE);
    XutLex lex = XutLexCreate(X_LEX_FILE_NAME, "/nonexistent/dir/file", 0);
    // Read before the capture is stopped, so that nothing done there can alter the error number.
    int error = XutErrNumGet();
    std::string report = cap.Stop();
    EXPECT_EQ(lex, nullptr);
    EXPECT_EQ(error, 1);
    EXPECT_NE(report.find("cannot open file </nonexistent/dir/file>"), std::string::npos);
}

// The inputs here hold no syntax errors, so this only supplies a value for the error function key.
void Nop(XutLex, X_CONST_STR, va_list, X_PTR) {}

TEST(LexCreate, DuplicateAndUnknownKeysWarnAndTheRightInputWins) {
    TempDir dir;
    WriteFile(dir.file("a"), "from_a");
    WriteFile(dir.file("b"), "from_b");
    std::string a = dir.file("a"), b = dir.file("b");
    FILE *s1 = std::fopen(a.c_str(), "rb");
    FILE *s2 = std::fopen(b.c_str(), "rb");
    int arg1 = 0, arg2 = 0;
    struct Case {
        const char *name;
        std::vector<std::string> warnings;
        const char *first_token;
        XutLex lex;
    };
    OutputCapture out;
    std::vector<Case> cases;
    // The XutLexCreate call in the argument list finishes before this body starts, so its warnings
    // are already in the captured output. Clearing that output afterwards keeps one case's
    // warnings from satisfying the next.
    auto run = [&](const char *name, std::vector<std::string> warnings, const char *first,
                   XutLex lex) {
        cases.push_back({name, std::move(warnings), first, lex});
        std::string text = out.text();
        out.clear();
        for (const auto &w : cases.back().warnings) {
            EXPECT_NE(text.find(w), std::string::npos) << name << ": " << text;
        }
        // Inside a lambda, a failed ASSERT leaves only the lambda, so the remaining cases still
        // run.
        ASSERT_NE(lex, nullptr);
        EXPECT_STREQ(lex->token, first) << name;
        XutLexDestroy(lex);
    };
    run("FileNameTwice",
        {"already reads the file " + a, "the file " + b + " given after it is ignored"}, "from_a",
        XutLexCreate(X_LEX_FILE_NAME, a.c_str(), X_LEX_FILE_NAME, b.c_str(), 0));
    run("StreamTwice", {"the second stream is ignored"}, "from_a",
        XutLexCreate(X_LEX_FILE, s1, X_LEX_FILE, s2, 0));
    // The previous lexer has read this stream, so it must go back to the start for "from_a" to be
    // found again.
    std::rewind(s1);
    run("StringAfterStream", {"the string given after it is ignored"}, "from_a",
        XutLexCreate(X_LEX_FILE, s1, X_LEX_STRING, "str", 0));
    // Repeated strings follow the opposite rule to files and streams: the last one given wins.
    run("StringTwice", {"the later string replaces it"}, "second",
        XutLexCreate(X_LEX_STRING, "first", X_LEX_STRING, "second", 0));
    run("ErrorFuncTwice", {"error function is given twice"}, "x",
        XutLexCreate(X_LEX_STRING, "x", X_LEX_ERROR_FUNC, Nop, X_LEX_ERROR_FUNC, Nop, 0));
    run("ErrorArgTwice", {"error argument is given twice"}, "x",
        XutLexCreate(X_LEX_STRING, "x", X_LEX_ERROR_ARG, &arg1, X_LEX_ERROR_ARG, &arg2, 0));
    // An unknown key is skipped alone, without taking a value. X_LEX_STRING right after 99 is
    // therefore still read as a key, and "x" as its value.
    run("UnknownKey", {"Unknown lexer creation key 99 ignored"}, "x",
        XutLexCreate(99, X_LEX_STRING, "x", 0));
    std::fclose(s1);
    std::fclose(s2);
}

// ---- threads ---------------------------------------------------------------------------

TEST(LexThreads, TwoLexersOnTheirOwnFiles) {
    XutInitThreads();
    TempDir dir;
    std::string texts[2];
    for (int t = 0; t < 2; t++) {
        for (int i = 0; i < 2000; i++)
            texts[t] += "t" + std::to_string(t) + "_" + std::to_string(i) + " ";
        WriteFile(dir.file("f" + std::to_string(t)), texts[t]);
    }
    // Each thread writes only to its own element and the main thread reads after both joins, so no
    // lock is needed.
    std::vector<std::string> got[2];
    std::thread threads[2];
    // The index is captured by value because the loop changes it while threads are running. The
    // rest is captured by reference and outlives the threads, which are joined below.
    for (int t = 0; t < 2; t++)
        threads[t] = std::thread([&, t] {
            std::string name = dir.file("f" + std::to_string(t));
            XutLex lex = XutLexCreate(X_LEX_FILE_NAME, name.c_str(), 0);
            while (lex->kind != X_LEX_EOF) {
                got[t].push_back(lex->token);
                XutLexAcceptId(lex);
            }
            XutLexDestroy(lex);
        });
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 2; t++) {
        // Stops the test on a short list, before index 1999 is used.
        ASSERT_EQ(got[t].size(), 2000u);
        EXPECT_EQ(got[t][1999], "t" + std::to_string(t) + "_1999");
    }
}

// Both setjmp and the lexer calls are in this function because a jump must stay within one thread
// and reach a frame that is still active.
void FailInsideFileName() {
    std::jmp_buf jump;
    if (setjmp(jump) != 0)
        return;
    // The name begins as abc$x, and the quote after it opens a string that never ends. The error
    // thus arises in the middle of XutLexAcceptFileName, not while the lexer is being created.
    XutLex lex = XutLexCreate(X_LEX_STRING, "abc$x\"unterminated", X_LEX_ERROR_FUNC,
                              XutLexQuietLongjmpErrorFunc, X_LEX_ERROR_ARG, &jump, 0);
    XutLexAcceptFileName(lex);
}

TEST(LexThreads, AnErrorInsideAFileNameLeavesOutputWorking) {
    XutInitThreads();
    std::thread failing(FailInsideFileName);
    failing.join();
    OutputCapture out;
    // Printing happens in a different thread, after the failing one has ended. Anything that
    // thread still held after its jump would block or lose this output.
    std::thread printer([] { XutOut("still printing\n"); });
    printer.join();
    EXPECT_EQ(out.text(), "still printing\n");
}

} // namespace

namespace {

TEST(LexStringConst, AnUnknownEscapeKeepsBothCharactersAndWarns) {
    OutputCapture out;
    auto got = LexAll(LexSource::String, "\n\"a\\qb\"");
    ASSERT_EQ(got.tokens.size(), 2u);
    EXPECT_EQ(got.tokens[0], (LexToken{-39, "a\\qb"}));
    EXPECT_NE(out.text().find("Unknown escape before 'q' in a string constant at line 2"),
              std::string::npos)
        << out.text();
}

} // namespace

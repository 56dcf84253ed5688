// The command language: what a command string runs and prints, aliases, control strings,
// feedback, lexer errors inside commands, quitting and command files.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/output.h"
#include "tests/support/tempdir.h"

namespace {

using plex::test::OutputCapture;

// The catalog message numbers a text holds, in order, as "5038 5065".
std::string Numbers(const std::string &text) {
    std::string out;
    // The search restarts one character past each hit, so several numbers on one line are all
    // found.
    for (size_t at = text.find("VES-VT-"); at != std::string::npos;
         at = text.find("VES-VT-", at + 1)) {
        if (!out.empty())
            out += ' ';
        // The prefix is 7 characters long, so the number is read from the five characters after
        // it. std::stoi drops leading zeros and stops at the first character that is not a digit,
        // but throws when no digit follows the prefix.
        out += std::to_string(std::stoi(text.substr(at + 7, 5)));
    }
    return out;
}

// Output without catalog lines.
std::string Plain(const std::string &text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The newline stays with its line, so the kept lines join up again exactly as printed. The
        // rest of the text is taken when no newline follows, and the loop then ends below.
        std::string line = text.substr(start, end == std::string::npos ? end : end - start + 1);
        if (line.find("VES-VT-") == std::string::npos)
            out += line;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// Sets ZBHOME before the first option lookup of each test. There is no TearDown that destroys
// options or aliases, so what one test creates can still be there for a later one in the same
// process; new tests should pick names of their own.
class Commands : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("ZBHOME", std::string(PLEXCORE66_SOURCE_DIR) + "/zbhome");
        XutOptionLookup("prompt"); // builds the table with the catalog in reach
    }
    plex::test::EnvOverride env_;
};

// Tells apart errors that end the string from those that only fail their command. After the
// unknown command "nosuch 5" (5065) or an alias that loops (5064) the following echo does not run,
// while after setopt on an unknown option (5038) it does. A quoted argument of an alias stays one
// token, so the semicolon in "a; echo injected" starts no new command.
TEST_F(Commands, WhatAStringRunsAndReports) {
    struct Case {
        const char *command;
        const char *printed;
        const char *messages;
    } cases[] = {
        {"echo a   b \"c d\"", "a b c d\n", ""},
        {";;echo one;", "one\n", ""},
        {"echo x /* note */ y", "x y\n", ""},
        {"nosuch 5; echo hi", "", "5065"},
        {"setopt t_nosuch 5; echo hi", "hi\n", "5038"},
        {"alias t_loop t_loop x; t_loop; echo never", "", "5064"},
        {"unalias t_none; echo after", "after\n", "5056"},
        {"quit now; echo still", "still\n", "5037"},
        {"alias pwd", "sh cd\n", ""},
        {"alias t_say echo; t_say \"a; echo injected\"", "a; echo injected\n", ""},
        {"alias t_two echo first; t_two second; echo third", "first second\nthird\n", ""},
        {"unsetopt real_number_format", "", "5058"},
        {"unsetopt t_nosuch", "", "5057"},
        {"createopt t_y foo", "", "5186"},
        {"stats 1; echo after", "after\n", "5081"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // A capture for each case keeps the output of earlier commands out of the comparison.
        OutputCapture out;
        XutCommandParseStr(c.command);
        EXPECT_EQ(Plain(out.text()), c.printed);
        EXPECT_EQ(Numbers(out.text()), c.messages);
    }
    // The createopt with the type "foo" above was refused with 5186 and must not have left an
    // option behind.
    EXPECT_EQ(XutOptionLookup("t_y"), nullptr);
}

// The rows run in order and build on one another. For example t_c starts as "red", the first value
// listed, "GREEN" then selects "green" whatever its case, and the refused "blue" leaves "green" in
// place.
TEST_F(Commands, ValueSyntaxOfEachType) {
    struct Case {
        const char *command;
        const char *option;
        const char *text;
    } cases[] = {
        {"createopt t_b boolean TRUE", "t_b", "TRUE"},
        {"setopt t_b false", "t_b", "FALSE"},
        {"createopt t_c enum red, green", "t_c", "red"},
        {"setopt t_c GREEN", "t_c", "green"},
        {"setopt t_c blue", "t_c", "green"},
        {"createopt t_n numeric - 2.5", "t_n", "-2.5"},
        {"createopt t_s string /tmp/x.log", "t_s", "\"/tmp/x.log\""},
        {"setopt t_s \"two words\"", "t_s", "\"two words\""},
        {"createopt t_el enum_list A, b", "t_el", "a, b"},
        {"createopt t_sl str_list \"x y\", z", "t_sl", "\"x y\", \"z\""},
        {"createopt t_p protect numeric 5", "t_p", "5"},
        {"createopt t_u string; setopt t_u unknown", "t_u", "UNKNOWN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        XutCommandParseStr(c.command);
        XutOption o = XutOptionLookup(c.option);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(std::string(XutOptionValToStr(o)), c.text);
    }
    X_INT4 flag = 0;
    XutOptionGetProtected(XutOptionLookup("t_p"), &flag);
    EXPECT_EQ(flag, 1);
    // The enum option was created without any keyword and still counts as required.
    XutOptionGetRequired(XutOptionLookup("t_c"), &flag);
    EXPECT_EQ(flag, 1);
}

// A lexer error inside setopt or createopt: the message, the rest dropped, nothing left
// behind (and nothing leaked: the asan preset runs this too).
TEST_F(Commands, LexerErrorsInsideCommands) {
    // The option has to exist, so that "setopt t_bool 7" fails on its value and not on an unknown
    // name (5038).
    XutOptionCreate("t_bool", X_OPTION_BOOLEAN);
    struct Case {
        const char *command;
        const char *messages;
        const char *gone; // an option that must not exist afterwards
    } cases[] = {
        {"setopt t_bool 7; echo dropped", "5062 5063", nullptr},
        {"createopt t_x numeric abc; echo dropped", "5062 5063", "t_x"},
        {"createopt t_l str_list a, ; echo dropped", "5062 5063", "t_l"},
        {"createopt t_e enum_list a, 7", "5062 5063", "t_e"},
        {"echo \"open", "5060", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        OutputCapture out;
        XutCommandParseStr(c.command);
        std::string nums = Numbers(out.text());
        // Only the start of the list is compared, so further messages may follow the expected
        // ones.
        EXPECT_EQ(nums.substr(0, std::string(c.messages).size()), c.messages) << out.text();
        // The whole output is searched, catalog lines included, so the dropped command may not
        // show up in a message either.
        EXPECT_EQ(out.text().find("dropped"), std::string::npos);
        if (c.gone != nullptr) {
            EXPECT_EQ(XutOptionLookup(c.gone), nullptr);
        }
    }
    // The name is free again.
    XutCommandParseStr("createopt t_x numeric 3");
    ASSERT_NE(XutOptionLookup("t_x"), nullptr);
}

// The failing "t_set 7" leaves the expansion through the lexer's error path. If the alias stayed
// marked as being expanded, the next t_set would look like a loop, as t_loop does above, and the
// option would never become TRUE.
TEST_F(Commands, AliasMarkIsClearedAfterAnErrorInsideTheExpansion) {
    XutOptionCreate("t_flag", X_OPTION_BOOLEAN);
    XutCommandParseStr("alias t_set setopt t_flag");
    XutCommandParseStr("t_set 7");
    XutCommandParseStr("t_set true");
    X_INT4 v = 0;
    ASSERT_TRUE(XutOptionGetBool(XutOptionLookup("t_flag"), &v));
    EXPECT_EQ(v, 1);
}

TEST_F(Commands, ControlStrings) {
    XutOption list = XutOptionLookup("enable_control_msgs");
    struct Case {
        const char *allowed; // NULL: unknown
        const char *command;
        const char *printed;
        const char *messages;
    } cases[] = {
        {"echo,quit", "echo ok", "ok\n", ""},
        {"echo,quit", "setopt prompt x", "", "5067"},
        {"_all", "setopt prompt x; echo ran", "ran\n", ""},
        {nullptr, "echo ok", "", "5066"},
        {"echo,t_alias", "alias t_alias setopt prompt; t_alias y", "", "5067"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        if (c.allowed == nullptr) {
            XutOptionSetUnknown(list);
        } else {
            // The list is set through the ordinary parse call, which it does not restrict: this
            // setopt still works after a case that allowed only echo and quit.
            std::string cmd = std::string("setopt enable_control_msgs ") + c.allowed;
            XutCommandParseStr(cmd.c_str());
        }
        OutputCapture out;
        // The second argument, 1, makes this a control string, so the commands in it are checked
        // against the list.
        XutCommandParseStrInternal(c.command, 1);
        EXPECT_EQ(Plain(out.text()), c.printed);
        EXPECT_EQ(Numbers(out.text()), c.messages);
    }
}

TEST_F(Commands, FeedbackByModeAndTypedInput) {
    struct Case {
        const char *mode;
        bool typed;
        bool shown;
    } cases[] = {{"never", true, false},      {"never", false, false},
                 {"interactive", true, true}, {"interactive", false, false},
                 {"always", true, true},      {"always", false, true}};
    XutOptionCreate("t_fb", X_OPTION_BOOLEAN);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.typed ? " typed" : ""));
        std::string set = std::string("setopt command_feedback ") + c.mode;
        // Runs before the capture starts, so any feedback on this setopt itself stays out of the
        // compared text.
        XutCommandParseStr(set.c_str());
        OutputCapture out;
        if (c.typed)
            XutCommandParseTypedStr("setopt t_fb true");
        else
            XutCommandParseStr("setopt t_fb true");
        EXPECT_EQ(out.text() == "Option t_fb set to TRUE.\n", c.shown) << out.text();
    }
}

TEST_F(Commands, TypedInputOfOneThreadGivesNoFeedbackToAnother) {
    ASSERT_TRUE(XutInitThreads());
    XutOptionCreate("t_other", X_OPTION_BOOLEAN);
    XutCommandParseStr("setopt command_feedback interactive");
    OutputCapture out;
    std::thread typed([] { XutCommandParseTypedStr("echo typed"); });
    // Joining before the second thread starts fixes the order: a typed mark left in shared state
    // would make the second thread print "Option t_other set to TRUE."
    typed.join();
    std::thread plain([] { XutCommandParseStr("setopt t_other true"); });
    plain.join();
    EXPECT_EQ(out.text(), "typed\n");
    EXPECT_EQ(XutGetLibTsdValue()->typed_input, 0);
}

// A file sourced from typed input is not typed: its commands give no feedback, and the
// typed line goes on with feedback after it.
TEST_F(Commands, SourcedFileIsNotTypedAndTheTypedLineGoesOn) {
    plex::test::TempDir dir;
    std::string file = dir.file("inner.cm");
    plex::test::WriteFile(file, "setopt t_src 1\n");
    XutOptionCreate("t_src", X_OPTION_NUMERIC);
    XutCommandParseStr("setopt command_feedback interactive");
    OutputCapture out;
    std::string line = "source " + file + "; setopt t_src 2";
    XutCommandParseTypedStr(line.c_str());
    // The file sets t_src to 1 without a word. Only the setopt after the source command reports,
    // which shows that the typed state came back once the file was done.
    EXPECT_EQ(out.text(),
              "Executing source command with file " + file + "\nOption t_src set to 2.\n");
    EXPECT_EQ(XutGetLibTsdValue()->typed_input, 0);
}

// This callback and the handlers below write to stderr because that is the stream the exit tests
// match.
void QuitCb(X_PTR, X_PTR, X_PTR) {
    std::fprintf(stderr, "quit callback\n");
}
void FirstHandler() {
    std::fprintf(stderr, "first handler\n");
}
void SecondHandler() {
    std::fprintf(stderr, "second handler\n");
}

TEST_F(Commands, ExitRunsQuitCallbacksAndExitHandlers) {
    for (const char *command : {"exit", "quit force"}) {
        SCOPED_TRACE(command);
        // The statement runs in a child process, so the exit and the registered callbacks do not
        // touch the test program. Status 5 would mean that the command returned. The pattern wants
        // the quit callback first, then the exit handlers in reverse order of registration, with
        // any output in between.
        EXPECT_EXIT(
            {
                XutQuitCbCreate(QuitCb, nullptr);
                XutAtExit(FirstHandler);
                XutAtExit(SecondHandler);
                XutCommandParseStr(command);
                std::exit(5);
            },
            ::testing::ExitedWithCode(0),
            "quit callback\n(.|\n)*second handler\n(.|\n)*first handler\n");
    }
}

TEST_F(Commands, AbortEndsWithStatusTwoOrSigabrt) {
    // The empty pattern "^$" requires that nothing reached stderr, so the exit handler must not
    // have run.
    EXPECT_EXIT(
        {
            XutAtExit([] { std::fprintf(stderr, "handler ran\n"); });
            XutCommandParseStr("_abort");
        },
        ::testing::ExitedWithCode(2), "^$");
    // The variable is set inside the child only. EXPECT_DEATH accepts any nonzero exit status as
    // well as a signal.
    EXPECT_DEATH(
        {
            setenv("ZB_ABORT_NATIVE", "1", 1);
            XutCommandParseStr("_abort");
        },
        "");
}

TEST_F(Commands, QuitAtTheEndOfInputGoesOn) {
    // Reading /dev/null gives end of input at once, so a plain quit gets no answer and returns.
    // Status 7 proves that control came back here.
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);
            XutCommandParseStr("quit; echo on");
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST_F(Commands, TableLookupAndCreate) {
    EXPECT_NE(XutCommandLookup("setopt"), nullptr);
    EXPECT_EQ(XutCommandCreate("setopt", [](XutLex) {}), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // Static because the handler is a lambda without captures and can only reach a counter that
    // needs none.
    static int ran = 0;
    XutCommand mine = XutCommandCreate("t_mine", [](XutLex lex) {
        ++ran;
        XutLexAcceptSignedInt(lex);
    });
    ASSERT_NE(mine, nullptr);
    // The handler takes one integer. "t_mine 4" uses up its tokens, "t_mine 5 6" leaves the 6, and
    // "t_mine 7" is therefore not run.
    XutCommandParseStr("t_mine 4; t_mine 5 6; t_mine 7");
    EXPECT_EQ(ran, 2); // a handler that leaves tokens ends the parse silently
    EXPECT_TRUE(XutCommandDestroy(mine));
    EXPECT_EQ(XutCommandLookup("t_mine"), nullptr);
    EXPECT_EQ(XutCommandLookup(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST_F(Commands, CommandFileRunsEveryLine) {
    plex::test::TempDir dir;
    std::string path = dir.file("f.cm");
    // Past 4095 characters the line is still one line: one command.
    std::string words;
    // 1363 times 3 characters is 4089; with "echo " before and one space after, that makes 4095.
    // The second "echo b" thus begins just past that length and would print a line "b" of its own
    // if the line were split there.
    for (int i = 0; i < 1363; ++i)
        words += "ab ";
    std::string longline = "echo " + words + " " + "echo b";
    // The first line ends in a carriage return that must not reach the output. Unlike in a single
    // string, the unknown command does not keep the following lines from running.
    plex::test::WriteFile(path, "echo one\r\nnosuch\necho two\n" + longline + "\n");
    OutputCapture out;
    EXPECT_TRUE(XutCommandParseFile(path.c_str()));
    // echo joins its words with single spaces, so the trailing space goes before the expected text
    // is built.
    words.pop_back();
    EXPECT_EQ(Plain(out.text()), "one\ntwo\n" + words + " echo b\n");
    EXPECT_FALSE(XutCommandParseFile(dir.file("none.cm").c_str()));
    // 5065 comes from "nosuch" in the file, 5069 from the file that does not exist; both fall into
    // the same capture.
    EXPECT_EQ(Numbers(out.text()), "5065 5069");
}

} // namespace

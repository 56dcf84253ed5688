// Token callbacks of type -104: when they run, and how the two lists merge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/foundation/config/lex_helpers.h"

namespace {

// Checks when token callbacks run and in what order the global ones and a lexer's own are called.
// Record, installed as the callback, appends one entry per call to the Seen that the lexer carries
// as its error argument, and Walk accepts tokens until the end of input to trigger those calls.
// The tests then compare the recorded list with the expected one. The first test needs a process
// in which callback type -104 has not been created yet.
struct Seen {
    std::vector<std::string> calls; // "<tag>:<kind>:<text>"
};

// The lexer must have been created with X_LEX_ERROR_ARG pointing to a Seen, because error_arg is
// cast and dereferenced unchecked. The argument must be a C string, the tag.
void Record(X_PTR object, X_PTR call_data, X_PTR argument) {
    auto *lex = static_cast<XutLex>(object);
    auto *data = static_cast<XutLexTokenCbData *>(call_data);
    auto *tag = static_cast<const char *>(argument);
    EXPECT_EQ(data->lex, lex);
    EXPECT_NE(data->cb, nullptr);
    static_cast<Seen *>(lex->error_arg)
        ->calls.push_back(std::string(tag) + ":" + std::to_string(lex->kind) + ":" + lex->token);
}

// Walks every token; the error argument carries the record of calls.
void Walk(XutLex lex) {
    while (lex->kind != X_LEX_EOF)
        XutLexAccept(lex, lex->kind);
}

TEST(LexTokenCb, NothingIsCalledBeforeTheTypeExists) {
    Seen seen;
    XutLex lex = XutLexCreate(X_LEX_STRING, "a b", X_LEX_ERROR_ARG, &seen, 0);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutLexTokenCbLookup(lex, Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(XutCbTypeNumLookup(-104), nullptr);
    Walk(lex);
    XutLexDestroy(lex);
    EXPECT_TRUE(seen.calls.empty());
}

TEST(LexTokenCb, WhiteSpaceIsSeenTwiceWhenItIsReturned) {
    struct Case {
        bool white_space;
        // A returned blank or comment is reported twice, once when read and once when accepted. A
        // skipped one is reported only when read. The end of input is absent because Walk stops
        // before accepting it.
        std::vector<std::string> calls;
    } cases[] = {
        {false, {"own:0:a", "own:-41: ", "own:-41:(* c *)", "own:0:b"}},
        {true,
         {"own:0:a", "own:-41: ", "own:-41: ", "own:-41:(* c *)", "own:-41:(* c *)", "own:0:b"}},
    };
    for (const auto &c : cases) {
        Seen seen;
        XutLex lex = c.white_space
                         ? XutLexCreate(X_LEX_STRING, "a (* c *)b", X_LEX_ERROR_ARG, &seen,
                                        X_LEX_RETURN_WHITE_SPACE, 0)
                         : XutLexCreate(X_LEX_STRING, "a (* c *)b", X_LEX_ERROR_ARG, &seen, 0);
        // The lexer already holds "a" here, yet "own:0:a" is expected, since an ordinary token is
        // reported when it is accepted.
        ASSERT_NE(XutLexTokenCbCreate(lex, Record, const_cast<char *>("own")), nullptr);
        EXPECT_EQ(XutLexTokenCbLookup(lex, Record, const_cast<char *>("own")) != nullptr, true);
        Walk(lex);
        XutLexDestroy(lex);
        EXPECT_EQ(seen.calls, c.calls) << c.white_space;
    }
}

TEST(LexTokenCb, GlobalAndOwnCallbacksMergeByPriority) {
    XutCb global = XutLexTokenCbCreate(nullptr, Record, const_cast<char *>("global"));
    ASSERT_NE(global, nullptr);
    XutCbType type = XutCbTypeNumLookup(-104);
    ASSERT_NE(type, nullptr);
    X_INT4 local = 0;
    XutCbTypeGetLocalFlag(type, &local);
    EXPECT_EQ(local, 1);
    const char *name = nullptr;
    XutCbTypeGetName(type, &name);
    EXPECT_STREQ(name, "lexer_token");
    EXPECT_EQ(XutLexTokenCbLookup(nullptr, Record, const_cast<char *>("global")), global);

    Seen seen;
    XutLex lex = XutLexCreate(X_LEX_STRING, "a", X_LEX_ERROR_ARG, &seen, 0);
    XutCb low = XutLexTokenCbCreate(lex, Record, const_cast<char *>("low"));
    XutCb high = XutLexTokenCbCreate(lex, Record, const_cast<char *>("high"));
    // Priorities -5 and 5 reverse the order of creation, and the global callback, left at its
    // default, falls between them.
    XutCbSetPriority(low, -5);
    XutCbSetPriority(high, 5);
    Walk(lex);
    XutLexDestroy(lex);
    std::vector<std::string> want = {"high:0:a", "global:0:a", "low:0:a"};
    EXPECT_EQ(seen.calls, want);

    // A lexer of its own sees only the global callback.
    seen.calls.clear();
    lex = XutLexCreate(X_LEX_STRING, "b", X_LEX_ERROR_ARG, &seen, 0);
    Walk(lex);
    XutLexDestroy(lex);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"global:0:b"});
    // Left in place, the global callback would run for later lexers in this process and treat
    // their error argument as a Seen.
    XutCbDestroy(global);
}

TEST(LexTokenCb, NullFunctionIsRefused) {
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutLexTokenCbCreate(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The refused creation left this same error number behind, so without a reset the next check
    // could pass on the old value.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XutLexTokenCbLookup(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// A callback that raises a lexer error ends the reading; nothing touches the lexer after.
void Raising(X_PTR object, X_PTR, X_PTR) {
    auto *lex = static_cast<XutLex>(object);
    if (lex->kind == 0 && std::string(lex->token) == "stop")
        XutLexError(lex, "stopped by a callback");
}
int errors_seen;
// Returns instead of jumping, so control comes back through the accept call and the test can check
// the count.
void CountingErrorFunc(XutLex, X_CONST_STR, va_list, X_PTR) {
    errors_seen++;
}

TEST(LexTokenCb, ACallbackThatRaisesEndsTheReading) {
    errors_seen = 0;
    XutLex lex = XutLexCreate(X_LEX_STRING, "go stop more", X_LEX_ERROR_FUNC, CountingErrorFunc, 0);
    XutLexTokenCbCreate(lex, Raising, nullptr);
    XutLexAcceptId(lex);
    XutLexAcceptId(lex); // "stop": the lexer is destroyed inside the callback
    // No XutLexDestroy follows, as the error has already destroyed the lexer.
    EXPECT_EQ(errors_seen, 1);
}

} // namespace

// An application's lexer whose error function returns is destroyed there: the option
// parsers stop without touching it, fail, and leave the option as it was.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace {

// Counts calls of the error function; each case sets it back to 0 before parsing.
int errors_seen = 0;

// Reports nothing and comes back: the lexer ends.
void ReturningErrorFunc(XutLex, X_CONST_STR, va_list, X_PTR) {
    ++errors_seen;
}

// Makes a lexer over the text with the returning error function. The caller destroys it only after
// a parse that succeeds; after an error it no longer exists.
XutLex AppLexer(const char *text) {
    return XutLexCreate(X_LEX_STRING, text, X_LEX_ERROR_FUNC, ReturningErrorFunc, 0);
}

// The option's value as text ("" when unknown); the text is the library's own.
std::string Value(XutOption option) {
    X_STR text = XutOptionValToStr(option);
    return text != nullptr ? text : "";
}

// Links the caller's two nodes into a list without allocating, so the array must outlive the call
// that takes the list. The casts are there because a node's text is not const.
XutStrListNode *List(const char *a, const char *b, XutStrListNode (&nodes)[2]) {
    nodes[0] = {&nodes[1], const_cast<X_STR>(a)};
    nodes[1] = {nullptr, const_cast<X_STR>(b)};
    return &nodes[0];
}

TEST(OptionParseDeadLexer, StopsFailsAndKeepsTheValue) {
    struct Case {
        const char *name;
        X_INT4 type;
        // Each input fails on a token its type cannot take. The two lists fail only after a good
        // first element, so a parser that stored elements as it read them would show up as a
        // changed value.
        const char *input;
    } cases[] = {
        {"dead_numeric", X_OPTION_NUMERIC, "abc"},
        {"dead_string", X_OPTION_STRING, ";"},
        {"dead_enum", X_OPTION_ENUM, "7"},
        {"dead_str_list", X_OPTION_STRING_LIST, "a, ;"},
        {"dead_enum_list", X_OPTION_ENUM_LIST, "a, 7"},
        {"dead_bool", X_OPTION_BOOLEAN, "7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XutOption option = XutOptionCreate(c.name, c.type);
        ASSERT_NE(option, nullptr);
        XutStrListNode nodes[2];
        // Every option gets a known value first; otherwise an unchanged value could not be told
        // from a lost one.
        switch (c.type) {
        case X_OPTION_NUMERIC:
            ASSERT_TRUE(XutOptionSetNum(option, 5.0));
            break;
        case X_OPTION_STRING:
            ASSERT_TRUE(XutOptionSetStr(option, "old"));
            break;
        case X_OPTION_ENUM:
            // The enum's "a" is made legal before it is set.
            ASSERT_TRUE(XutOptionLegValAdd(option, "a"));
            ASSERT_TRUE(XutOptionSetEnum(option, "a"));
            break;
        case X_OPTION_STRING_LIST:
            ASSERT_TRUE(XutOptionSetStrList(option, List("x", "y", nodes)));
            break;
        case X_OPTION_ENUM_LIST:
            ASSERT_TRUE(XutOptionSetEnumList(option, List("x", "y", nodes)));
            break;
        case X_OPTION_BOOLEAN:
            ASSERT_TRUE(XutOptionSetBool(option, 1));
            break;
        }
        // A copy, since the text belongs to the library and is asked for again after the parse.
        std::string before = Value(option);
        XutLex lex = AppLexer(c.input);
        ASSERT_NE(lex, nullptr);
        errors_seen = 0;
        EXPECT_FALSE(XutOptionParseValue(option, lex));
        // Exactly one call: a second would mean that the parser went on reading after the first
        // error.
        EXPECT_EQ(errors_seen, 1);
        EXPECT_NE(XutErrNumGet(), X_ERR_NONE);
        EXPECT_EQ(Value(option), before);
        // The lexer is gone: it is not destroyed again here.
        XutOptionDestroy(option);
    }
}

TEST(OptionParseDeadLexer, CreateLeavesNoOption) {
    int n = 0;
    // Each definition starts with a valid word and then breaks, so the failure comes midway
    // through the creation and no option may stay behind under the name.
    for (const char *input : {"numeric abc", "boolean 7", "protect 7", "enum_list a, 7"}) {
        SCOPED_TRACE(input);
        // A new name for each input, so a leftover from one case cannot affect the next.
        std::string name = "dead_created" + std::to_string(n++);
        XutLex lex = AppLexer(input);
        ASSERT_NE(lex, nullptr);
        errors_seen = 0;
        EXPECT_FALSE(XutOptionCreateFromLexer(name.c_str(), lex));
        EXPECT_EQ(errors_seen, 1);
        EXPECT_EQ(XutOptionLookup(name.c_str()), nullptr);
    }
}

TEST(OptionParseDeadLexer, AGoodLexerStillParses) {
    XutOption option = XutOptionCreate("live_numeric", X_OPTION_NUMERIC);
    XutLex lex = AppLexer("42");
    ASSERT_NE(lex, nullptr);
    EXPECT_TRUE(XutOptionParseValue(option, lex));
    // No error occurred, so the lexer still exists and is the caller's to destroy.
    XutLexDestroy(lex);
    X_REAL8 value = 0;
    ASSERT_TRUE(XutOptionGetNum(option, &value));
    EXPECT_EQ(value, 42.0);
    XutOptionDestroy(option);
}

} // namespace

// The lexer's, the options' and the command language's main operations with their 1st, 2nd,
// 3rd, ... allocation refused: each refused run fails with error 30, leaks nothing and
// leaves its objects as they were; the last run gives the normal result.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdarg>
#include <string>

#include "tests/support/allocfail.h"

using plex::test::AllocSweep;

TEST(AllocSweep, Lexer) {
    const std::string text = "name \"" + std::string(3000, 's') + "\" 12.5 a.b.c";
    AllocSweep([&]() -> bool {
        std::jmp_buf jump;
        if (setjmp(jump) != 0)
            return false; // the lexer reported the error and is gone
        XutLex lex = XutLexCreate(X_LEX_STRING, text.c_str(), X_LEX_ERROR_FUNC,
                                  XutLexQuietLongjmpErrorFunc, X_LEX_ERROR_ARG, &jump, 0);
        if (lex == nullptr)
            return false;
        XutLexAcceptId(lex);
        XutLexAccept(lex, X_LEX_STRING_CONST);
        EXPECT_EQ(lex->str_value.length, 3000);
        XutLexAcceptSignedReal(lex);
        EXPECT_EQ(lex->num_value, 12.5);
        XutLexAcceptSlot(lex);
        XutLexDestroy(lex);
        return true;
    });
}

TEST(AllocSweep, Options) {
    XutOptionLookup("prompt"); // the option table, made once
    AllocSweep([&]() -> bool {
        XutOption made = XutOptionCreate("sweep_made", X_OPTION_STRING_LIST);
        return made != nullptr && XutOptionDestroy(made);
    });
    XutOption list = XutOptionCreate("sweep_list", X_OPTION_STRING_LIST);
    ASSERT_NE(list, nullptr);
    XutStrListNode second{nullptr, const_cast<X_STR>("second")};
    XutStrListNode first{&second, const_cast<X_STR>("first")};
    XutStrListNode old{nullptr, const_cast<X_STR>("old")};
    ASSERT_TRUE(XutOptionSetStrList(list, &old));
    AllocSweep([&]() -> bool { return XutOptionSetStrList(list, &first); },
               [&](bool refused) {
                   XutStrListNode *now = nullptr;
                   ASSERT_TRUE(XutOptionGetStrList(list, &now));
                   ASSERT_NE(now, nullptr);
                   EXPECT_STREQ(now->text, refused ? "old" : "first");
               });
    XutOption text = XutOptionCreate("sweep_text", X_OPTION_STRING);
    ASSERT_TRUE(XutOptionSetStr(text, "old"));
    const std::string value = "\"" + std::string(2000, 'v') + "\"";
    AllocSweep(
        [&]() -> bool {
            // An error function that comes back: the lexer ends there and is not destroyed
            // again here.
            static bool gone;
            gone = false;
            auto note = +[](XutLex, X_CONST_STR, va_list, X_PTR) { gone = true; };
            XutLex lex = XutLexCreate(X_LEX_STRING, value.c_str(), X_LEX_ERROR_FUNC, note, 0);
            if (lex == nullptr)
                return false;
            X_BOOL ok = XutOptionParseValue(text, lex);
            if (!gone)
                XutLexDestroy(lex);
            return ok;
        },
        [&](bool refused) {
            X_STR now = nullptr;
            ASSERT_TRUE(XutOptionGetStr(text, &now));
            EXPECT_EQ(std::string(now), refused ? "old" : std::string(2000, 'v'));
        });
    XutOptionDestroy(text);
    XutOptionDestroy(list);
}

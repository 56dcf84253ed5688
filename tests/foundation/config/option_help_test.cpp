#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <set>
#include <string>

// The options' help file reads as entries: a name, then its summary and any further lines
// as string constants. A broken quote or a stray token would make every help lookup miss.
TEST(OptionHelpFile, ReadsAsEntries) {
    std::string path = std::string(PLEXCORE66_SOURCE_DIR) + "/zbhome/help/options/common.hlp";
    static std::jmp_buf recover;
    std::set<std::string> names;
    std::string failed_near;
    if (setjmp(recover) != 0) {
        ADD_FAILURE() << "lexer error after " << failed_near;
        return;
    }
    XutLex lex = XutLexCreate(X_LEX_FILE_NAME, path.c_str(), X_LEX_ERROR_FUNC,
                              XutLexQuietLongjmpErrorFunc, X_LEX_ERROR_ARG, &recover, 0);
    ASSERT_NE(lex, nullptr);
    while (lex->kind != X_LEX_EOF) {
        XutLexAcceptId(lex);
        std::string name = lex->id;
        failed_near = name;
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
        int strings = 0;
        while (lex->kind == X_LEX_STRING_CONST) {
            XutLexAccept(lex, X_LEX_STRING_CONST);
            EXPECT_GT(lex->str_value.length, 0) << name;
            strings++;
        }
        EXPECT_GE(strings, 1) << name;
    }
    XutLexDestroy(lex);
    for (const char *socket_option :
         {"_socket_buffer_size", "_socket_reuseaddr", "_socket_linger", "_socket_linger_time",
          "_socket_tcp_keepalive", "_socket_tcp_nodelay", "_socket_listen_backlog",
          "socket_connect_timeout"})
        EXPECT_EQ(names.count(socket_option), 1u) << socket_option;
}

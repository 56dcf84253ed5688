/*
 * Checks the library's own option table: which options exist, their types, flags and defaults, and
 * how environment variables, site files and settings change them. Options are looked up by name,
 * and the helpers Text and Flag turn a value or a flag into something that can be compared with a
 * table row. Tests whose result depends on the state before the table is built do their work in
 * child processes and report through the exit code. The others set options in the test's own
 * process and may leave them changed, so EveryOptionWithItsTypeFlagsAndDefault needs a process
 * where those tests have not run.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/output.h"
#include "tests/support/tempdir.h"

namespace {

// Gives an option's value as text, with a marker in angle brackets when there is no option or no
// value, so a failed comparison shows which case it was. The result is a std::string, so it stays
// the same when the option is set again later.
std::string Text(const char *name) {
    XutOption o = XutOptionLookup(name);
    if (o == nullptr)
        return "<missing>";
    // Known is tested before the value is read, so an unknown option yields the marker and its
    // value is not asked for.
    X_INT4 known = 0;
    XutOptionGetKnown(o, &known);
    if (!known)
        return "<unknown>";
    X_INT4 type = -1;
    X_STR text = nullptr;
    XutOptionGetType(o, &type);
    // A string option is read directly; the other types, and a string whose read fails, go through
    // the library's text conversion.
    if (type == X_OPTION_STRING && XutOptionGetStr(o, &text))
        return text;
    return XutOptionValToStr(o);
}

// Reads a 0 or 1 flag through the getter passed in, such as XutOptionGetRequired. The start value
// of -1 matches neither, so a getter that writes nothing makes the comparison fail.
X_INT4 Flag(const char *name, X_BOOL (*get)(XutOption, X_INT4 *)) {
    X_INT4 f = -1;
    get(XutOptionLookup(name), &f);
    return f;
}

} // namespace

// A sample across the table, its kinds of default and flags, looked up in other cases.
TEST(LibraryOptions, DefaultsTypesAndFlags) {
    struct Case {
        // The names are spelled in mixed case on purpose, and "application" is an old name that
        // finds project. The value column holds what Text returns, so trace_file_size, whose
        // default is 1000000000, appears as 1e+09, the form %g gives it.
        const char *lookup;
        X_INT4 type, required, prot;
        const char *value;
    } cases[] = {
        {"_thread_create_check_varargs", X_OPTION_BOOLEAN, 1, 0, "FALSE"},
        {"Backup_Name", X_OPTION_STRING, 0, 0, "~"},
        {"command_feedback", X_OPTION_ENUM, 1, 0, "interactive"},
        {"dbms_table_locking", X_OPTION_BOOLEAN, 0, 0, "<unknown>"},
        {"trace_level", X_OPTION_ENUM, 1, 0, "<unknown>"},
        {"TRACE_FILE", X_OPTION_STRING, 0, 0, "stdout"},
        {"trace_file_size", X_OPTION_NUMERIC, 1, 0, "1e+09"},
        {"editor", X_OPTION_STRING, 1, 0, "cat"},
        {"proxy_password", X_OPTION_STRING, 0, 1, "<unknown>"},
        {"_conn_write_scaling", X_OPTION_NUMERIC, 1, 0, "0.5"},
        {"application", X_OPTION_ENUM, 1, 0, "zembrin"},
        {"real_number_format", X_OPTION_STRING, 1, 0, "%g"},
        {"sna_cpic_lib", X_OPTION_STRING, 1, 0, "wcpic32.dll"},
        {"_socket_linger", X_OPTION_BOOLEAN, 0, 0, "TRUE"},
        {"_socket_tcp_keepalive", X_OPTION_BOOLEAN, 0, 0, "<unknown>"},
        {"_max_session_loop_timeout", X_OPTION_NUMERIC, 1, 0, "-1"},
        {"compression", X_OPTION_BOOLEAN, 1, 0, "FALSE"},
        {"COMPRESSION_NAME", X_OPTION_STRING, 1, 0, "zlib"},
        {"srv_subj_names_min_msgs", X_OPTION_BOOLEAN, 0, 0, "FALSE"},
        {"cache_lb_mode", X_OPTION_ENUM, 0, 0, "X_IPC_LB_ROUND_ROBIN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lookup);
        XutOption o = XutOptionLookup(c.lookup);
        // A missing option ends the test here, before its null handle reaches the getters below.
        ASSERT_NE(o, nullptr);
        X_INT4 type = -1;
        XutOptionGetType(o, &type);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(Flag(c.lookup, XutOptionGetRequired), c.required);
        EXPECT_EQ(Flag(c.lookup, XutOptionGetProtected), c.prot);
        EXPECT_EQ(Text(c.lookup), c.value);
    }
    // List options are read as linked nodes, because Text would give one joined string. The
    // default of server_names is a single node, so its next pointer must be null.
    XutStrListNode *names = nullptr;
    ASSERT_TRUE(XutOptionGetStrList(XutOptionLookup("server_names"), &names));
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->text, "_node");
    EXPECT_EQ(names->next, nullptr);
    XutStrListNode *ctl = nullptr;
    ASSERT_TRUE(XutOptionGetEnumList(XutOptionLookup("enable_control_msgs"), &ctl));
    ASSERT_NE(ctl, nullptr);
    // The second node is checked before its text is read below; the order echo, then quit, is part
    // of the default.
    ASSERT_NE(ctl->next, nullptr);
    EXPECT_STREQ(ctl->text, "echo");
    EXPECT_STREQ(ctl->next->text, "quit");
    // This default is computed at run time, so it is compared with the function that yields the
    // directory and not with a fixed path.
    EXPECT_EQ(Text("ipc_gmd_directory"), XutGetSocketDir());
    // Legal values hold, compared without regard to case.
    EXPECT_FALSE(XutOptionSetEnum(XutOptionLookup("monitor_level"), "most"));
    // The accepted value differs from the legal one only in case. This leaves cache_lb_mode
    // changed for the rest of the process.
    EXPECT_TRUE(XutOptionSetEnum(XutOptionLookup("cache_lb_mode"), "x_ipc_lb_sorted"));
    // Checks hold from the start: a negative time-out is refused.
    EXPECT_FALSE(XutOptionSetNum(XutOptionLookup("server_read_timeout"), -1));
    // This option has an upper bound too: 40000 is refused.
    EXPECT_FALSE(XutOptionSetNum(XutOptionLookup("default_msg_priority"), 40000));
}

TEST(LibraryOptions, EnvironmentOverrides) {
    // Each child starts afresh, before any table exists.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        // A null value means the variable is unset. Numbers are read from the front and the rest
        // is dropped: "12.5s" gives 12.5, and "0x10" gives 0 because reading stops at the x. A
        // negative time-out is ignored, so "-3" leaves the default of 30. For booleans "0" is
        // FALSE, "2" and "yes" are TRUE, and "unknown" in either case used here clears the value.
        const char *var, *value, *option, *expect;
    } cases[] = {
        {"ZB_CONN_INIT_TIMEOUT", "12.5s", "_conn_init_timeout", "12.5"},
        {"ZB_CONN_INIT_TIMEOUT", "-3", "_conn_init_timeout", "30"},
        {"ZB_CONN_INIT_TIMEOUT", "0x10", "_conn_init_timeout", "0"},
        {"ZB_SOCKET_LINGER_TIME", "2e1", "_socket_linger_time", "20"},
        {"ZB_SOCKET_LINGER", "Unknown", "_socket_linger", "<unknown>"},
        {"ZB_SOCKET_LINGER", "0", "_socket_linger", "FALSE"},
        {"ZB_SOCKET_LINGER", "2", "_socket_linger", "TRUE"},
        {"ZB_SOCKET_LINGER", "yes", "_socket_linger", "TRUE"},
        {"ZB_SOCKET_TCP_KEEPALIVE", "1", "_socket_tcp_keepalive", "TRUE"},
        {"ZB_SOCKET_TCP_KEEPALIVE", "unknown", "_socket_tcp_keepalive", "<unknown>"},
        {"ZB_SOCKET_TCP_NODELAY", "0", "_socket_tcp_nodelay", "FALSE"},
        {"ZB_SOCKET_TCP_NODELAY", nullptr, "_socket_tcp_nodelay", "TRUE"},
        {"ZB_CONN_INIT_TIMEOUT", nullptr, "_conn_init_timeout", "30"},
    };
    // In the threadsafe style the child runs this test again from its top until it reaches its own
    // EXPECT_EXIT. No option call may therefore stand before that statement: it would build the
    // table in the child before the variable is set.
    for (const Case &c : cases) {
        // The null value needs its own text, since a std::string cannot be joined with a null
        // pointer.
        SCOPED_TRACE(std::string(c.var) + "=" + (c.value != nullptr ? c.value : "(unset)"));
        // The table is built once per process: each case runs in a child.
        EXPECT_EXIT(
            {
                if (c.value != nullptr)
                    setenv(c.var, c.value, 1);
                else
                    unsetenv(c.var);
                std::exit(Text(c.option) == c.expect ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Two opposite rules are covered. A prefix or unique subject must start with / and hold no
// wildcard, while monitor_scope must start with / and does need one, so "/app" is good for
// default_subject_prefix and refused for monitor_scope.
TEST(LibraryOptions, SubjectChecks) {
    struct Case {
        const char *option, *value;
        X_BOOL ok;
        // Part of the message a refusal prints; null for accepted values, where no message is
        // looked for.
        const char *shown;
    } cases[] = {
        {"default_subject_prefix", "app", FALSE, "must begin with /"},
        {"default_subject_prefix", "/app/*", FALSE, "must hold neither * nor ..."},
        {"default_subject_prefix", "/app/.../x", FALSE, "must hold neither * nor ..."},
        {"default_subject_prefix", "/app", TRUE, nullptr},
        {"monitor_scope", "app/*", FALSE, "must begin with /"},
        {"monitor_scope", "/app", FALSE, "must hold * or ..."},
        {"monitor_scope", "/app/...", TRUE, nullptr},
        {"unique_subject", "/a/*", FALSE, "must hold neither * nor ..."},
        {"unique_subject", "/node_12", TRUE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        XutOption o = XutOptionLookup(c.option);
        ASSERT_NE(o, nullptr);
        // The capture must exist before the set call, because the refusal prints its message
        // during that call. A new one for each case keeps earlier messages out of the search.
        plex::test::OutputCapture out;
        EXPECT_EQ(XutOptionSetStr(o, c.value), c.ok);
        if (c.ok) {
            EXPECT_EQ(Text(c.option), c.value);
            continue;
        }
        // A refusal has to show in three ways: the FALSE result above, this error number and the
        // printed reason.
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
        EXPECT_NE(out.text().find(c.shown), std::string::npos) << out.text();
    }
}

// Setting verbose to TRUE lifts trace_level to info when it is lower and leaves it alone when it
// is already info or finer. From "warning" the level becomes info; from "debug" it stays debug.
TEST(LibraryOptions, VerboseRaisesTraceLevelBelowInfo) {
    struct Case {
        const char *level, *after;
    } cases[] = {{"warning", "info"}, {"never", "info"}, {"info", "info"}, {"debug", "debug"}};
    XutOption verbose = XutOptionLookup("verbose");
    XutOption level = XutOptionLookup("trace_level");
    // trace_level starts unknown, which counts as below info.
    ASSERT_TRUE(XutOptionSetBool(verbose, TRUE));
    EXPECT_EQ(Text("trace_level"), "info");
    for (const Case &c : cases) {
        // Verbose goes back to FALSE before the level is set, so the TRUE that follows is a real
        // change made with the case's level in place.
        ASSERT_TRUE(XutOptionSetBool(verbose, FALSE));
        ASSERT_TRUE(XutOptionSetEnum(level, c.level));
        ASSERT_TRUE(XutOptionSetBool(verbose, TRUE));
        EXPECT_EQ(Text("trace_level"), c.after);
    }
    // Making verbose FALSE changes nothing.
    ASSERT_TRUE(XutOptionSetEnum(level, "error"));
    ASSERT_TRUE(XutOptionSetBool(verbose, FALSE));
    EXPECT_EQ(Text("trace_level"), "error");
}

// Setting auth_data_file also sets _auth_data_file, and making the first unknown makes the second
// unknown too. The test writes only the first and reads the copy after each step.
TEST(LibraryOptions, AuthDataFileIsCopied) {
    XutOption auth = XutOptionLookup("auth_data_file");
    ASSERT_TRUE(XutOptionSetStr(auth, "/etc/auth.dat"));
    EXPECT_EQ(Text("_auth_data_file"), "/etc/auth.dat");
    ASSERT_TRUE(XutOptionSetUnknown(auth));
    EXPECT_EQ(Text("_auth_data_file"), "<unknown>");
    EXPECT_EQ(Text("auth_data_file"), "<unknown>");
}

// Covers options whose check depends on more than the text's shape: names must be identifiers, and
// time_format must name a time converter that exists. "my_class%2" passes as an identifier, while
// "2class" fails for its leading digit and "a-b" for its dash.
TEST(LibraryOptions, IdentifierAndTimeFormatChecks) {
    struct Case {
        const char *option, *value;
        X_BOOL ok;
        const char *shown; // NULL: nothing printed
    } cases[] = {
        {"default_class_name", "my_class%2", TRUE, nullptr},
        {"default_class_name", "2class", FALSE, "default_class_name must be a valid identifier"},
        {"default_attr_name", "a-b", FALSE, "default_attr_name must be a valid identifier"},
        {"time_format", "numeric", TRUE, nullptr},
        {"time_format", "sundial", FALSE, "sundial is not the name of a time converter"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        XutOption o = XutOptionLookup(c.option);
        ASSERT_NE(o, nullptr);
        plex::test::OutputCapture out;
        X_INT4 type = -1;
        XutOptionGetType(o, &type);
        // The setter has to match the option's type: time_format is an enum and the two name
        // options are strings, and a setter for the wrong type fails with a type error instead of
        // running the check.
        X_BOOL ok =
            type == X_OPTION_ENUM ? XutOptionSetEnum(o, c.value) : XutOptionSetStr(o, c.value);
        EXPECT_EQ(ok, c.ok);
        // An accepted value must print nothing at all, so the output is compared with the empty
        // string and not just searched.
        if (c.shown == nullptr)
            EXPECT_EQ(out.text(), "");
        else
            EXPECT_NE(out.text().find(c.shown), std::string::npos) << out.text();
    }
    // The accepted converter is the current one; the refused one changed nothing.
    EXPECT_EQ(Text("time_format"), "numeric");
    X_STR numeric = nullptr;
    ASSERT_TRUE(XutTimeCvtNumToStr(XutTimeCvtLookup("numeric"), 12.5, &numeric));
    // The converter's text is copied before the next conversion, so the comparison does not depend
    // on how long the library keeps that text.
    std::string expected = numeric;
    // XutTimeNumToStr takes no converter, so equal texts show that setting time_format really
    // switched the current one.
    EXPECT_EQ(std::string(XutTimeNumToStr(12.5)), expected);
}

// The identification is the library's name, a space and the version name, built here from
// XutGetVersionName so that a new version does not break the test.
TEST(LibraryOptions, MonitorIdentNamesTheLibrary) {
    X_STR ident = nullptr;
    ASSERT_TRUE(XutGetIdentStr(&ident));
    EXPECT_EQ(std::string(ident), std::string("plexcore66 ") + XutGetVersionName());
    EXPECT_EQ(Flag("monitor_ident", XutOptionGetRequired), 1);
}

// The value is read as a setopt would read it, but it is never run: the command after
// the ";" does not run.
TEST(LibraryOptions, DefaultProtocolsFromTheEnvironment) {
    // Each child starts afresh, before any table exists.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        // Only the part before the ";" counts, so the third value gives "local" and prompt must
        // stay unknown. In the last one the 7 spoils the whole list: "local" is not kept either,
        // and the default tcp remains.
        const char *value, *expect;
    } cases[] = {
        {"local, tcp", "local, tcp"},
        {"udp", "udp"},
        {"local; setopt prompt leaked", "local"},
        {"local, 7", "tcp"}, // not a value: reported, and the default stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The child succeeds only if the list has the expected text and prompt is still unknown.
        // The lookup comes after setenv, because it is what builds the table.
        EXPECT_EXIT(
            {
                setenv("ZB_DEFAULT_PROTOCOLS", c.value, 1);
                bool ok = XutOptionValToStr(XutOptionLookup("default_protocols")) ==
                              std::string(c.expect) &&
                          Text("prompt") == "<unknown>";
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The site option files run where the table puts them: after option 96, so they set only
// options made before; a failing command is reported and the next one runs.
TEST(LibraryOptions, SiteOptionFilesRunInOrderAtTheirPlace) {
    // Each child starts afresh, before any table exists.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One site set-up for each case: the command files to write, whether ZBHOME points to them,
    // and the values expected once the table is built.
    struct Case {
        const char *what;
        // Names are given bare; the loop below adds the standard directory and the .cm ending.
        // Their order here is not the order they run in: cacheopt is listed before sslopts, yet
        // its 20 for server_read_timeout wins over the 10, so it runs later. The 7 for
        // server_start_timeout shows that sslopts ran as well.
        std::vector<std::pair<const char *, const char *>> files;  // name, text
        bool home;                                                 // ZBHOME names the site
        // Option 96 is group_names and verbose is the next one, so a file's setopt of verbose or
        // compression fails and the default FALSE stays, while prompt, made earlier, takes its new
        // value. An option that a file creates itself keeps the file's value:
        // srv_client_names_min_msgs stays TRUE when the table reaches it.
        std::vector<std::pair<const char *, const char *>> expect; // option, value text
    } cases[] = {
        {"one setting",
         {{"eoptions", "setopt server_read_timeout 60\n"}},
         true,
         {{"server_read_timeout", "60"}}},
        {"a later option fails, the next command runs",
         {{"eoptions", "setopt compression TRUE\nsetopt server_write_timeout 45\n"}},
         true,
         {{"compression", "FALSE"}, {"server_write_timeout", "45"}}},
        {"files in their order",
         {{"cacheopt", "setopt server_read_timeout 20"},
          {"sslopts", "setopt server_read_timeout 10; setopt server_start_timeout 7"}},
         true,
         {{"server_read_timeout", "20"}, {"server_start_timeout", "7"}}},
        {"options after the files keep their defaults",
         {{"httpopts", "setopt verbose TRUE\n"}, {"mcastopt", "setopt prompt p>\n"}},
         true,
         {{"verbose", "FALSE"}, {"prompt", "p>"}}},
        {"an option the file made is not made again",
         {{"eoptions", "createopt srv_client_names_min_msgs boolean TRUE\n"}},
         true,
         {{"srv_client_names_min_msgs", "TRUE"}, {"srv_subj_names_min_msgs", "FALSE"}}},
        {"without ZBHOME nothing is read",
         {{"eoptions", "setopt server_read_timeout 60\n"}},
         false,
         {{"server_read_timeout", "30"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, so files of one case cannot be read by the next. The
        // child runs these lines again and thus fills a directory of its own.
        plex::test::TempDir home;
        // The directory must exist before the link and the command files can be put into it.
        ASSERT_EQ(mkdir(home.file("standard").c_str(), 0700), 0);
        // ZBHOME will name the temporary directory, so the message catalog from the source tree is
        // linked to the same relative place there.
        ASSERT_EQ(
            symlink((std::string(PLEXCORE66_SOURCE_DIR) + "/zbhome/standard/ves_vt.cat").c_str(),
                    home.file("standard/ves_vt.cat").c_str()),
            0);
        for (const auto &[name, text] : c.files)
            plex::test::WriteFile(home.file(std::string("standard/") + name + ".cm"), text);
        // The environment is set before the first Text call builds the table. Each mismatch is
        // added to the "wrong:" line as name=value, and the pattern accepts that line only when
        // nothing follows the colon, so a failure shows the values found.
        EXPECT_EXIT(
            {
                if (c.home)
                    setenv("ZBHOME", home.path().c_str(), 1);
                else
                    unsetenv("ZBHOME");
                std::string wrong;
                for (const auto &[option, value] : c.expect)
                    if (Text(option) != value)
                        wrong += std::string(option) + "=" + Text(option) + " ";
                std::fprintf(stderr, "wrong: %s\n", wrong.c_str());
                std::exit(wrong.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "wrong: \n");
    }
}

// Every library option: name, type, flags (R required, P protected, "." none) and default
// ("-" unknown, "*" computed, lists with ","). Looked up in upper case.
constexpr const char *kAllOptions = R"(
_thread_create_check_varargs B R FALSE
backup_name S . ~
command_feedback E R interactive
dbms_driver E . zbsdb
dbms_driver_arg S . -
dbms_table_locking B . -
variable_table S . -
variable_filter S . -
default_primary_key E R slot
default_class_name S R class
default_attr_name S R attr
trace_level E R -
trace_file S . stdout
trace_flags EL . prefix
trace_file_size N R 1000000000
subjects SL . -
default_msg_priority N R 0
default_protocols EL . tcp
default_subject_prefix S . -
editor S R cat
enable_control_msgs EL . echo,quit
frame_interval N R 0
ipc_gmd_directory S R *
proxy_host S . -
proxy_port S . -
proxy_username S P -
proxy_password S P -
_proxy_connect_timeout N R 5
ipc_gmd_type E R default
ipc_gmd_auto_ack B R TRUE
ipc_gmd_auto_ack_policy E R first_destroy
_conn_write_buf_initial N R 8192
_conn_write_buf_max N R 100000
_conn_write_freelist_max N R 10
_conn_write_scaling N R 0.5
log_in_msgs S . -
log_in_data S . -
log_in_internal S . -
log_in_status S . -
log_out_msgs S . -
log_out_data S . -
log_out_internal S . -
log_out_status S . -
monitor_scope S R /*
monitor_ident S R *
monitor_level E R standard
playback_check_count N . 3
project E R zembrin
prompt S . -
real_number_format S R %g
server_auto_connect B R TRUE
server_auto_flush_size N R 8192
server_delivery_timeout N R 30
server_disconnect_mode E R gmd_failure
sender_get_reply B R FALSE
server_gmd_file_name E . -
server_gmd_dir_name S . -
server_keep_alive_timeout N R 15
server_msg_send B R TRUE
server_names SL R _node
_sna_trace SL . -
_sna_trace_file S . -
sna_server_node S . _node
sna_cpic_lib S R wcpic32.dll
_max_dispatch_loop_timeout N R 1
_server_init_delay N R 2
_server_dispatch_timeout N R 0
server_read_timeout N R 30
server_start_delay N R 1
server_start_max_tries N R 1
server_start_timeout N R 30
server_write_timeout N R 30
socket_connect_timeout N R 5
time_format E R -
udp_broadcast_timeout N R 5
unique_subject S R *
_conn_init_timeout N R 30
_conn_socket_buffer_size N R 49152
_winsock_close_timeout N R 5
_winsock_connect_max_tries N R 50
_server_connect_timeout N R 30
_socket_buffer_size N R 0
_socket_linger B . TRUE
_socket_linger_time N . 10
_socket_listen_backlog N R 100
_socket_tcp_keepalive B . -
_socket_tcp_nodelay B . TRUE
_socket_reuseaddr B . FALSE
_conn_read_size_init N R 8192
_msg_pool_max_size N R 10
_msg_pool_max_msg_size N R 10000
server_max_reconnect_delay N R 30
_max_session_loop_timeout N R -1
_novell_lac B R FALSE
_sod_publish_timeout N R 900
group_names SL R zembrin
verbose B R FALSE
_auth_data_file S . -
auth_data_file S . -
Compression B R FALSE
Compression_Name S R zlib
Compression_Args S . 6
Compression_Stats B R FALSE
Compression_Size N R 8192
_subject_cb_cache_timeout N R 600
_subject_cb_cache_size N R 1000
persistent_msg_ack_interval N . 1
_buffer_resize_factor N R 1
server_async_subscribe B R TRUE
srv_client_names_min_msgs B . FALSE
srv_subj_names_min_msgs B . FALSE
cache_group_names SL R /cache_group
cache_request_subject S R /cache
cache_request_timeout N R 10
cache_lb_mode E . X_IPC_LB_ROUND_ROBIN
)";

TEST(LibraryOptions, EveryOptionWithItsTypeFlagsAndDefault) {
    // Maps the type words of kAllOptions to the library's type numbers.
    const struct {
        const char *word;
        X_INT4 type;
    } types[] = {{"B", X_OPTION_BOOLEAN}, {"E", X_OPTION_ENUM},       {"N", X_OPTION_NUMERIC},
                 {"S", X_OPTION_STRING},  {"EL", X_OPTION_ENUM_LIST}, {"SL", X_OPTION_STRING_LIST}};
    std::istringstream in(kAllOptions);
    std::string name, type_word, flags, def;
    int count = 0;
    // Each row is read as four words separated by white space, so no column may be empty or
    // contain a space; that is why "." and "-" stand for no flags and no value.
    while (in >> name >> type_word >> flags >> def) {
        count++;
        SCOPED_TRACE(name);
        std::string upper = name;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char &ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        XutOption o = XutOptionLookup(upper.c_str());
        ASSERT_NE(o, nullptr);
        X_INT4 type = -1;
        XutOptionGetType(o, &type);
        // Starts at a value other than the -1 above, so an unlisted type word cannot match a type
        // that was never written.
        X_INT4 want_type = -2;
        for (const auto &t : types)
            if (type_word == t.word)
                want_type = t.type;
        EXPECT_EQ(type, want_type);
        EXPECT_EQ(Flag(name.c_str(), XutOptionGetRequired), flags.find('R') != std::string::npos);
        EXPECT_EQ(Flag(name.c_str(), XutOptionGetProtected), flags.find('P') != std::string::npos);
        X_INT4 known = 0;
        XutOptionGetKnown(o, &known);
        // An unknown default has no value to compare, so the row is finished once the option is
        // seen to be unknown.
        if (def == "-") {
            EXPECT_FALSE(known);
            continue;
        }
        ASSERT_TRUE(known);
        // A computed default depends on the machine or the build; here it only has to be known.
        if (def == "*")
            continue;
        std::string got;
        // Numbers are compared as numbers, since their text may differ: the row says 1000000000
        // where the library prints 1e+09.
        if (type == X_OPTION_NUMERIC) {
            X_REAL8 num = 0;
            XutOptionGetNum(o, &num);
            EXPECT_EQ(num, std::strtod(def.c_str(), nullptr));
            continue;
        }
        if (type == X_OPTION_ENUM_LIST || type == X_OPTION_STRING_LIST) {
            XutStrListNode *list = nullptr;
            if (type == X_OPTION_ENUM_LIST)
                XutOptionGetEnumList(o, &list);
            else
                XutOptionGetStrList(o, &list);
            // Joins the nodes with a bare comma to match the rows, as in echo,quit; the library's
            // own text for a list has a space after the comma, which would split the row's word.
            for (XutStrListNode *n = list; n != nullptr; n = n->next)
                got += std::string(got.empty() ? "" : ",") + n->text;
        } else {
            got = Text(name.c_str());
        }
        EXPECT_EQ(got, def);
    }
    // Guards against rows lost in reading: the loop simply stops at the end of the words. It
    // counts the rows above, not the options in the library, so a new option needs both a row and
    // a new number here.
    EXPECT_EQ(count, 115);
    // The old names find the options they were renamed to.
    EXPECT_EQ(XutOptionLookup("application"), XutOptionLookup("project"));
    EXPECT_EQ(XutOptionLookup("unique_datagroup"), XutOptionLookup("unique_subject"));
}

// Output started by a catalog message before any option operation builds the table from
// inside its own start: the table is the whole one, and output is fully bound to it.
TEST(LibraryOptions, OutputFirstBuildsTheSameTable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first message must carry its VES-VT prefix, and options from both ends of the build must
    // then exist. After that catalog_flags is made unknown and the same message is sent again: the
    // prefix must be gone, which shows that output follows the option. The capture is cleared in
    // between, or the search would find the first message.
    EXPECT_EXIT(
        {
            plex::test::OutputCapture out;
            XutOutCat(2, 5153, "x", "/");
            std::string wrong;
            if (out.text().find("VES-VT-05153-W Option x must begin with /") == std::string::npos)
                wrong += "output[" + out.text() + "] ";
            for (const char *name : {"cache_lb_mode", "catalog_flags", "_trace_flags_catalog",
                                     "persistent_msg_ack_interval", "verbose"})
                if (XutOptionLookup(name) == nullptr)
                    wrong += std::string(name) + " ";
            // Output follows the options it was bound to during the build.
            XutOptionSetUnknown(XutOptionLookup("catalog_flags"));
            out.clear();
            XutOutCat(2, 5153, "x", "/");
            if (out.text().find("VES-VT") != std::string::npos)
                wrong += "flags not bound ";
            std::fprintf(stderr, "wrong: %s\n", wrong.c_str());
            std::exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "wrong: \n");
}

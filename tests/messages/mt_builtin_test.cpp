// The built-in message types: counted, sampled, and made by whichever call comes first.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/messages/mt_support.h"

namespace {

using plex::test::GrammarText;

// Checks the built-in message types through the public lookups, the traversal and the three log
// type tables. AllTypes walks the registry into a vector, Names turns a log table into strings,
// and Labels pulls the comments out of a grammar text, so that the tests compare plain lists. The
// registry is process-wide state: the tests that expect exactly this count need a process in which
// no other test has added or destroyed a type, and the first-use tests mean something only where
// no earlier call has built the rows. The count splits into 18 data, 13 status and 174 internal
// types and 8 in no log table.
constexpr X_INT4 kBuiltinCount = 213;

// The labels of a grammar text: the comments after its words, in order.
std::vector<std::string> Labels(const char *text) {
    std::vector<std::string> labels;
    std::string s(text);
    for (size_t at = s.find("/* "); at != std::string::npos; at = s.find("/* ", at)) {
        size_t end = s.find(" */", at);
        labels.push_back(s.substr(at + 3, end - at - 3));
        // The search goes on from the closing mark, so text inside a label is not scanned again.
        at = end;
    }
    return labels;
}

// Names come out in index order, which lets callers check the order of a log table as well as its
// content. The strings are copies and do not depend on the types staying alive. A null table, or
// one whose count can't be read, gives an empty list.
std::vector<std::string> Names(XutPtrAry table) {
    std::vector<std::string> names;
    X_INT4 count = 0;
    if (table == nullptr || !XutPtrAryGetItemCount(table, &count))
        return names;
    for (X_INT4 i = 0; i < count; i++) {
        X_PTR item = nullptr;
        XutPtrAryGetItemAtIndex(table, i, &item);
        X_CONST_STR name = nullptr;
        XmsgMtGetName(static_cast<XmsgMt>(item), &name);
        names.emplace_back(name);
    }
    return names;
}

// The vector travels through the untyped argument, so the cast must match what AllTypes passes.
// Returning 0 keeps the walk going; another value would end it early and leave the list short.
X_INT4 Collect(X_CONST_STR, XmsgMt mt, X_PTR arg) {
    static_cast<std::vector<XmsgMt> *>(arg)->push_back(mt);
    return 0;
}

// The order is that of the traversal, so callers must not take it for the order of the numbers.
// The walk also counts as a use of the tables and builds the rows if nothing has done so yet.
std::vector<XmsgMt> AllTypes() {
    std::vector<XmsgMt> all;
    XmsgMtTraverse(Collect, &all);
    return all;
}

// Rows taken from the table of built-in types, typed in apart from the library's source.
struct Sample {
    // The key of the row: the test finds the type by this number and then expects the name lookup
    // to give the same handle.
    X_INT4 num;
    const char *name;
    XutPtrAry (*log)(); // NULL: in no log type table
    // Written in the form GrammarText produces: lower-case words with single spaces and a group as
    // "group{...}", whatever the spelling and spacing of the grammar itself.
    const char *elements;
    // Compared with what Labels reads from the kept grammar text, in order. An empty list means
    // that the grammar has no comment in the form Labels looks for.
    std::vector<std::string> labels;
};

// A function-local static is built at the first call and lives to the end of the program, so the
// returned reference stays valid.
const std::vector<Sample> &Samples() {
    static const std::vector<Sample> samples = {
        {-1,
         "_connect_result_66",
         XmsgMtLogInternalTable,
         "bool str str",
         {"status", "info", "default_subject_prefix"}},
        {-10,
         "conn_init",
         XmsgMtLogInternalTable,
         "id id id int4 id",
         {"unique_subject", "node", "user", "pid", "arch"}},
        {-92,
         "grp_member_up",
         nullptr,
         "str int4 int4 msg",
         {"group", "member id", "type - client or server", "CONNECT_CALL"}},
        {-99, "grp_stop_zbgms", XmsgMtLogInternalTable, "", {"empty"}},
        {-20, "boolean_data", XmsgMtLogDataTable, "group{id bool}", {}},
        {-27, "history_string_data", XmsgMtLogDataTable, "real8 group{id str}", {}},
        {-29, "time", XmsgMtLogDataTable, "real8", {}},
        {-31, "var_get_value_result", XmsgMtLogDataTable, "verbose", {}},
        {-41, "alert", XmsgMtLogStatusTable, "id str", {}},
        {-54, "object_data", XmsgMtLogStatusTable, "verbose", {}},
        {-79, "any_message", XmsgMtLogInternalTable, "verbose", {"verbose"}},
        {-443, "mon_client_general_poll_call", nullptr, "str", {"client_name"}},
        {-448,
         "mon_client_option_poll_result",
         XmsgMtLogInternalTable,
         "str group{str int2 str bool str_array}",
         {"client_name", "option_name", "type", "value_str", "required", "legal_vals"}},
        {-476,
         "mon_client_cpu_poll_result",
         XmsgMtLogInternalTable,
         "str real4",
         {"client_name", "CPU utilization"}},
        {-525,
         "_pointer_motion_event",
         XmsgMtLogInternalTable,
         "bool str str str int4 int4 int4 int4 int4 char bool group{id}",
         {}},
        {-11700,
         "admin_set_outbound_rate_params",
         XmsgMtLogInternalTable,
         "str int4 int4 real8",
         {"connection", "token rate", "max tokens", "burst interval"}},
        {-912, "jms_text", XmsgMtLogDataTable, "str", {}},
        {-20002,
         "pss_durable_subscribe_message",
         XmsgMtLogInternalTable,
         "int4 str str int4 int4 int4 msg",
         {"version number", "jms name", "session id", "message sequence number", "resend flag",
          "number of messages appended", "message to be sent to client"}},
        {-20107,
         "pss_commit_client_session_ack",
         XmsgMtLogInternalTable,
         "int4 id str int4",
         {"version number", "client id", "session id", "rc 1 = success 0 = failure"}},
    };
    return samples;
}

TEST(MtBuiltin, CountsAndLogTables) {
    // The handles are gathered once, and both the uniqueness checks and the count work on this
    // list.
    std::vector<XmsgMt> all = AllTypes();
    EXPECT_EQ(all.size(), static_cast<size_t>(kBuiltinCount));
    std::set<std::string> names;
    std::set<X_INT4> nums;
    for (XmsgMt mt : all) {
        X_CONST_STR name = nullptr;
        X_INT4 num = 0;
        XmsgMtGetName(mt, &name);
        XmsgMtGetNum(mt, &num);
        // Lookup by name ignores case, so two names that differ only in case would clash. Folding
        // them to lower case before the insert makes such a pair fall together in the set.
        std::string lower(name);
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(lower);
        nums.insert(num);
        // Built-in numbers are below zero, which leaves the positive ones to application types.
        EXPECT_LT(num, 0) << name;
    }
    // A set drops duplicates, so equal sizes prove that no two types share a name; the next check
    // does the same for the numbers.
    EXPECT_EQ(names.size(), all.size());
    EXPECT_EQ(nums.size(), all.size());

    const std::vector<std::string> data = {"boolean_data",
                                           "enum_data",
                                           "numeric_data",
                                           "string_data",
                                           "history_boolean_data",
                                           "history_enum_data",
                                           "history_numeric_data",
                                           "history_string_data",
                                           "end_of_frame",
                                           "time",
                                           "control",
                                           "var_get_value_call",
                                           "var_get_value_result",
                                           "jms_stream",
                                           "jms_map",
                                           "jms_text",
                                           "jms_object",
                                           "jms_bytes"};
    const std::vector<std::string> status = {
        "info",   "alert",  "cancel_alert", "warning", "cancel_warning", "obj_fg",     "obj_bg",
        "var_fg", "var_bg", "popup",        "popdown", "view_data",      "object_data"};
    // Comparing vectors checks the order of the rows too, not just which types are there.
    EXPECT_EQ(Names(XmsgMtLogDataTable()), data);
    EXPECT_EQ(Names(XmsgMtLogStatusTable()), status);
    std::vector<std::string> internal = Names(XmsgMtLogInternalTable());
    // This must be an ASSERT: the reads at the front, at 1, at 2 and at the back need a list that
    // long.
    ASSERT_EQ(internal.size(), 174u);
    EXPECT_EQ(internal.front(), "_connect_result_66");
    EXPECT_EQ(internal[1], "_connect_call_66");
    EXPECT_EQ(internal[2], "connect_call_74");
    EXPECT_EQ(internal.back(), "pss_commit_client_session_ack");
    // The eight rows in no log table.
    std::set<std::string> logged(data.begin(), data.end());
    logged.insert(status.begin(), status.end());
    logged.insert(internal.begin(), internal.end());
    // These names were lowered above while the log tables give them as stored. A logged type
    // stored with a capital letter would therefore turn up here as unlogged and fail the
    // comparison.
    std::set<std::string> unlogged;
    for (const std::string &n : names)
        if (logged.count(n) == 0)
            unlogged.insert(n);
    EXPECT_EQ(unlogged,
              (std::set<std::string>{"grp_member_up", "grp_member_up_call", "grp_member_up_result",
                                     "grp_member_down", "grp_member_down_call",
                                     "mon_client_general_poll_call", "mon_client_info_poll_call",
                                     "mon_client_cb_poll_call"}));
}

TEST(MtBuiltin, SampledRows) {
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name);
        XmsgMt mt = XmsgMtLookupByNum(s.num);
        // Ends the whole test on a missing type, since the checks after it read through the
        // handle.
        ASSERT_NE(mt, nullptr);
        EXPECT_EQ(XmsgMtLookup(s.name), mt);
        EXPECT_EQ(GrammarText(mt), s.elements);
        X_CONST_STR grammar = nullptr;
        ASSERT_TRUE(XmsgMtGetGrammar(mt, &grammar));
        EXPECT_EQ(Labels(grammar), s.labels) << grammar;
        // Tries the sample against each of the three tables in turn, so it proves absence from the
        // other two as well as presence in its own.
        for (XutPtrAry (*log)() :
             {XmsgMtLogDataTable, XmsgMtLogStatusTable, XmsgMtLogInternalTable}) {
            std::vector<std::string> in = Names(log());
            bool found = std::find(in.begin(), in.end(), s.name) != in.end();
            // Compares function pointers. For a sample with a null log it is false for each table,
            // so the type must be found in none.
            EXPECT_EQ(found, log == s.log);
        }
    }
}

TEST(MtBuiltin, EveryTypeHasTheCreationDefaults) {
    for (XmsgMt mt : AllTypes()) {
        X_CONST_STR name = nullptr;
        XmsgMtGetName(mt, &name);
        SCOPED_TRACE(name);
        X_UINT2 priority;
        // The getter refuses although the field below reads 0: "unknown" is kept apart from the
        // value, so 0 can also be a priority someone has set.
        EXPECT_FALSE(XmsgMtGetPriority(mt, &priority));
        EXPECT_EQ(mt->priority, 0);
        EXPECT_EQ(mt->delivery_mode, 0);
        EXPECT_EQ(mt->lb_mode, 0);
        // The setter refuses negative timeouts, so this value can come only from creation and
        // marks a timeout that was never set.
        EXPECT_EQ(mt->delivery_timeout, -666.0);
        EXPECT_EQ(mt->user_prop, 0);
        // Holds only if ZB_HEADER_STR_ENCODE was not in the environment when the rows were built.
        EXPECT_EQ(mt->header_encode, 0);
        EXPECT_EQ(mt->local_delivery, 0);
        EXPECT_EQ(mt->compression, 0);
    }
}

// Whichever call uses the tables first builds every row.
void ExpectAllRows(X_INT4 application_types = 0) {
    // The count is exact, so it catches rows built twice as well as missing ones. Types the test
    // itself created are passed in: one of them gives 213 + 1 = 214.
    EXPECT_EQ(AllTypes().size(), static_cast<size_t>(kBuiltinCount + application_types));
    // This name is the last row of the internal log table and -1 is the number of its first, so a
    // build that stopped part way would miss one of them.
    EXPECT_NE(XmsgMtLookup("pss_commit_client_session_ack"), nullptr);
    EXPECT_NE(XmsgMtLookupByNum(-1), nullptr);
}

TEST(MtBuiltinFirstUse, LookupByName) {
    // The upper-case spelling also shows that the very first lookup already ignores case.
    XmsgMt mt = XmsgMtLookup("GMD_ACK");
    ASSERT_NE(mt, nullptr);
    EXPECT_EQ(mt->num, -11);
    ExpectAllRows();
}

TEST(MtBuiltinFirstUse, LookupByNumber) {
    XmsgMt mt = XmsgMtLookupByNum(-10);
    ASSERT_NE(mt, nullptr);
    X_CONST_STR name = nullptr;
    XmsgMtGetName(mt, &name);
    EXPECT_STREQ(name, "conn_init");
    ExpectAllRows();
}

TEST(MtBuiltinFirstUse, Traversal) {
    // The callback has to see the full set on the first walk, so the rows must be built before the
    // walk starts.
    EXPECT_EQ(plex::test::CountTypes(), kBuiltinCount);
    ExpectAllRows();
}

TEST(MtBuiltinFirstUse, ApplicationCreate) {
    // The new type stays registered, so a later test in the same process would count one more.
    ASSERT_NE(XmsgMtCreate("first", 1, "int4"), nullptr);
    ExpectAllRows(1);
}

TEST(MtBuiltinFirstUse, ApplicationCreateOfABuiltinName) {
    // Number 1 is free, so the refusal can come only from the name. The built-in rows must
    // therefore exist before the duplicate check runs, or an application could take a built-in
    // name.
    EXPECT_EQ(XmsgMtCreate("time", 1, "int4"), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    ExpectAllRows();
}

TEST(MtBuiltinFirstUse, ThreadSwitch) {
    ASSERT_TRUE(XmsgInitThreads());
    ExpectAllRows();
}

TEST(MtBuiltinFirstUse, TableAccessor) {
    // The number table is asked for first, and the name table must then already hold one entry for
    // each built-in type.
    EXPECT_NE(XmsgMtGetNumTable(), nullptr);
    EXPECT_EQ(XutHashGetSize(XmsgMtGetNameTable()), kBuiltinCount);
    ExpectAllRows();
}

// ZB_HEADER_STR_ENCODE is read at each creation, whatever its value.
TEST(MtHeaderEncode, SetBeforeFirstUse) {
    // Must come before AllTypes, because that call builds the rows and each row reads the variable
    // as it is created.
    ASSERT_EQ(setenv("ZB_HEADER_STR_ENCODE", "", 1), 0);
    std::vector<XmsgMt> all = AllTypes();
    ASSERT_EQ(all.size(), static_cast<size_t>(kBuiltinCount));
    for (XmsgMt mt : all) {
        X_INT4 flag = 0;
        ASSERT_TRUE(XmsgMtGetHeaderStrEncode(mt, &flag));
        EXPECT_EQ(flag, 1);
    }
    // Removed again so that types created later in this process do not pick up the flag.
    unsetenv("ZB_HEADER_STR_ENCODE");
}

TEST(MtHeaderEncode, SetBetweenTwoCreates) {
    ASSERT_EQ(unsetenv("ZB_HEADER_STR_ENCODE"), 0);
    // This create is also the first use here, so the built-in rows are made while the variable is
    // unset; the check of "time" at the end relies on that.
    XmsgMt before = XmsgMtCreate("before", 1, "");
    // The value "0" still turns the flag on: being set is what counts, not what the variable says.
    ASSERT_EQ(setenv("ZB_HEADER_STR_ENCODE", "0", 1), 0);
    XmsgMt after = XmsgMtCreate("after", 2, "");
    unsetenv("ZB_HEADER_STR_ENCODE");
    XmsgMt later = XmsgMtCreate("later", 3, "");
    X_INT4 flag = -1;
    ASSERT_TRUE(XmsgMtGetHeaderStrEncode(before, &flag));
    // The flag is fixed at creation, so setting the variable afterwards leaves this type at 0.
    EXPECT_EQ(flag, 0);
    ASSERT_TRUE(XmsgMtGetHeaderStrEncode(after, &flag));
    EXPECT_EQ(flag, 1);
    ASSERT_TRUE(XmsgMtGetHeaderStrEncode(later, &flag));
    EXPECT_EQ(flag, 0);
    ASSERT_TRUE(XmsgMtGetHeaderStrEncode(XmsgMtLookup("time"), &flag));
    EXPECT_EQ(flag, 0);
}

} // namespace

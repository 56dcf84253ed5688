// Watches recorded on a server connection that is not connected: the checks of every
// setter, the names as they are stored, the thresholds, and the printout.
#include <gtest/gtest.h>

#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <functional>
#include <string>

#include "tests/support/allocfail.h"
#include "tests/support/output.h"

namespace {

// Drives the watch setters, getters and print function of one connection object that is created
// for each test and never opened, so a watch exists only as an entry in that object. A test
// changes the record through a setter, then reads it back through the matching getter or through
// the printout. A refused call is judged by its return value and by the error number, which is
// read straight after it. Getter results start at the opposite of the expected value where the
// test must prove that the getter wrote them.
class Watches : public testing::Test {
  protected:
    void SetUp() override {
        // Must be off before the first setter runs: with it on, a setter on an unconnected object
        // opens the connection.
        ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_auto_connect"), FALSE));
        // The last argument is the default prefix the expected names rest on: "abc" is recorded as
        // "/p/abc".
        srv_ = XipcSrvConnCreate("/t/me", "proj", "tcp:127.0.0.1:1", "/p");
        ASSERT_NE(srv_, nullptr);
    }
    void TearDown() override { XipcSrvConnDestroy(srv_); }
    // Everything XipcSrvMonPrintWatch prints.
    std::string Printed() {
        // The text buffer is shared between calls, so it is emptied first and each result holds
        // one printout only.
        plex::test::PrintedText().clear();
        // EXPECT, not ASSERT, because a fatal assertion cannot return from a function with a
        // result. Success is expected even when nothing is recorded.
        EXPECT_TRUE(XipcSrvMonPrintWatch(srv_, plex::test::CollectPrint));
        return plex::test::PrintedText();
    }
    // Null until created, because TearDown runs even when an assertion stops SetUp early.
    XipcSrvConn srv_ = nullptr;
};

// Each setter's argument checks, in the order they are made; nothing is recorded by a
// refused call.
TEST_F(Watches, SettersRefuseBadArguments) {
    XipcSrvConn srv = srv_;
    struct Row {
        const char *what;
        // Run inside the loop, not while the table is built, so that the error number can be
        // cleared just before the call.
        std::function<X_BOOL()> call;
        X_INT4 error;
    };
    // A row with two bad arguments fixes the order of the checks: watch -1 on a null object gives
    // X_ERR_VALUE_INVALID, so the watch value is looked at before the pointer. Turning off what is
    // not recorded counts as no change and gives X_ERR_VALUE_SAME.
    const Row rows[] = {
        {"flag watch 2", [&] { return XipcSrvMonClientNamesSetWatch(srv, 2); },
         X_ERR_VALUE_INVALID},
        {"bad watch before null object", [&] { return XipcSrvMonServerNamesSetWatch(nullptr, -1); },
         X_ERR_VALUE_INVALID},
        {"null object", [&] { return XipcSrvMonProjectNamesSetWatch(nullptr, 1); },
         X_ERR_NULL_POINTER},
        {"flag already off", [&] { return XipcSrvMonServerConnSetWatch(srv, 0); },
         X_ERR_VALUE_SAME},
        {"null client", [&] { return XipcSrvMonClientTimeSetWatch(srv, nullptr, 1); },
         X_ERR_NULL_POINTER},
        {"invalid subject", [&] { return XipcSrvMonSubjectSubscribeSetWatch(srv, "/", 1); },
         X_ERR_VALUE_INVALID},
        {"name not watched", [&] { return XipcSrvMonClientBufferSetWatch(srv, "abc", 0); },
         X_ERR_VALUE_SAME},
        {"null type", [&] { return XipcSrvMonClientMsgRecvSetWatch(srv, "abc", nullptr, 1); },
         X_ERR_NULL_POINTER},
        {"type not watched", [&] { return XipcSrvMonClientMsgSendSetWatch(srv, "@", "x", 0); },
         X_ERR_VALUE_SAME},
        {"congestion off unknown",
         [&] { return XipcSrvMonClientCongestionSetWatch(srv, "abc", 20, 10, 0); },
         X_ERR_VALUE_SAME},
        {"server congestion null process",
         [&] { return XipcSrvMonServerCongestionSetWatch(srv, "s1", nullptr, 20, 10, 1); },
         X_ERR_NULL_POINTER},
        {"server congestion off unknown",
         [&] { return XipcSrvMonServerCongestionSetWatch(srv, "s1", "/c", 20, 10, 0); },
         X_ERR_VALUE_SAME},
        {"getter null out", [&] { return XipcSrvMonClientTimeGetWatch(srv, "abc", nullptr); },
         X_ERR_NULL_POINTER},
        {"getter invalid subject",
         [&] {
             // Gives the getter a valid place for its answer, so that only the subject name can be
             // the reason for the refusal.
             X_INT4 on = 0;
             return XipcSrvMonSubjectSubscribeGetWatch(srv, " / ", &on);
         },
         X_ERR_VALUE_INVALID},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Neighbouring rows may expect the same error, as the first two do, so a number left by
        // the row before could pass for this one's.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(row.call());
        EXPECT_EQ(XutErrNumGet(), row.error);
    }
    // One look after all rows is enough: an entry left by any refused call would show up as a line
    // here.
    EXPECT_EQ(Printed(), "");
}

// A name is stored with the default prefix ("@" as it stands) and found again under either
// form; turning it on twice is refused.
TEST_F(Watches, NamesTakeTheDefaultPrefix) {
    ASSERT_TRUE(XipcSrvMonClientTimeSetWatch(srv_, "abc", 1));
    X_INT4 on = FALSE;
    // The short form, the stored form and the stored form in capitals all find the one entry, so
    // lookup ignores case.
    for (const char *name : {"abc", "/p/abc", "/P/ABC"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(XipcSrvMonClientTimeGetWatch(srv_, name, &on));
        EXPECT_TRUE(on);
    }
    EXPECT_FALSE(XipcSrvMonClientTimeSetWatch(srv_, "abc", 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    // The flag is still TRUE from the loop, so FALSE has to come from this call. The entry for one
    // client does not answer for "@".
    ASSERT_TRUE(XipcSrvMonClientTimeGetWatch(srv_, "@", &on));
    EXPECT_FALSE(on);

    ASSERT_TRUE(XipcSrvMonClientMsgRecvSetWatch(srv_, "@", "some_type", 1));
    ASSERT_TRUE(XipcSrvMonSubjectSubscribeSetWatch(srv_, "a.b", 1));
    ASSERT_TRUE(XipcSrvMonServerCongestionSetWatch(srv_, "srv1", "/c/one", 20, 10, 1));
    // Lines come grouped by kind of watch, not in the order of the calls: subject_subscribe was
    // set after client_time but prints before it. Type and server names get no prefix, and
    // "/c/one" keeps its own leading slash.
    EXPECT_EQ(Printed(), "Watching subject_subscribe </p/a.b>.\n"
                         "Watching client_time </p/abc>.\n"
                         "Watching client_msg_recv <@> <some_type>.\n"
                         "Watching server (srv1) congestion, conn (/c/one), high water = 20, "
                         "low water = 10\n");

    // Off again: the entries go, the message table keeps the client without types.
    ASSERT_TRUE(XipcSrvMonClientTimeSetWatch(srv_, "/p/abc", 0));
    // Recorded as "some_type" and removed in capitals, so type names are matched without regard to
    // case too.
    ASSERT_TRUE(XipcSrvMonClientMsgRecvSetWatch(srv_, "@", "SOME_TYPE", 0));
    // The getter succeeds for a type that is no longer watched; its answer is in the flag, not in
    // the return value.
    ASSERT_TRUE(XipcSrvMonClientMsgRecvGetWatch(srv_, "@", "some_type", &on));
    EXPECT_FALSE(on);
}

// Thresholds: a low water outside 0..high is refused with catalog message 214, the same
// thresholds twice with 11, new ones update the record.
TEST_F(Watches, ClientCongestionThresholds) {
    plex::test::OutputCapture output;
    // The high water comes first: here it is 10, and a low water of 20 lies above it.
    EXPECT_FALSE(XipcSrvMonClientCongestionSetWatch(srv_, "abc", 10, 20, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_NE(output.text().find("low water between 0 and the high water"), std::string::npos)
        << output.text();
    // The other end of the range: -1 is below 0.
    EXPECT_FALSE(XipcSrvMonClientCongestionSetWatch(srv_, "abc", 10, -1, 1));
    ASSERT_TRUE(XipcSrvMonClientCongestionSetWatch(srv_, "abc", 20, 10, 1));
    EXPECT_FALSE(XipcSrvMonClientCongestionSetWatch(srv_, "abc", 20, 10, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    // Only the high water differs, 30 instead of 20, which is enough to be accepted. The printout
    // then shows a single line, so the entry was changed and not doubled.
    ASSERT_TRUE(XipcSrvMonClientCongestionSetWatch(srv_, "abc", 30, 10, 1));
    EXPECT_EQ(Printed(), "Watching client congestion </p/abc>, high water = 30, low water = 10\n");
    // Turning off takes any thresholds.
    ASSERT_TRUE(XipcSrvMonClientCongestionSetWatch(srv_, "abc", 0, 99, 0));
    X_INT4 on = TRUE;
    ASSERT_TRUE(XipcSrvMonClientCongestionGetWatch(srv_, "abc", &on));
    EXPECT_FALSE(on);
}

// A watched process named by a pattern is refused (message 217); the server's record goes
// with its last watched connection; a second on request is refused, not an update.
TEST_F(Watches, ServerCongestion) {
    {
        plex::test::OutputCapture output;
        // Both wildcard forms, "*" and "...", with thresholds that would be accepted, so the name
        // alone causes the refusal.
        for (const char *name : {"/c/*", "/c/..."}) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(XipcSrvMonServerCongestionSetWatch(srv_, "s1", name, 20, 10, 1));
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
        }
        EXPECT_NE(output.text().find("holds a wildcard"), std::string::npos) << output.text();
    }
    EXPECT_FALSE(XipcSrvMonServerCongestionSetWatch(srv_, "s1", "/c/a", 5, 10, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    ASSERT_TRUE(XipcSrvMonServerCongestionSetWatch(srv_, "s1", "/c/a", 20, 10, 1));
    ASSERT_TRUE(XipcSrvMonServerCongestionSetWatch(srv_, "s1", "/c/b", 20, 10, 1));
    // "S1" finds the record of "s1". The new high water of 40 does not help: unlike a client
    // congestion watch, this one has to be turned off before it can be set with other thresholds.
    EXPECT_FALSE(XipcSrvMonServerCongestionSetWatch(srv_, "S1", "/c/a", 40, 10, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    // Turning off ignores the thresholds, so zeros will do. After this call "/c/b" is still
    // watched on the server; the next call removes the last one.
    ASSERT_TRUE(XipcSrvMonServerCongestionSetWatch(srv_, "s1", "/c/a", 0, 0, 0));
    ASSERT_TRUE(XipcSrvMonServerCongestionSetWatch(srv_, "s1", "/c/b", 0, 0, 0));
    X_INT4 on = TRUE;
    // Asking about a server without any watched connection is not an error; the answer is just
    // FALSE.
    ASSERT_TRUE(XipcSrvMonServerCongestionGetWatch(srv_, "s1", "/c/a", &on));
    EXPECT_FALSE(on);
    EXPECT_FALSE(XipcSrvMonServerCongestionSetWatch(srv_, "s1", "/c/a", 0, 0, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
}

// The printout follows the record's order, with server_conn last; without any watch it
// prints nothing and says so through catalog message 50.
TEST_F(Watches, PrintWatchOrder) {
    // Set before the first printout, since the test looks for the message about an empty record in
    // the captured output.
    ASSERT_TRUE(XutOptionSetEnum(XutOptionLookup("trace_level"), "info"));
    {
        plex::test::OutputCapture output;
        EXPECT_EQ(Printed(), "");
        EXPECT_NE(output.text().find("No watch is recorded"), std::string::npos) << output.text();
    }
    // Set in a different order from the expected lines: server_conn goes in first here and must
    // still print last.
    ASSERT_TRUE(XipcSrvMonServerConnSetWatch(srv_, 1));
    ASSERT_TRUE(XipcSrvMonClientSubscribeSetWatch(srv_, "@", 1));
    ASSERT_TRUE(XipcSrvMonClientMsgSendSetWatch(srv_, "x", "t", 1));
    ASSERT_TRUE(XipcSrvMonProjectNamesSetWatch(srv_, 1));
    ASSERT_TRUE(XipcSrvMonSubjectNamesSetWatch(srv_, 1));
    EXPECT_EQ(Printed(), "Watching project_names.\n"
                         "Watching subject_names.\n"
                         "Watching client_subscribe <@>.\n"
                         "Watching client_msg_send </p/x> <t>.\n"
                         "Watching server_conn.\n");
    // Refused although there are watches to print.
    EXPECT_FALSE(XipcSrvMonPrintWatch(srv_, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// Memory refused anywhere in a setter fails it with 30 and leaves the record as it was.
TEST_F(Watches, RefusedMemoryChangesNothing) {
    XipcSrvConn srv = srv_;
    struct Row {
        const char *what;
        std::function<X_BOOL()> set;
        // Asks about exactly the watch that set turns on, so the two must be kept in step.
        std::function<X_BOOL(X_INT4 *)> get;
    };
    const Row rows[] = {
        {"client time", [&] { return XipcSrvMonClientTimeSetWatch(srv, "abc", 1); },
         [&](X_INT4 *on) { return XipcSrvMonClientTimeGetWatch(srv, "abc", on); }},
        {"client names", [&] { return XipcSrvMonClientNamesSetWatch(srv, 1); },
         [&](X_INT4 *on) { return XipcSrvMonClientNamesGetWatch(srv, on); }},
        {"message receive", [&] { return XipcSrvMonClientMsgRecvSetWatch(srv, "@", "t1", 1); },
         [&](X_INT4 *on) { return XipcSrvMonClientMsgRecvGetWatch(srv, "@", "t1", on); }},
        {"client congestion",
         [&] { return XipcSrvMonClientCongestionSetWatch(srv, "abc", 20, 10, 1); },
         [&](X_INT4 *on) { return XipcSrvMonClientCongestionGetWatch(srv, "abc", on); }},
        {"server congestion",
         [&] { return XipcSrvMonServerCongestionSetWatch(srv, "s1", "/c", 20, 10, 1); },
         [&](X_INT4 *on) { return XipcSrvMonServerCongestionGetWatch(srv, "s1", "/c", on); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The callback checks the record after each refused attempt. An entry left behind would
        // also make the next attempt fail as already watched, so the sweep can only end in success
        // if every failure leaves nothing.
        plex::test::AllocSweep(row.set, [&](bool refused) {
            if (!refused)
                return;
            X_INT4 on = TRUE;
            EXPECT_TRUE(row.get(&on));
            EXPECT_FALSE(on);
        });
        // The sweep's final attempt got its memory, so the watch must now be on. Entries from
        // earlier rows stay, which is harmless because each row uses a different kind of watch.
        X_INT4 on = FALSE;
        ASSERT_TRUE(row.get(&on));
        EXPECT_TRUE(on);
    }
}

} // namespace

// The default server connection: made on first use, the identity options following its
// status, the legacy lists, and the family's members each checked once against the call
// they forward to.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/reridira.h"

namespace {

using plex::test::Reridira;

// The default object reaches the server through option "server_names".
void PointAt(Reridira &server) {
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_start_delay"), 0.0));
    std::string link = server.link_name();
    // A list of one node: no next node, and the text is the link. data() is used because the node
    // takes a writable string.
    XutStrListNode node{nullptr, link.data()};
    ASSERT_TRUE(XutOptionSetStrList(XutOptionLookup("server_names"), &node));
}

// Text and enumeration options alike.
std::string OptionText(const char *name) {
    // The string getter is tried first and the enumeration getter only if that one fails. An
    // option that gives neither, or a null value, reads as "".
    XutOption option = XutOptionLookup(name);
    X_STR value = nullptr;
    if ((XutOptionGetStr(option, &value) || XutOptionGetEnum(option, &value)) && value != nullptr)
        return value;
    return "";
}

// Finds out by really setting the value, so a true result leaves the option changed. The
// enumeration getter serves only to pick the setter that fits the option's type.
bool CanSet(const char *name, const char *value) {
    XutOption option = XutOptionLookup(name);
    X_STR now = nullptr;
    if (XutOptionGetEnum(option, &now))
        return XutOptionSetEnum(option, value) != FALSE;
    return XutOptionSetStr(option, value) != FALSE;
}

XipcSrvConn Default() {
    XipcSrvConn srv = nullptr;
    EXPECT_TRUE(XipcSrvGetSrv(&srv));
    return srv;
}

// Starts at -1, which is none of the statuses, so a call that fails to write can't pass for
// X_IPC_SRV_STATUS_NONE.
X_INT4 Status() {
    X_INT4 status = -1;
    EXPECT_TRUE(XipcSrvGetConnStatus(&status));
    return status;
}

// Looks the type up first, so that several uses in one process share one type 7101 instead of
// creating it again.
XmsgMt TextType() {
    XmsgMt mt = XmsgMtLookup("default_text");
    return mt != nullptr ? mt : XmsgMtCreate("default_text", 7101, "str");
}

// The first member that needs the object makes it; with auto-connect the first send opens
// it full on the server the options name.
TEST(SrvDefault, FirstSendMakesAndOpensTheObject) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    PointAt(server);
    // Set before anything makes the object, since the object takes its identity from the options.
    plex::test::SetTextOption("unique_subject", "/dflt/me");
    // Locking does not make the object. With none there yet it fails with a null pointer error,
    // unlike an object without a lock, which gives X_ERR_VALUE_INVALID.
    EXPECT_FALSE(XipcSrvLock());
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ASSERT_TRUE(XipcSrvMsgWrite("/dflt/news", TextType(), 0, X_MSG_FT_STR, "first", 0))
        << XutErrNumGet();
    // Making and opening the object also leaves a value in this option, which the test never set.
    EXPECT_EQ(OptionText("server_gmd_file_name"), "zbserver");
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_FULL);
    // The flush pushes the message out before the test waits for the server to report type 7101
    // from this client.
    ASSERT_TRUE(XipcSrvFlush());
    EXPECT_TRUE(server.Wait("msg /dflt/me 7101"));
    // The same object every time, until another one takes its place.
    XipcSrvConn first = Default();
    EXPECT_EQ(Default(), first);
    XipcSrvConn other = XipcSrvConnCreate("/dflt/other", nullptr, nullptr, nullptr);
    // From here on the family acts on the other object, which was never opened, so the status
    // drops to none while the first one stays open.
    ASSERT_TRUE(XipcSrvSetSrv(other));
    EXPECT_EQ(Default(), other);
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_NONE);
    EXPECT_FALSE(XipcSrvSetSrv(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The first object is put back before the other is destroyed, so the default never points to a
    // destroyed object.
    ASSERT_TRUE(XipcSrvSetSrv(first));
    XipcSrvConnDestroy(other);
    EXPECT_TRUE(XipcSrvDestroy(X_IPC_SRV_STATUS_NONE));
}

// While the object is warm or full the unique subject and prefix cannot change through
// options, while it is full the project cannot either; the server's prefix is adopted
// when the option has none.
TEST(SrvDefault, IdentityOptionsFollowTheStatus) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    // rfind with position 0 matches only at the start, so this asks whether the reply begins with
    // "ok". The server must have its prefix before the first full open, which is when the client
    // adopts it.
    ASSERT_EQ(server.Command("prefix /given").rfind("ok", 0), 0u);
    PointAt(server);
    plex::test::SetTextOption("unique_subject", "/ro/me");
    // One step and what may be set after it. The subject and the prefix share a flag because they
    // are locked in the same statuses.
    struct Row {
        std::function<bool()> step;
        bool unique_settable, project_settable;
    };
    // The rows build on each other: none to warm, warm to full, full back to warm, warm to full
    // again, then none. Moving or removing a row changes the status the next one starts from. The
    // third row shows that going back to warm frees the project but not the subject.
    const Row rows[] = {
        {[] { return XipcSrvCreate(X_IPC_SRV_STATUS_WARM) != FALSE; }, false, true},
        {[] { return XipcSrvCreate(X_IPC_SRV_STATUS_FULL) != FALSE; }, false, false},
        {[] { return XipcSrvDestroyWarm() != FALSE; }, false, true},
        {[] { return XipcSrvCreate(X_IPC_SRV_STATUS_FULL) != FALSE; }, false, false},
        {[] { return XipcSrvDestroy(X_IPC_SRV_STATUS_NONE) != FALSE; }, true, true},
    };
    int i = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(i++);
        ASSERT_TRUE(row.step()) << XutErrNumGet();
        // The probe writes the value the option already has, so where setting is allowed the
        // identity stays the same for the rows that follow.
        EXPECT_EQ(CanSet("unique_subject", "/ro/me"), row.unique_settable);
        EXPECT_EQ(CanSet("default_subject_prefix", "/given"), row.unique_settable);
        EXPECT_EQ(CanSet("project", "zembrin"), row.project_settable);
    }
    // Adopted at the first full open (the last row set the same value again).
    EXPECT_EQ(OptionText("default_subject_prefix"), "/given");
}

// The counterpart of adoption: the server offers "/given", but the option already holds "/mine"
// before the open and keeps it.
TEST(SrvDefault, APrefixOptionWithAValueIsKept) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    ASSERT_EQ(server.Command("prefix /given").rfind("ok", 0), 0u);
    PointAt(server);
    plex::test::SetTextOption("unique_subject", "/kept/me");
    plex::test::SetTextOption("default_subject_prefix", "/mine");
    ASSERT_TRUE(XipcSrvCreate(X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
    EXPECT_EQ(OptionText("default_subject_prefix"), "/mine");
    ASSERT_TRUE(XipcSrvDestroyNone(1));
}

// Both vectors grow together, so entry i of each belongs to the same call.
struct Seen {
    std::vector<std::pair<intptr_t, intptr_t>> statuses;
    std::vector<Xconn> conns;
};

// Keeps the connection as a bare pointer, to be compared later and not used, since it may be
// closed by then.
void Record(X_PTR conn, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XipcSrvConnStatusCbData *>(call_data);
    auto *seen = static_cast<Seen *>(arg);
    seen->statuses.emplace_back(data->old_status, data->new_status);
    seen->conns.push_back(static_cast<Xconn>(conn));
}

// "srv_create" runs on every open, "srv_destroy" on every close, each with both statuses.
TEST(SrvDefault, LegacyListsSeeEveryStatusChange) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    PointAt(server);
    plex::test::SetTextOption("unique_subject", "/legacy/me");
    Seen created, destroyed;
    // Looking up does not register anything: before the create call the pair of function and
    // argument is unknown.
    EXPECT_EQ(XipcSrvCreateCbLookup(Record, &created), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(XipcSrvCreateCbCreate(nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutCb cb = XipcSrvCreateCbCreate(Record, &created);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(XipcSrvCreateCbLookup(Record, &created), cb);
    // The same function goes into both lists with a different argument, so opens and closes are
    // recorded apart.
    ASSERT_NE(XipcSrvDestroyCbCreate(Record, &destroyed), nullptr);

    ASSERT_TRUE(XipcSrvCreate(X_IPC_SRV_STATUS_WARM));
    // Taken while the connection is open, because the expectations below compare it after
    // everything is closed.
    Xconn warm = XipcSrvGetWarmConn();
    ASSERT_TRUE(XipcSrvCreate(X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
    Xconn full = XipcSrvGetConn();
    // Closed in two steps, full to warm and warm to none, so that the destroy list runs twice.
    ASSERT_TRUE(XipcSrvDestroy(X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(XipcSrvDestroy(X_IPC_SRV_STATUS_NONE));
    using P = std::pair<intptr_t, intptr_t>;
    // With none, warm and full as 0, 1 and 2, the two opens give {0, 1} and {1, 2}, and the two
    // closes give {2, 1} and {1, 0}. The old status comes first in each pair.
    EXPECT_EQ(created.statuses, (std::vector<P>{{0, 1}, {1, 2}}));
    EXPECT_EQ(created.conns, (std::vector<Xconn>{warm, full}));
    EXPECT_EQ(destroyed.statuses, (std::vector<P>{{2, 1}, {1, 0}}));
    // On a close the callbacks get no connection, whereas on an open they get the one just made.
    EXPECT_EQ(destroyed.conns, (std::vector<Xconn>{nullptr, nullptr}));
}

// Asking whether a server runs leaves a warm object warm; logs of message types change only
// while the object is not connected.
TEST(SrvDefault, IsRunningAndTypeLogs) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    PointAt(server);
    plex::test::SetTextOption("unique_subject", "/run/me");
    // Allowed because the object has not been opened yet.
    ASSERT_TRUE(XipcSrvLogAddMt(0, TextType()));
    EXPECT_FALSE(XipcSrvLogAddMt(0, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ASSERT_TRUE(XipcSrvCreate(X_IPC_SRV_STATUS_WARM));
    // Warm already counts as connected here, so the removal is refused before any server is
    // involved.
    EXPECT_FALSE(XipcSrvLogRemoveMt(0, TextType()));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_ALREADY_CONNECTED);
    EXPECT_TRUE(XipcSrvIsRunning());
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_WARM);
    // The server accepted a connection, so the answer came from really asking it and not from the
    // warm status.
    EXPECT_TRUE(server.Wait("accepts 1"));
    ASSERT_TRUE(XipcSrvDestroy(X_IPC_SRV_STATUS_NONE));
    // The same removal that failed while warm succeeds once the status is none.
    EXPECT_TRUE(XipcSrvLogRemoveMt(0, TextType()));
    // From none, asking opens and closes completely again.
    EXPECT_TRUE(XipcSrvIsRunning());
    EXPECT_EQ(Status(), X_IPC_SRV_STATUS_NONE);
    server.Stop();
    EXPECT_FALSE(XipcSrvIsRunning());
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
}

// Each forwarding member gives what its call gives on the default object: the same
// result and error number, from the same state.
TEST(SrvDefault, MembersActOnTheDefaultObject) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    PointAt(server);
    plex::test::SetTextOption("unique_subject", "/fwd/me");
    // The object behind the members, fetched once so that each row can make the direct call on the
    // very same one.
    XipcSrvConn srv = Default();
    ASSERT_TRUE(XipcSrvCreate(X_IPC_SRV_STATUS_FULL)) << XutErrNumGet();
    // Both functions return their outcome as text, so members with different output types fit one
    // table and one comparison.
    struct Row {
        const char *name;
        std::function<std::string()> member, call;
    };
    // Writes an outcome as ok/error/value. The error number is read only after a failure and
    // stands as 0 otherwise, so a success looks like "1/0/..." and a failure like "0/" with its
    // number.
    auto out = [](bool ok, const std::string &value = "") {
        return std::to_string(ok) + "/" + std::to_string(ok ? 0 : XutErrNumGet()) + "/" + value;
    };
    // A std::string can't be built from a null pointer, so null gets a text of its own.
    auto text = [](X_CONST_STR s) { return std::string(s != nullptr ? s : "(null)"); };
    auto num = [](X_INT4 n) { return std::to_string(n); };
    // Some rows pass bad input on purpose (mode 7, a timeout of -2, a null message, credentials
    // while full), so that error numbers are compared as well as results. A new row must leave the
    // object as it found it, because the member runs first and the direct call second. A row that
    // sent a message, for example, could shift a traffic count between the two.
    const Row rows[] = {
        {"GetConn", [&] { return out(XipcSrvGetConn() == srv->conn); },
         [&] { return out(XipcSrvConnGetConn(srv) == srv->conn); }},
        {"GetWarmConn", [&] { return out(XipcSrvGetWarmConn() != nullptr); },
         [&] { return out(XipcSrvConnGetWarmConn(srv) != nullptr); }},
        {"GetUniqueSubject",
         [&] {
             X_CONST_STR s = nullptr;
             return out(XipcSrvGetUniqueSubject(&s), text(s));
         },
         [&] {
             X_CONST_STR s = nullptr;
             return out(XipcSrvConnGetUniqueSubject(srv, &s), text(s));
         }},
        {"GetNode",
         [&] {
             X_CONST_STR s = nullptr;
             return out(XipcSrvGetNode(&s), text(s));
         },
         [&] {
             X_CONST_STR s = nullptr;
             return out(XipcSrvConnGetNode(srv, &s), text(s));
         }},
        {"GetPid",
         [&] {
             X_INT4 n = 0;
             return out(XipcSrvGetPid(&n), num(n));
         },
         [&] {
             X_INT4 n = 0;
             return out(XipcSrvConnGetPid(srv, &n), num(n));
         }},
        {"GetSocket(NULL)", [&] { return out(XipcSrvGetSocket(nullptr)); },
         [&] { return out(XipcSrvConnGetSocket(srv, nullptr)); }},
        {"SubjectGetSubscribe",
         [&] {
             X_INT4 n = -1;
             return out(XipcSrvSubjectGetSubscribe("/fwd/me", &n), num(n));
         },
         [&] {
             X_INT4 n = -1;
             return out(XipcSrvConnSubjectGetSubscribe(srv, "/fwd/me", &n), num(n));
         }},
        {"SubjectNumSubscribe",
         [&] {
             X_INT4 count = 0;
             // The member side takes its count from the sorted list and frees that array itself;
             // the other side asks for the number directly.
             XipcSrvConnSubscription **all = XipcSrvSubjectSortSubscribe(&count);
             XutFree(all);
             return out(all != nullptr, num(count));
         },
         [&] { return out(true, num(XipcSrvConnSubjectNumSubscribe(srv))); }},
        {"TrafficGetMsgsSent",
         [&] {
             X_INT4 n = 0;
             return out(XipcSrvTrafficGetMsgsSent(&n), num(n));
         },
         [&] {
             X_INT4 n = 0;
             return out(XipcSrvConnTrafficGetMsgsSent(srv, &n), num(n));
         }},
        {"GetNumQueued",
         [&] {
             X_INT4 n = -1;
             return out(XipcSrvGetNumQueued(&n), num(n));
         },
         [&] {
             X_INT4 n = -1;
             return out(XipcSrvConnGetNumQueued(srv, &n), num(n));
         }},
        {"Check(bad mode)", [&] { return out(XipcSrvCheck(7, 0.0)); },
         [&] { return out(XipcSrvConnCheck(srv, 7, 0.0)); }},
        {"MsgNext(-2)", [&] { return out(XipcSrvMsgNext(-2.0) != nullptr); },
         [&] { return out(XipcSrvConnMsgNext(srv, -2.0) != nullptr); }},
        {"MsgSend(NULL)", [&] { return out(XipcSrvMsgSend(nullptr, 0)); },
         [&] { return out(XipcSrvConnMsgSend(srv, nullptr, 0)); }},
        {"SetCredentials(full)", [&] { return out(XipcSrvSetCredentials(2, "x", 1)); },
         [&] { return out(XipcSrvConnSetCredentials(srv, 2, "x", 1)); }},
        {"GetDispatcher",
         [&] {
             XipcDispatcher d = nullptr;
             return out(XipcSrvGetDispatcher(&d), std::to_string(d == nullptr));
         },
         [&] {
             XipcDispatcher d = nullptr;
             return out(XipcSrvConnGetDispatcher(srv, &d), std::to_string(d == nullptr));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The error number is cleared before each side, so an error left by the member can't make
        // the direct call look as if it had set the same one.
        XutErrNumSet(X_ERR_NONE);
        std::string by_member = row.member();
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(by_member, row.call());
    }
    // Changes through members are the object's.
    ASSERT_TRUE(XipcSrvSubjectSetSubscribeLb("/fwd/news", 1, 0));
    // Start values that differ from the expected 1 and 0, so the checks hold only if the call
    // wrote both.
    X_INT4 subscribed = 0, lb = -1;
    ASSERT_TRUE(XipcSrvConnSubjectGetSubscribeLb(srv, "/fwd/news", &subscribed, &lb));
    EXPECT_EQ(subscribed, 1);
    EXPECT_EQ(lb, 0);
    // The subscription has to leave the client before the server can report it.
    ASSERT_TRUE(XipcSrvFlush());
    EXPECT_TRUE(server.Wait("subscribed /fwd/me /fwd/news"));
    X_INT4 mode = -1;
    // Mode 1 is read back through the family; 2 is refused as an invalid value.
    ASSERT_TRUE(XipcSrvSetBlockMode(1));
    ASSERT_TRUE(XipcSrvGetBlockMode(&mode));
    EXPECT_EQ(mode, 1);
    EXPECT_FALSE(XipcSrvSetBlockMode(2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    ASSERT_TRUE(XipcSrvDestroy(X_IPC_SRV_STATUS_NONE));
    // Without a server the calls that need the full connection fail with 502.
    server.Stop();
    EXPECT_FALSE(XipcSrvGetBlockMode(&mode));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    EXPECT_FALSE(XipcSrvSetSocket(-1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
}

} // namespace

namespace {

// IPC_INIT_THREADS makes the first XipcSrvCreate switch the library to thread mode, so the
// default object has a lock that XipcSrvLock takes.
TEST(SrvDefault, CreateSwitchesToThreadsOnRequest) {
    // Set before the first XipcSrvCreate, which is the call that looks at it.
    ASSERT_EQ(setenv("IPC_INIT_THREADS", "1", 1), 0);
    // The mode belongs to the whole process, so this test needs one where nothing has switched it
    // on yet; otherwise the check after the create would prove nothing.
    ASSERT_FALSE(XipcThreadEnabled());
    ASSERT_TRUE(XipcSrvCreate(X_IPC_SRV_STATUS_WARM)) << XutErrNumGet();
    EXPECT_TRUE(XipcThreadEnabled());
    EXPECT_TRUE(XipcSrvLock());
    EXPECT_TRUE(XipcSrvUnlock());
    EXPECT_TRUE(XipcSrvDestroy(X_IPC_SRV_STATUS_NONE));
    // Takes the variable away so that a later test in the same process does not inherit it.
    unsetenv("IPC_INIT_THREADS");
}

// Before the switch the object has no lock to take.
TEST(SrvDefault, LockNeedsThreadMode) {
    // Holds only while the process is not in thread mode. The object exists here, so the error is
    // X_ERR_VALUE_INVALID and not the null pointer error of a missing object.
    ASSERT_TRUE(XipcSrvCreate(X_IPC_SRV_STATUS_WARM)) << XutErrNumGet();
    EXPECT_FALSE(XipcSrvLock());
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_TRUE(XipcSrvDestroy(X_IPC_SRV_STATUS_NONE));
}

} // namespace

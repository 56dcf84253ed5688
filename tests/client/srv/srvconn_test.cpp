// The server connection object: creation, the process-wide list, statuses and accessors.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/srv/srvconn_internal.h"
#include "tests/support/allocfail.h"

namespace {

// Every "srv_change" call, as (object, action).
std::vector<std::pair<XipcSrvConn, intptr_t>> changes;

// The object pointer is stored as a plain value, so an entry can still be compared after its
// object has been destroyed. Entries are only ever appended. The list stays exact because the one
// test that registers this callback removes it again before it ends.
void RecordChange(X_PTR object, X_PTR call_data, X_PTR /*arg*/) {
    changes.emplace_back(static_cast<XipcSrvConn>(object),
                         static_cast<XipcSrvConnChangeCbData *>(call_data)->action);
}

// Every "srv_open" or "srv_close" call, as (old, new) with the callback's tag.
std::vector<std::string> status_calls;

// The tag comes in through the registration argument and is read as a C string, so every
// registration of this callback must pass a terminated, non-null text. Going from status 0 to 1
// under the tag "open" gives "open 0->1".
void RecordStatus(X_PTR /*object*/, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XipcSrvConnStatusCbData *>(call_data);
    status_calls.push_back(std::string(static_cast<const char *>(arg)) + " " +
                           std::to_string(data->old_status) + "->" +
                           std::to_string(data->new_status));
}

TEST(SrvConnList, ChangeCallbacksSeeEveryObjectJoinAndLeaveInOrder) {
    // Before any registration there is nothing to find; before any object no lookup finds
    // one, and it leaves the error number alone.
    EXPECT_EQ(XipcSrvConnChangeCbLookup(RecordChange, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // This connection belongs to no server connection object, so looking it up has to come back
    // empty.
    Xconn stray = XconnCreate();
    // The failed callback lookup above left "not found" behind. Setting an unrelated code first
    // makes it visible if the connection lookup touches the error number.
    XutErrNumSet(X_ERR_TIMEOUT);
    EXPECT_EQ(XipcSrvConnLookup(stray), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);

    // Registered before either object exists, so that both creations are recorded as well as both
    // destructions.
    XutCb cb = XipcSrvConnChangeCbCreate(RecordChange, nullptr);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(XipcSrvConnChangeCbLookup(RecordChange, nullptr), cb);
    // The same function with the same argument counts as a duplicate, and the second registration
    // returns null instead of a second handle.
    EXPECT_EQ(XipcSrvConnChangeCbCreate(RecordChange, nullptr), nullptr);

    // The two creation functions are used side by side, since objects from both must be announced
    // through the same callback.
    XipcSrvConn a = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    XipcSrvConn b = XipcSrvConnCreateNamed("second");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(XipcSrvConnDestroy(a));
    EXPECT_TRUE(XipcSrvConnDestroy(b));
    std::vector<std::pair<XipcSrvConn, intptr_t>> expected = {{a, X_IPC_SRV_CHANGE_CREATE},
                                                              {b, X_IPC_SRV_CHANGE_CREATE},
                                                              {a, X_IPC_SRV_CHANGE_DESTROY},
                                                              {b, X_IPC_SRV_CHANGE_DESTROY}};
    EXPECT_EQ(changes, expected);
    // The registration is not tied to either object and outlives them both. Left in place, it
    // would go on recording the objects that later tests create.
    EXPECT_TRUE(XutCbDestroy(cb));
    XconnDestroy(stray);
}

// Both objects are in the list but only the second gets a connection, so a match has to come from
// comparing slots and not from list position.
TEST(SrvConnList, LookupComparesTheFullAndTheWarmSlot) {
    XipcSrvConn first = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    XipcSrvConn second = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(second, X_IPC_SRV_STATUS_WARM));
    Xconn warm = XipcSrvConnGetWarmConn(second);
    ASSERT_NE(warm, nullptr);
    EXPECT_EQ(XipcSrvConnLookup(warm), second);
    // A full connection stands in the same list; the slot is what is compared.
    Xconn other = XconnCreate();
    EXPECT_EQ(XipcSrvConnLookup(other), nullptr);
    // The slots are written by hand because a real full connection would need a server. Clearing
    // the warm slot as well leaves the full slot as the only one that can match.
    second->conn = other;
    second->warm_conn = nullptr;
    EXPECT_EQ(XipcSrvConnLookup(other), second);
    // The slots are put back before anything is destroyed. The object closes whatever connection
    // it holds, so it must own its warm one again, and must not still point at the one destroyed
    // here by the test.
    second->conn = nullptr;
    second->warm_conn = warm;
    XconnDestroy(other);
    XipcSrvConnDestroy(first);
    // Destroying a warm object closes it first: its connection goes.
    XipcSrvConnDestroy(second);
    EXPECT_EQ(XipcSrvConnLookup(warm), nullptr);
}

// Destroying a warm object closes it ("srv_close" 1 -> 0) before it leaves the list
// ("srv_change" 1).
std::vector<std::string> order;

// Writes to the same list as the change callback below, so the relative order of the two kinds of
// event can be checked.
void NoteClose(X_PTR /*object*/, X_PTR call_data, X_PTR /*arg*/) {
    auto *data = static_cast<XipcSrvConnStatusCbData *>(call_data);
    order.push_back("close " + std::to_string(data->old_status) + "->" +
                    std::to_string(data->new_status));
}

void NoteChange(X_PTR /*object*/, X_PTR call_data, X_PTR /*arg*/) {
    order.push_back("change " +
                    std::to_string(static_cast<XipcSrvConnChangeCbData *>(call_data)->action));
}

TEST(SrvConnList, DestroyClosesBeforeLeavingTheList) {
    XipcSrvConn srv = XipcSrvConnCreate("/order", nullptr, nullptr, nullptr);
    // Registered after the object was created, so its creation is not recorded. With no open
    // callback either, the warm open leaves no entry, and the list holds only what destruction
    // causes.
    XutCb change = XipcSrvConnChangeCbCreate(NoteChange, nullptr);
    ASSERT_NE(change, nullptr);
    ASSERT_NE(XipcSrvConnCloseCbCreate(srv, NoteClose, nullptr), nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    EXPECT_TRUE(XipcSrvConnDestroy(srv));
    EXPECT_EQ(order, (std::vector<std::string>{"close 1->0", "change 1"}));
    XutCbDestroy(change);
}

TEST(SrvConnStatus, WarmOpenAndCloseRunTheStatusCallbacks) {
    XipcSrvConn srv = XipcSrvConnCreate("/me", nullptr, nullptr, nullptr);
    ASSERT_NE(srv, nullptr);
    // One function serves both events, and the tag tells them apart. The arrays are static, so the
    // registered addresses stay valid and distinct for as long as the callbacks can run.
    static char open_tag[] = "open", close_tag[] = "close";
    EXPECT_EQ(XipcSrvConnOpenCbLookup(srv, RecordStatus, open_tag), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    ASSERT_NE(XipcSrvConnOpenCbCreate(srv, RecordStatus, open_tag), nullptr);
    ASSERT_NE(XipcSrvConnCloseCbCreate(srv, RecordStatus, close_tag), nullptr);
    EXPECT_NE(XipcSrvConnOpenCbLookup(srv, RecordStatus, open_tag), nullptr);
    EXPECT_EQ(XipcSrvConnOpenCbCreate(srv, RecordStatus, open_tag), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // "srv_traverse" callbacks belong to the process.
    XutCb traverse = XipcSrvConnTraverseCbCreate(RecordStatus, open_tag);
    ASSERT_NE(traverse, nullptr);
    EXPECT_EQ(XipcSrvConnTraverseCbLookup(RecordStatus, open_tag), traverse);
    // The function alone is not enough for a match: the same function with the other tag is not
    // found.
    EXPECT_EQ(XipcSrvConnTraverseCbLookup(RecordStatus, close_tag), nullptr);
    EXPECT_TRUE(XutCbDestroy(traverse));

    // Starts at a value that is no status, so the check below proves that the getter wrote its
    // result.
    X_INT4 status = -1;
    ASSERT_TRUE(XipcSrvConnGetConnStatus(srv, &status));
    EXPECT_EQ(status, X_IPC_SRV_STATUS_NONE);
    EXPECT_EQ(XipcSrvConnGetConn(srv), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    EXPECT_FALSE(XipcSrvConnCloseNone(srv, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);

    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(XipcSrvConnGetConnStatus(srv, &status));
    EXPECT_EQ(status, X_IPC_SRV_STATUS_WARM);
    EXPECT_EQ(XipcSrvConnGetConn(srv), nullptr);
    // The unique subject is subscribed with load balancing on while connected.
    EXPECT_EQ(XsubjectTableGetSize(srv->subscriptions), 1);
    // No server is reached yet: going full fails as when none answers.
    EXPECT_FALSE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    // The failed attempt to go full has not cost the object its warm state, so asking for warm
    // again is refused as already connected.
    EXPECT_FALSE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_ALREADY_CONNECTED);
    // Closing to warm means stepping down from full. This object is only warm, so there is no full
    // connection to give up.
    EXPECT_FALSE(XipcSrvConnClose(srv, X_IPC_SRV_STATUS_WARM));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);

    EXPECT_TRUE(XipcSrvConnClose(srv, X_IPC_SRV_STATUS_NONE));
    ASSERT_TRUE(XipcSrvConnGetConnStatus(srv, &status));
    EXPECT_EQ(status, X_IPC_SRV_STATUS_NONE);
    EXPECT_EQ(XsubjectTableGetSize(srv->subscriptions), 0);
    // Opened again and left open on purpose, so that the destruction below has to do the closing
    // and produces the second "close 1->0".
    EXPECT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    EXPECT_TRUE(XipcSrvConnDestroy(srv));
    // Two successful opens and two closes give four entries. The refused calls in between must add
    // none.
    std::vector<std::string> expected = {"open 0->1", "close 1->0", "open 0->1", "close 1->0"};
    EXPECT_EQ(status_calls, expected);
}

TEST(SrvConnStatus, InvalidArgumentsAreRefused) {
    XipcSrvConn srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    X_INT4 status = 0;
    struct Case {
        const char *what;
        // Wrapping each call lets functions that return a pointer share the table with those that
        // return a boolean, by comparing the pointer with null.
        std::function<X_BOOL()> call;
        X_INT4 error;
    };
    // The rows sit just outside the accepted ranges: 0 and 3 for opening, -1 and 2 for closing.
    const Case cases[] = {
        {"open 3", [&] { return XipcSrvConnOpen(srv, 3); }, X_ERR_VALUE_INVALID},
        {"open 0", [&] { return XipcSrvConnOpen(srv, 0); }, X_ERR_VALUE_INVALID},
        {"open NULL", [&] { return XipcSrvConnOpen(nullptr, 1); }, X_ERR_NULL_POINTER},
        {"close 2", [&] { return XipcSrvConnClose(srv, 2); }, X_ERR_VALUE_INVALID},
        {"close -1", [&] { return XipcSrvConnClose(srv, -1); }, X_ERR_VALUE_INVALID},
        {"close NULL", [&] { return XipcSrvConnClose(nullptr, 0); }, X_ERR_NULL_POINTER},
        {"close none 2", [&] { return XipcSrvConnCloseNone(srv, 2); }, X_ERR_VALUE_INVALID},
        {"close none NULL", [&] { return XipcSrvConnCloseNone(nullptr, 0); }, X_ERR_NULL_POINTER},
        {"status NULL out", [&] { return XipcSrvConnGetConnStatus(srv, nullptr); },
         X_ERR_NULL_POINTER},
        {"status NULL", [&] { return XipcSrvConnGetConnStatus(nullptr, &status); },
         X_ERR_NULL_POINTER},
        {"destroy NULL", [&] { return XipcSrvConnDestroy(nullptr); }, X_ERR_NULL_POINTER},
        {"open cb NULL", [&] { return XipcSrvConnOpenCbCreate(srv, nullptr, nullptr) != nullptr; },
         X_ERR_NULL_POINTER},
        {"traverse lookup before any",
         [&] { return XipcSrvConnTraverseCbLookup(RecordStatus, nullptr) != nullptr; },
         X_ERR_NOT_FOUND},
        {"no subject callbacks", [&] { return XipcSrvConnSubjectCbDestroyAll(srv); },
         X_ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        // Many neighbouring rows expect the same code. Without the reset, a call that failed
        // without setting an error would pass on the code left by the row before.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(XutErrNumGet(), c.error) << c.what;
    }
    // The object is still closed after every refusal.
    ASSERT_TRUE(XipcSrvConnGetConnStatus(srv, &status));
    EXPECT_EQ(status, X_IPC_SRV_STATUS_NONE);
    XipcSrvConnDestroy(srv);
}

TEST(SrvConnAccessors, UserPropAndDispatcher) {
    XipcSrvConn srv = XipcSrvConnCreate(nullptr, nullptr, nullptr, nullptr);
    int word = 0;
    X_PTR value = nullptr;
    EXPECT_TRUE(XipcSrvConnSetUserProp(srv, &word));
    EXPECT_TRUE(XipcSrvConnGetUserProp(srv, &value));
    EXPECT_EQ(value, &word);
    // Filled with a non-null dummy that is never followed, so that reading back null shows the
    // getter stored the object's empty dispatcher.
    XipcDispatcher dispatcher = reinterpret_cast<XipcDispatcher>(&word);
    EXPECT_TRUE(XipcSrvConnGetDispatcher(srv, &dispatcher));
    EXPECT_EQ(dispatcher, nullptr);
    EXPECT_TRUE(XipcSrvConnSetDispatcher(srv, nullptr));
    EXPECT_FALSE(XipcSrvConnGetUserProp(srv, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XipcSrvConnDestroy(srv);
}

} // namespace

namespace {

// A refused allocation anywhere in creation, the identity setters and getters or
// destruction fails the call with error 30 and leaves nothing behind (asan counts leaks).
TEST(SrvConnAllocation, RefusedMemoryFailsCleanly) {
    // The option table, the message types and the layers' set-ups are made once first.
    XipcSrvConn first = XipcSrvConnCreate("/warm/up", nullptr, nullptr, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(first, X_IPC_SRV_STATUS_WARM));
    XipcSrvConnDestroy(first);
    // Each run builds and destroys its own object, so no run depends on what a refused one left
    // behind. The result tells the sweep whether everything in the run succeeded.
    int runs = plex::test::AllocSweep([] {
        XipcSrvConn srv = XipcSrvConnCreate("rel", "proj", "a, b", "/pre");
        if (srv == nullptr)
            return false;
        X_CONST_STR unique = nullptr;
        // The chain stops at the first refused call, but its outcome is kept and not returned at
        // once, so the object is destroyed on the failing path too.
        bool ok = XipcSrvConnSetUsernamePassword(srv, "user", "password") &&
                  XipcSrvConnSetServerNames(srv, "c,d") &&
                  XipcSrvConnSubjectGetUnique(srv, &unique);
        XipcSrvConnDestroy(srv);
        return ok;
    });
    // A sweep that ended after a few runs would pass while trying hardly any refusals, so a
    // minimum count is required.
    EXPECT_GT(runs, 10);
}

} // namespace

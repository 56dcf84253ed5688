// The connection callback registry: order of per-type and all-types callbacks, the
// process fall-back to the default callbacks, per-type lists leaving their table,
// lookups, the error call's saved state and the encode and decode outputs.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::ConnOnScript;

// Shared by all tests that register Record, so each test clears it right before the dispatch it
// wants to observe.
std::vector<std::string> calls;

// Records the label given as the callback's argument.
void Record(X_PTR, X_PTR, X_PTR argument) {
    calls.emplace_back(static_cast<const char *>(argument));
}

XmsgMt TypeA() {
    return XmsgMtLookupByNum(-18);
}
XmsgMt TypeB() {
    return XmsgMtLookupByNum(-19);
}

Xmsg MsgOf(XmsgMt mt) {
    return XmsgCreate(mt);
}

// Registers Record through whichever create function is passed, then sets the priority on the
// finished callback, so the list has to order itself by a value that arrives after insertion. The
// label is kept as a bare pointer and read at call time, so it must outlive the registration;
// string literals do.
XutCb Add(XutCb (*create)(Xconn, XmsgMt, XutCbFunc, X_PTR), Xconn conn, XmsgMt mt,
          const char *label, X_INT2 priority) {
    XutCb cb = create(conn, mt, Record, const_cast<char *>(label));
    if (cb != nullptr)
        XutCbSetPriority(cb, priority);
    return cb;
}

// Each registration's priority in the type's list and in the all-types list, and the
// order the calls come in for a message of the type.
struct OrderCase {
    // Labels in this list start with "A" and those in the next with "all". The test relies on that
    // prefix to work out what a message of another type should see.
    std::vector<std::pair<const char *, X_INT2>> typed;
    std::vector<std::pair<const char *, X_INT2>> all;
    std::vector<std::string> want;
};

// Higher priorities run first across both lists, and on a tie the per-type callback goes before
// the all-types one. With A1, A3 and all2, all3, the tie at 3 gives A3 then all3, followed by all2
// and A1. The same table is run against every kind listed below, so they must all merge alike.
TEST(ConnCbOrder, PerTypeAndAllTypesMergeByPriority) {
    const std::vector<OrderCase> cases = {
        {{{"A5", 5}}, {{"all7", 7}}, {"all7", "A5"}},
        {{{"A7", 7}}, {{"all5", 5}}, {"A7", "all5"}},
        {{{"A0", 0}}, {{"all0", 0}}, {"A0", "all0"}},
        {{{"A1", 1}, {"A3", 3}}, {{"all2", 2}, {"all3", 3}}, {"A3", "all3", "all2", "A1"}},
        {{}, {{"all1", 1}, {"all2", 2}}, {"all2", "all1"}},
        {{{"A1", 1}, {"A2", 2}}, {}, {"A2", "A1"}},
    };
    using Create = XutCb (*)(Xconn, XmsgMt, XutCbFunc, X_PTR);
    struct Kind {
        const char *name;
        Create create;
        // The dispatch functions take different extra arguments, so each is wrapped to the same
        // two-parameter form. The fixed values filled in have no bearing on the order being
        // checked.
        std::function<void(Xconn, Xmsg)> call;
    };
    const std::vector<Kind> kinds = {
        {"read", XconnReadCbCreate, [](Xconn c, Xmsg m) { XconnReadCbCall(c, m, 40); }},
        {"write", XconnWriteCbCreate, [](Xconn c, Xmsg m) { XconnWriteCbCall(c, m); }},
        {"queue", XconnQueueCbCreate, [](Xconn c, Xmsg m) { XconnQueueCbCall(c, m, 1, 0); }},
        {"encrypt", XconnEncryptCbCreate, [](Xconn c, Xmsg m) { XconnEncryptCbCall(c, m); }},
        {"decrypt", XconnDecryptCbCreate, [](Xconn c, Xmsg m) { XconnDecryptCbCall(c, m, 40); }},
        {"process", XconnProcessCbCreate, [](Xconn c, Xmsg m) { XconnProcDefCbCall(c, m); }},
    };
    for (const Kind &kind : kinds) {
        for (size_t i = 0; i < cases.size(); i++) {
            // A new connection for each pair of kind and case keeps earlier registrations out of
            // the result. No link is needed, because the callbacks are dispatched directly.
            ConnOnScript on(false);
            for (auto [label, priority] : cases[i].typed)
                ASSERT_NE(Add(kind.create, on.conn, TypeA(), label, priority), nullptr);
            // A null type registers the callback in the all-types list.
            for (auto [label, priority] : cases[i].all)
                ASSERT_NE(Add(kind.create, on.conn, nullptr, label, priority), nullptr);
            Xmsg a = MsgOf(TypeA());
            calls.clear();
            kind.call(on.conn, a);
            EXPECT_EQ(calls, cases[i].want) << kind.name << " case " << i;
            // A message of another type sees only the all-types callbacks, in order.
            Xmsg b = MsgOf(TypeB());
            calls.clear();
            kind.call(on.conn, b);
            // Filtering the expected order keeps the relative order of the all-types labels: A3,
            // all3, all2, A1 becomes all3, all2.
            std::vector<std::string> all_only;
            for (const std::string &label : cases[i].want)
                if (label.rfind("all", 0) == 0)
                    all_only.push_back(label);
            if (std::strcmp(kind.name, "process") != 0) { // keep-alive has its built-in
                EXPECT_EQ(calls, all_only) << kind.name << " case " << i;
            }
            XmsgDestroy(a);
            XmsgDestroy(b);
        }
    }
}

// Dispatches one message three times: before a process callback of its type exists, while it
// exists and after it is destroyed. The recorded calls must be default, own and default again, so
// the two sets never run together.
TEST(ConnCbProcess, DefaultsRunForTypesWithoutProcessCallbacks) {
    ConnOnScript on(false);
    ASSERT_NE(XconnDefaultCbCreate(on.conn, Record, const_cast<char *>("default")), nullptr);
    XmsgMt other = XmsgMtLookupByNum(-30); // "control": no built-in process callback
    ASSERT_NE(other, nullptr);
    Xmsg msg = XmsgCreate(other);
    calls.clear();
    XconnProcDefCbCall(on.conn, msg);
    EXPECT_EQ(calls, std::vector<std::string>{"default"});

    // A process callback for the type hides the defaults; once it is gone they run again.
    XutCb own = XconnProcessCbCreate(on.conn, other, Record, const_cast<char *>("own"));
    ASSERT_NE(own, nullptr);
    calls.clear();
    XconnProcDefCbCall(on.conn, msg);
    EXPECT_EQ(calls, std::vector<std::string>{"own"});
    XutCbDestroy(own);
    calls.clear();
    XconnProcDefCbCall(on.conn, msg);
    EXPECT_EQ(calls, std::vector<std::string>{"default"});
    XmsgDestroy(msg);
}

// Covers a list that is present but empty, which differs from having no list at all. The dispatch
// must decide by whether the type has callbacks, not by whether its table entry exists; otherwise
// the message would reach nobody.
TEST(ConnCbProcess, AnEmptyListOfTheTypeFallsBackToTheDefaults) {
    ConnOnScript on(false);
    ASSERT_NE(XconnDefaultCbCreate(on.conn, Record, const_cast<char *>("default")), nullptr);
    // The connection is being torn down while the list empties: it stays in the table.
    XutCb own = XconnProcessCbCreate(on.conn, TypeA(), Record, const_cast<char *>("own"));
    // A zero count makes the connection look as if it were being destroyed, so removing the last
    // callback leaves the empty list in the table.
    on.conn->ref_count = 0;
    XutCbDestroy(own);
    // The count must be back at 1 before the connection is used again and before the fixture
    // destroys it.
    on.conn->ref_count = 1;
    Xmsg msg = XmsgCreate(TypeA());
    calls.clear();
    XconnProcDefCbCall(on.conn, msg);
    EXPECT_EQ(calls, std::vector<std::string>{"default"});
    XmsgDestroy(msg);
}

// The table holds one entry per message type, not per callback. Two callbacks on TypeA give size
// 1, removing the first leaves it at 1, and removing the second brings it to 0.
TEST(ConnCbTable, LastCallbackOfATypeTakesItsListAlong) {
    ConnOnScript on(false);
    XutCb a = XconnReadCbCreate(on.conn, TypeA(), Record, const_cast<char *>("a"));
    XutCb b = XconnReadCbCreate(on.conn, TypeA(), Record, const_cast<char *>("b"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(XutHashGetSize(on.conn->read_cb_table), 1);
    XutCbDestroy(a);
    EXPECT_EQ(XutHashGetSize(on.conn->read_cb_table), 1);
    XutCbDestroy(b);
    EXPECT_EQ(XutHashGetSize(on.conn->read_cb_table), 0);
    // With the type's list gone, the lookup must fail cleanly with an error number instead of
    // reaching a list that no longer exists.
    EXPECT_EQ(XconnReadCbLookup(on.conn, TypeA(), Record, const_cast<char *>("a")), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // Registering twice is refused by the list.
    XutCb c = XconnReadCbCreate(on.conn, TypeA(), Record, nullptr);
    ASSERT_NE(c, nullptr);
    // Function and argument both match here, which makes it a duplicate. The callbacks "a" and "b"
    // above shared their function and were both accepted because their arguments differ.
    EXPECT_EQ(XconnReadCbCreate(on.conn, TypeA(), Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // The refused registration leaves the first one and its list in place.
    EXPECT_EQ(XutHashGetSize(on.conn->read_cb_table), 1);
}

// Walks a lookup through each level at which it can miss: the kind, the connection's table or
// list, and the entry itself. Each miss must return null and set X_ERR_NOT_FOUND.
TEST(ConnCbLookup, FailsWithNotFoundInEachCase) {
    ConnOnScript on(false);
    // Kinds never registered in the process.
    EXPECT_EQ(XconnReadCbLookup(on.conn, nullptr, Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(XconnErrorCbLookup(on.conn, Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(XconnWriteBufferChangeCbLookup(on.conn, Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // The kind exists, the connection has no table / no all-types list / no such entry.
    ConnOnScript other(false);
    // Registering on a second connection makes the kinds exist while the first connection still
    // has nothing registered for them.
    ASSERT_NE(XconnReadCbCreate(other.conn, nullptr, Record, nullptr), nullptr);
    ASSERT_NE(XconnErrorCbCreate(other.conn, Record, nullptr), nullptr);
    // Resetting the error before each of these lookups proves that the lookup itself sets
    // X_ERR_NOT_FOUND and that it is not left over from the previous one.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XconnReadCbLookup(on.conn, TypeA(), Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XconnReadCbLookup(on.conn, nullptr, Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XconnErrorCbLookup(on.conn, Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    XutErrNumSet(X_ERR_NONE);
    // The list exists and holds Record, but with a null argument, so asking for "x" must miss: the
    // argument is part of the match.
    EXPECT_EQ(XconnReadCbLookup(other.conn, nullptr, Record, const_cast<char *>("x")), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // Found, as values.
    EXPECT_NE(XconnReadCbLookup(other.conn, nullptr, Record, nullptr), nullptr);
    EXPECT_NE(XconnErrorCbLookup(other.conn, Record, nullptr), nullptr);
    // The built-in process callbacks are there from creation.
    EXPECT_NE(XconnProcessCbLookup(on.conn, XmsgMtLookupByNum(-19), XconnCbConnProcessKeepAliveCall,
                                   nullptr),
              nullptr);
    EXPECT_EQ(XconnDefaultCbLookup(on.conn, Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
}

// A null connection or a null function is refused with X_ERR_NULL_POINTER. A null message type and
// a null callback argument are valid values that other tests here register with.
TEST(ConnCbCreate, NullArgumentsAreRefused) {
    ConnOnScript on(false);
    EXPECT_EQ(XconnReadCbCreate(nullptr, nullptr, Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The missing function is the cause here; the null type beside it just means all types.
    EXPECT_EQ(XconnReadCbCreate(on.conn, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XconnErrorCbCreate(on.conn, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XconnDefaultCbCreate(nullptr, Record, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// ---- the error call

XconnErrorCbData seen;
// Copies the call data first, then deliberately overwrites the error state, so the test can check
// both what the callback was told and whether the caller's state survives it.
void ChangeTheError(X_PTR, X_PTR call_data, X_PTR) {
    seen = *static_cast<XconnErrorCbData *>(call_data);
    XutErrNumSet(X_ERR_NOT_FOUND);
    XutErrNumSetC(99);
}

// Error callbacks may call library functions that set errors of their own, so the call must put
// the caller's state back. Although the callback sets X_ERR_NOT_FOUND, the caller must still read
// X_ERR_SOCKET and 10054 afterwards.
TEST(ConnCbError, CallKeepsTheCallersErrorState) {
    ConnOnScript on(false);
    ASSERT_NE(XconnErrorCbCreate(on.conn, ChangeTheError, nullptr), nullptr);
    // This one call sets both the general error number, to X_ERR_SOCKET, and the socket error, to
    // 10054.
    XutErrNumSetSocket(10054);
    XconnErrorCbCall(on.conn);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
    EXPECT_EQ(XutErrNumGetSocket(), 10054);
    EXPECT_EQ(seen.err_num, X_ERR_SOCKET);
    EXPECT_EQ(seen.socket_err, 10054);
    EXPECT_EQ(seen.c_err, seen.c_err_again);
}

// ---- encode and decode outputs

char replacement[] = "0123456789";
// Hands back other bytes by changing the call data. The buffer is a global, so the pointer stays
// valid after the callback returns.
void Replace(X_PTR, X_PTR call_data, X_PTR) {
    auto *data = static_cast<XconnEncodeCbData *>(call_data);
    data->data = replacement;
    data->length = 10;
}
// Changes nothing, so the outputs show what the call produces when a callback runs but replaces no
// data.
void Untouched(X_PTR, X_PTR, X_PTR) {}
void DecodeReplace(X_PTR, X_PTR call_data, X_PTR) {
    auto *data = static_cast<XconnDecodeCbData *>(call_data);
    data->data = replacement;
    data->length = 10;
}

// Goes through three stages for both directions: no callback, a callback that changes nothing, and
// one that replaces the data. The outputs are in turn left alone, set to the packet with length
// 16, and set to the replacement with length 10.
TEST(ConnCbBytes, EncodeAndDecodeOutputs) {
    ConnOnScript on(false);
    char packet[16] = {16};
    X_PTR out = &replacement; // set by the caller, left alone while the kind is missing
    // A length no call would produce, so any write to it shows.
    X_INT4 out_len = -5;
    XconnEncodeCbCall(on.conn, packet, 16, &out, &out_len, nullptr);
    XconnDecodeCbCall(on.conn, packet, 16, &out, &out_len);
    EXPECT_EQ(out, static_cast<X_PTR>(&replacement));
    EXPECT_EQ(out_len, -5);

    XutCb enc = XconnEncodeCbCreate(on.conn, Untouched, nullptr);
    XutCb dec = XconnDecodeCbCreate(on.conn, Untouched, nullptr);
    // The output still points at the replacement buffer from the first stage, so finding the
    // packet there proves that the call wrote it.
    XconnEncodeCbCall(on.conn, packet, 16, &out, &out_len, nullptr);
    EXPECT_EQ(out, static_cast<X_PTR>(packet));
    EXPECT_EQ(out_len, 16);
    // Cleared because the encode call has just stored the same pointer; otherwise a decode that
    // wrote nothing would pass.
    out = nullptr;
    XconnDecodeCbCall(on.conn, packet, 16, &out, &out_len);
    EXPECT_EQ(out, static_cast<X_PTR>(packet)); // the length word included
    EXPECT_EQ(out_len, 16);
    // The callbacks that change nothing are removed so that only the replacing ones run in the
    // last stage.
    XutCbDestroy(enc);
    XutCbDestroy(dec);

    ASSERT_NE(XconnEncodeCbCreate(on.conn, Replace, nullptr), nullptr);
    ASSERT_NE(XconnDecodeCbCreate(on.conn, DecodeReplace, nullptr), nullptr);
    XconnEncodeCbCall(on.conn, packet, 16, &out, &out_len, nullptr);
    EXPECT_EQ(out, static_cast<X_PTR>(replacement));
    EXPECT_EQ(out_len, 10);
    out = nullptr;
    XconnDecodeCbCall(on.conn, packet, 16, &out, &out_len);
    EXPECT_EQ(out, static_cast<X_PTR>(replacement));
    EXPECT_EQ(out_len, 10);
}

XconnDecodeCbData decode_seen;
void SeeDecode(X_PTR, X_PTR call_data, X_PTR) {
    decode_seen = *static_cast<XconnDecodeCbData *>(call_data);
}

// The callback gets the bytes after the 4-byte length word: for a packet of 24 it sees packet + 4
// and length 20. This differs from the call's own output, which points at the whole packet when
// nothing is replaced.
TEST(ConnCbBytes, DecodeSeesThePacketBehindItsLengthWord) {
    ConnOnScript on(false);
    ASSERT_NE(XconnDecodeCbCreate(on.conn, SeeDecode, nullptr), nullptr);
    char packet[24] = {24};
    X_PTR out = nullptr;
    X_INT4 len = 0;
    XconnDecodeCbCall(on.conn, packet, 24, &out, &len);
    EXPECT_EQ(decode_seen.data, static_cast<X_PTR>(packet + 4));
    // The initial fields repeat the starting pointer and length, so at entry they equal the
    // working pair that a callback may change.
    EXPECT_EQ(decode_seen.initial_data, static_cast<X_PTR>(packet + 4));
    EXPECT_EQ(decode_seen.length, 20);
    EXPECT_EQ(decode_seen.initial_length, 20);
}

// ---- other per-connection kinds

XconnConnectCbData connect_seen;
// These records are globals because the callbacks are passed as plain function pointers, and only
// lambdas without captures convert to those.
XconnAcceptCbData accept_seen;
XconnWriteBufferChangeCbData change_seen;

// Each call must pass its arguments through to the matching fields of its data, and only to
// callbacks of the connection it is made on.
TEST(ConnCbKinds, ConnectAcceptAndWriteBufferChangeCarryTheirData) {
    ConnOnScript on(false);
    ConnOnScript other(false);
    ASSERT_NE(
        XconnConnectCbCreate(
            on.conn,
            [](X_PTR, X_PTR d, X_PTR) { connect_seen = *static_cast<XconnConnectCbData *>(d); },
            nullptr),
        nullptr);
    ASSERT_NE(XconnAcceptCbCreate(
                  on.conn,
                  [](X_PTR, X_PTR d, X_PTR) { accept_seen = *static_cast<XconnAcceptCbData *>(d); },
                  nullptr),
              nullptr);
    ASSERT_NE(XconnWriteBufferChangeCbCreate(
                  on.conn,
                  [](X_PTR, X_PTR d, X_PTR) {
                      change_seen = *static_cast<XconnWriteBufferChangeCbData *>(d);
                  },
                  nullptr),
              nullptr);
    XconnConnectCbCall(on.conn, 0, X_ERR_TIMEOUT);
    EXPECT_EQ(connect_seen.outcome, 0);
    EXPECT_EQ(connect_seen.err_num, X_ERR_TIMEOUT);
    // A non-null cb also marks that a callback ran, which the last check of this test relies on.
    EXPECT_NE(connect_seen.cb, nullptr);
    XconnAcceptCbCall(on.conn, other.conn);
    EXPECT_EQ(accept_seen.accepted, other.conn);
    XconnWriteBufferChangeCbCall(on.conn, nullptr, 0);
    EXPECT_EQ(change_seen.msg, nullptr);
    EXPECT_EQ(change_seen.flag, 0);
    // The other connection's calls run nothing of this one's.
    connect_seen = {};
    // The record was cleared just before, so a cb that is still null shows that the first
    // connection's callback was not run for the other one.
    XconnConnectCbCall(other.conn, 1, 0);
    EXPECT_EQ(connect_seen.cb, nullptr);
}

} // namespace

// Sending through a server connection object: the protocol gates, the sender and
// destination lent for the call, "server_msg_send", writing from fields, warm buffering
// and the exclusive remote call.
#include <gtest/gtest.h>

#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/alloc.h"
#include "tests/client/srv/send_read_fixture.h"
#include "tests/support/output.h"
#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::DestOf;
using plex::test::LinkedObject;
using plex::test::Marked;
using plex::test::SenderOf;

// The text of a received message of the test type ("" for another type).
std::string TextOf(Xmsg msg) {
    XmsgMt mt = nullptr;
    XmsgGetType(msg, &mt);
    return mt == plex::test::StrType() ? plex::test::TextOfStr(msg) : "";
}

// The texts the server receives up to and including the mark "end".
std::vector<std::string> ReceivedUntilEnd(LinkedObject &o) {
    std::vector<std::string> texts;
    Xmsg end = Marked("end");
    EXPECT_TRUE(XipcSrvConnMsgSend(o.srv, end, 0));
    XmsgDestroy(end);
    for (;;) {
        Xmsg msg = o.Received();
        if (msg == nullptr) {
            ADD_FAILURE() << "nothing came: " << XutErrNumGet();
            return texts;
        }
        XmsgMt mt = nullptr;
        XmsgGetType(msg, &mt);
        X_CONST_STR name = "";
        XmsgMtGetName(mt, &name);
        std::string text = mt == plex::test::StrType() ? TextOf(msg) : name;
        XconnMsgDestroy(msg);
        if (text == "end")
            return texts;
        texts.push_back(text);
    }
}

TEST(SrvConnSend, GatesByServerVersion) {
    for (const plex::test::GateRow &row : plex::test::kGateRows) {
        SCOPED_TRACE(row.version);
        LinkedObject o;
        ASSERT_TRUE(o.ok());
        o.SetVersion(row.version);
        std::vector<std::string> expected;
        for (int k = 0; k < plex::test::kGateKinds; k++) {
            SCOPED_TRACE(plex::test::kGateNames[k]);
            Xmsg msg = plex::test::GateMsg(k, "/marks");
            XutErrNumSet(X_ERR_NONE);
            X_BOOL sent = XipcSrvConnMsgSend(o.srv, msg, 0);
            EXPECT_EQ(sent != FALSE, row.errors[k] == 0);
            if (row.errors[k] != 0) {
                EXPECT_EQ(XutErrNumGet(), row.errors[k]);
            } else {
                expected.push_back(plex::test::kGateNames[k]);
            }
            XmsgDestroy(msg);
        }
        // Exactly what was allowed reaches the server, in order.
        EXPECT_EQ(ReceivedUntilEnd(o), expected);
    }
}

// A message's own sender and destination pointers and texts.
struct Own {
    X_STR sender = nullptr;
    X_STR dest = nullptr;
    std::string sender_text, dest_text;
    explicit Own(Xmsg msg) {
        XmsgGetSender(msg, &sender);
        XmsgGetDest(msg, &dest);
        sender_text = sender != nullptr ? sender : "";
        dest_text = dest != nullptr ? dest : "";
    }
    void ExpectKept(Xmsg msg) const {
        X_STR s = nullptr, d = nullptr;
        XmsgGetSender(msg, &s);
        XmsgGetDest(msg, &d);
        EXPECT_EQ(s, sender);
        EXPECT_EQ(d, dest);
        EXPECT_EQ(s != nullptr ? s : "", sender_text);
        EXPECT_EQ(d != nullptr ? d : "", dest_text);
    }
};

TEST(SrvConnSend, SenderAndDestinationForTheServerOnly) {
    plex::test::SetTextOption("default_subject_prefix", "/opt");
    struct Case {
        const char *dest;
        const char *own_sender; // NULL: none set
        const char *prefix;     // NULL: the option's
        const char *dest_sent;
    };
    const Case cases[] = {
        {"news/today", nullptr, "/pfx", "/pfx/news/today"},
        {"news/today", "/someone/else", "/pfx/", "/pfx/news/today"},
        {"/abs/news", nullptr, "/pfx", "/abs/news"},
        {"/abs/news", "/someone/else", nullptr, "/abs/news"},
        {"news", "/someone/else", nullptr, "/opt/news"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dest << " " << (c.prefix ? c.prefix : "-"));
        LinkedObject o("/me/pub", c.prefix);
        ASSERT_TRUE(o.ok());
        Xmsg msg = Marked("x", c.dest);
        if (c.own_sender != nullptr)
            XmsgSetSender(msg, c.own_sender);
        Own own(msg);
        ASSERT_TRUE(XipcSrvConnMsgSend(o.srv, msg, 0));
        own.ExpectKept(msg);
        Xmsg got = o.Received();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(DestOf(got), c.dest_sent);
        EXPECT_EQ(SenderOf(got), "/me/pub");
        XconnMsgDestroy(got);
        XmsgDestroy(msg);
    }
}

// The caller's message is as it was after every way a send can fail.
TEST(SrvConnSend, MessageKeptOnFailure) {
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    struct Case {
        const char *name;
        X_INT4 error;
    };
    const Case cases[] = {
        {"gate", X_ERR_PROTOCOL_MISMATCH},
        // The session's own connection finds no server to begin a session with.
        {"persistent", X_ERR_SERVER_NOT_CONNECTED},
        {"broken link", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Xmsg msg = Marked("x", "relative/dest");
        XmsgSetSender(msg, "/own/sender");
        Own own(msg);
        if (c.error == X_ERR_PROTOCOL_MISMATCH) {
            o.SetVersion(75);
            XmsgSetDeliveryMode(msg, 3);
        } else if (c.error == X_ERR_SERVER_NOT_CONNECTED) {
            o.SetVersion(78);
            XmsgSetDeliveryMode(msg, 4);
        } else {
            // The server has gone, and every send flushes.
            XconnDestroy(o.server);
            o.server = nullptr;
            XconnSetAutoFlushSize(o.client, 0);
        }
        X_BOOL sent = TRUE;
        for (int i = 0; i < 1000 && sent; i++)
            sent = XipcSrvConnMsgSend(o.srv, msg, 0);
        EXPECT_FALSE(sent);
        if (c.error != 0) {
            EXPECT_EQ(XutErrNumGet(), c.error);
        }
        own.ExpectKept(msg);
        XmsgDestroy(msg);
    }
}

// A refused allocation anywhere in a send fails it with 30, sends nothing and leaves the
// caller's message as it was; the sends that pass reach the server once each.
TEST(AllocRefusedSrvConnSend, EveryRefusalKeepsTheMessage) {
    LinkedObject o("/me/pub", "/a/default/prefix/long/enough/to/grow/the/buffer");
    ASSERT_TRUE(o.ok());
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    std::string dest(400, 'd'); // relative: its absolute form is built for the send
    int sent = 0, refusals = 0;
    {
        plex::test::OutputCapture quiet;
        for (long n = 1;; n++) {
            Xmsg msg = Marked("sweep", dest.c_str());
            XmsgSetSender(msg, "/own");
            Own own(msg);
            plex::core::FailNthAllocation(n);
            X_BOOL ok = XipcSrvConnMsgSend(o.srv, msg, 0);
            bool refused = !plex::core::FailNthAllocation(0);
            if (ok) {
                sent++;
            } else {
                refusals++;
                EXPECT_EQ(XutErrNumGet(), X_ERR_NO_MEMORY) << "allocation " << n;
            }
            own.ExpectKept(msg);
            XmsgDestroy(msg);
            if (!refused)
                break;
        }
    }
    EXPECT_GT(refusals, 0);
    std::vector<std::string> got = ReceivedUntilEnd(o);
    EXPECT_EQ(got, std::vector<std::string>(static_cast<size_t>(sent), "sweep"));
}

TEST(SrvConnSend, ArgumentChecksAndServerMsgSend) {
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    Xmsg msg = Marked("x");
    Xmsg no_dest = XmsgCreate(plex::test::StrType());
    struct Check {
        XipcSrvConn srv;
        Xmsg msg;
        X_INT4 flag;
        X_INT4 error;
    };
    const Check checks[] = {
        {nullptr, msg, 0, X_ERR_NULL_POINTER},   {o.srv, nullptr, 0, X_ERR_NULL_POINTER},
        {o.srv, no_dest, 0, X_ERR_NULL_POINTER}, {o.srv, msg, 2, X_ERR_VALUE_INVALID},
        {o.srv, msg, -1, X_ERR_VALUE_INVALID},
    };
    for (const Check &c : checks) {
        EXPECT_FALSE(XipcSrvConnMsgSend(c.srv, c.msg, c.flag));
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    // "server_msg_send" FALSE holds back only the sends that ask for the check.
    plex::test::SetBoolOption("server_msg_send", false);
    XmsgSetCurrent(msg, 0);
    Xmsg checked = Marked("checked");
    Xmsg unchecked = Marked("unchecked");
    EXPECT_TRUE(XipcSrvConnMsgSend(o.srv, checked, 1));
    EXPECT_TRUE(XipcSrvConnMsgSend(o.srv, unchecked, 0));
    EXPECT_FALSE(XipcSrvConnMsgSend(o.srv, checked, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_TRUE(XipcSrvConnMsgWrite(o.srv, "/w", plex::test::StrType(), 1, X_MSG_FT_STR,
                                    "write checked", 0));
    EXPECT_TRUE(XipcSrvConnMsgWrite(o.srv, "/w", plex::test::StrType(), 0, X_MSG_FT_STR,
                                    "write unchecked", 0));
    plex::test::SetBoolOption("server_msg_send", true);
    EXPECT_EQ(ReceivedUntilEnd(o), (std::vector<std::string>{"unchecked", "write unchecked"}));
    XmsgDestroy(checked);
    XmsgDestroy(unchecked);
    XmsgDestroy(no_dest);
    XmsgDestroy(msg);
    // A bad magic word is caught before anything else is read.
    alignas(8) unsigned char junk[512] = {};
    EXPECT_FALSE(XipcSrvConnMsgSend(o.srv, reinterpret_cast<Xmsg>(junk), 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
}

TEST(SrvConnSend, WriteFromFields) {
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    XmsgMt mt = plex::test::StrType();
    struct Bad {
        XipcSrvConn srv;
        const char *dest;
        XmsgMt mt;
        X_INT4 flag;
        X_INT4 error;
    };
    const Bad bad[] = {
        {nullptr, "/d", mt, 0, X_ERR_NULL_POINTER},    {o.srv, nullptr, mt, 0, X_ERR_NULL_POINTER},
        {o.srv, "/d", nullptr, 0, X_ERR_NULL_POINTER}, {o.srv, "/d", mt, 3, X_ERR_VALUE_INVALID},
        {o.srv, "", mt, 0, X_ERR_VALUE_INVALID},
    };
    for (const Bad &b : bad) {
        EXPECT_FALSE(XipcSrvConnMsgWrite(b.srv, b.dest, b.mt, b.flag, X_MSG_FT_STR, "x", 0));
        EXPECT_EQ(XutErrNumGet(), b.error);
    }
    // The destination is taken as it stands, relative ones made absolute for the server.
    ASSERT_TRUE(XipcSrvConnMsgWrite(o.srv, "a/b", mt, 0, X_MSG_FT_STR, "fields", 0));
    Xmsg got = o.Received();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(DestOf(got), "/pfx/a/b");
    EXPECT_EQ(SenderOf(got), "/me/pub");
    EXPECT_EQ(TextOf(got), "fields");
    XconnMsgDestroy(got);
}

// A guaranteed message that could not be delivered is deleted at the server: the
// "gmd_failure" handler sends "gmd_delete" with its sequence number; a message without one
// is refused and nothing goes out.
TEST(SrvConnGmdRequests, FailureAsksTheServerToDelete) {
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    Xmsg undelivered = Marked("lost");
    XmsgSetSeqNum(undelivered, 4242);
    EXPECT_FALSE(XipcSrvConnGmdMsgServerDelete(o.srv, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    Xmsg unnumbered = Marked("unnumbered");
    EXPECT_FALSE(XipcSrvConnGmdMsgServerDelete(o.srv, unnumbered));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XmsgDestroy(unnumbered);

    Xmsg failure = XmsgCreate(XmsgMtLookupByNum(-13));
    ASSERT_TRUE(XmsgAppendMsg(failure, undelivered));
    XmsgAppendStr(failure, "/someone");
    XmsgAppendInt4(failure, X_ERR_TIMEOUT);
    XmsgAppendReal8(failure, 1.0);
    XconnProcessCbData data{nullptr, failure};
    XipcCbSrvProcessGmdFailure2(o.client, &data, nullptr);
    XmsgDestroy(failure);
    XmsgDestroy(undelivered);

    Xmsg got = o.Received();
    ASSERT_NE(got, nullptr);
    X_INT4 type = 0;
    X_INT4 seq = 0;
    XmsgGetTypeNum(got, &type);
    EXPECT_EQ(type, -14);
    EXPECT_EQ(DestOf(got), "/pfx/_server");
    XmsgSetCurrent(got, 0);
    EXPECT_TRUE(XmsgNextInt4(got, &seq));
    EXPECT_EQ(seq, 4242);
    XconnMsgDestroy(got);
    EXPECT_TRUE(ReceivedUntilEnd(o).empty());
}

// A warm object only fills its buffers; they go out in order, with their absolute
// destinations, once the connection has a link.
TEST(SrvConnSend, WarmBuffersWithoutFlushing) {
    plex::test::SetBoolOption("server_auto_connect", false);
    XipcSrvConn srv = XipcSrvConnCreate("/me/warm", nullptr, plex::test::kNoServer, "/pfx");
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    Xconn warm = srv->warm_conn;
    XconnSetAutoFlushSize(warm, 0); // would flush every send on a linked connection
    for (int i = 0; i < 50; i++) {
        std::string text = "m" + std::to_string(i);
        Xmsg msg = Marked(text.c_str(), "rel");
        ASSERT_TRUE(XipcSrvConnMsgSend(srv, msg, 0)) << XutErrNumGet();
        XmsgDestroy(msg);
    }
    X_INT4 flush = -2;
    XconnGetAutoFlushSize(warm, &flush);
    EXPECT_EQ(flush, 0);
    X_INT4 buffered = 0;
    XconnGetWriteSize(warm, &buffered);
    EXPECT_GT(buffered, 0);
    plex::test::ScriptDevice *device = nullptr;
    XconnSetLink(warm, plex::test::ScriptLinkCreate(&device));
    EXPECT_TRUE(device->sent.empty());
    ASSERT_TRUE(XconnFlush(warm));
    bool whole = false;
    std::vector<std::string> packets = plex::test::SplitPackets(device->sent, &whole);
    ASSERT_TRUE(whole);
    ASSERT_EQ(packets.size(), 50u);
    plex::test::PeerTables peer;
    for (size_t i = 0; i < packets.size(); i++) {
        Xmsg msg = peer.Read(packets[i]);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(TextOf(msg), "m" + std::to_string(i));
        EXPECT_EQ(DestOf(msg), "/pfx/rel");
        EXPECT_EQ(SenderOf(msg), "/me/warm");
        XmsgDestroy(msg);
    }
    XipcSrvConnDestroy(srv);
}

// The remote call holds the object exclusively: another thread's send waits for the
// reply.
TEST(SrvConnSend, RemoteCallHoldsTheObject) {
    ASSERT_TRUE(XipcInitThreads());
    LinkedObject o;
    ASSERT_TRUE(o.ok());
    XmsgMt call_mt = XmsgMtLookup("srv_rpc_call");
    if (call_mt == nullptr) {
        call_mt = XmsgMtCreate("srv_rpc_call", 7200, "str");
        XmsgMtCreate("srv_rpc_result", 7201, "str");
    }
    std::atomic<int> other_sent{0};
    std::atomic<bool> other_started{false};
    std::thread other;
    std::thread server([&] {
        Xmsg call = XconnMsgNext(o.server, 30.0);
        if (call == nullptr) {
            ADD_FAILURE() << "no call came: " << XutErrNumGet();
            return;
        }
        EXPECT_EQ(DestOf(call), "/pfx/service");
        XconnMsgDestroy(call);
        other = std::thread([&] {
            other_started = true;
            Xmsg msg = Marked("after");
            EXPECT_TRUE(XipcSrvConnMsgSend(o.srv, msg, 0));
            XmsgDestroy(msg);
            other_sent = 1;
        });
        while (!other_started)
            std::this_thread::yield();
        // The call holds the object until its reply is read, so the other send waits.
        EXPECT_EQ(other_sent.load(), 0);
        EXPECT_TRUE(
            XconnMsgWrite(o.server, XmsgMtLookup("srv_rpc_result"), X_MSG_FT_STR, "reply", 0));
        XconnFlush(o.server);
    });
    Xmsg call = XmsgCreate(call_mt);
    XmsgAppendStr(call, "question");
    XmsgSetDest(call, "service");
    Xmsg reply = XipcSrvConnMsgSendRpc(o.srv, call, -1.0);
    ASSERT_NE(reply, nullptr) << XutErrNumGet();
    XconnMsgDestroy(reply);
    server.join();
    if (other.joinable())
        other.join();
    EXPECT_EQ(other_sent.load(), 1);
    XconnFlush(o.client);
    Xmsg after = XconnMsgNext(o.server, 30.0);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(TextOf(after), "after");
    XconnMsgDestroy(after);
    XmsgDestroy(call);
}

} // namespace

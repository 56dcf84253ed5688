// Opening a warm object full: what a link that cannot take the buffered messages leaves,
// and which of the messages received during the handshake are acknowledged afterwards.
#include <plexcore/xipc.h>
#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "tests/client/srv/scripted_server.h"
#include "tests/support/options.h"
#include "tests/support/tempdir.h"
#include "transport/conn/conn.h"

namespace {

using plex::test::Request;
using plex::test::Script;
using plex::test::ScriptedServer;

XipcLinkSendFunc tcp_send = nullptr;
std::atomic<int> poisoned_sends{0};

// A send whose bytes hold "poison" fails as a broken socket would; any other goes out.
X_INT4 PoisonSend(XipcLink link, const void *buffer, X_INT4 length) {
    if (memmem(buffer, static_cast<size_t>(length), "poison", 6) != nullptr) {
        poisoned_sends++;
        XutErrNumSet(X_ERR_SOCKET);
        return -1;
    }
    return tcp_send(link, buffer, length);
}

// "poisontcp": the tcp driver, with PoisonSend.
void RegisterPoisonTcp() {
    XipcLinkDriver tcp = XipcLinkDriverLookup("tcp");
    ASSERT_NE(tcp, nullptr);
    tcp_send = tcp->send;
    ASSERT_NE(plex::test::TcpLikeDriver("poisontcp", PoisonSend), nullptr);
}

Xmsg TextMsg(const char *dest, const char *text, X_INT4 mode = 0) {
    Xmsg m = XmsgCreate(XmsgMtLookupByNum(-73));
    XmsgSetDest(m, dest);
    XmsgAppendStr(m, text);
    XmsgSetDeliveryMode(m, mode);
    return m;
}

std::string TextOf(Xmsg m) {
    X_STR s = nullptr;
    XmsgSetCurrent(m, 0);
    return XmsgNextStr(m, &s) && s != nullptr ? s : "";
}

// The first field of every request of the type given, as the scripted server wrote it.
std::vector<std::string> FieldsOf(ScriptedServer &server, X_INT4 type) {
    std::vector<std::string> out;
    for (const Request &r : server.Requests())
        if (r.type == type)
            out.push_back(r.fields.empty() ? "" : r.fields[0]);
    return out;
}

class WarmOpen : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_start_delay"), 0.0));
        ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_start_max_tries"), 1.0));
        ASSERT_TRUE(XutOptionSetStr(plex::test::EnsureOption("ipc_gmd_directory", X_OPTION_STRING),
                                    dir.path().c_str()));
    }
    static X_INT4 Status(XipcSrvConn srv) {
        X_INT4 status = -1;
        EXPECT_TRUE(XipcSrvConnGetConnStatus(srv, &status));
        return status;
    }
    plex::test::TempDir dir;
};

// The new link refuses the buffered messages: the object is warm again with the same
// connection, the guaranteed messages stay spooled and buffered, and the next open
// delivers them, in order, to the next server.
TEST_F(WarmOpen, FailedFlushReturnsToWarmAndKeepsGuaranteedMessages) {
    RegisterPoisonTcp();
    ScriptedServer refusing(78), next(78);
    refusing.Start(Script{});
    next.Start(Script{});
    std::string link = refusing.link();
    link.replace(0, 3, "poisontcp");
    XipcSrvConn srv = XipcSrvConnCreate("/u/me", "proj", link.c_str(), nullptr);
    ASSERT_NE(srv, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    Xconn warm = XipcSrvConnGetWarmConn(srv);
    ASSERT_NE(warm, nullptr);
    struct Buffered {
        const char *text;
        X_INT4 mode;
    };
    for (const Buffered &b : {Buffered{"g1", 2}, Buffered{"poison", 0}, Buffered{"g2", 1}}) {
        Xmsg m = TextMsg("/x", b.text, b.mode);
        EXPECT_TRUE(XconnMsgSend(warm, m)) << b.text << ": " << XutErrStrGet();
        XmsgDestroy(m);
    }
    int before = poisoned_sends.load();

    EXPECT_FALSE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL));
    EXPECT_GT(poisoned_sends.load(), before);
    EXPECT_EQ(Status(srv), X_IPC_SRV_STATUS_WARM);
    EXPECT_EQ(XipcSrvConnGetWarmConn(srv), warm);
    EXPECT_EQ(XipcSrvConnGetConn(srv), nullptr);
    // Only what guaranteed delivery keeps is buffered again: the best-effort one is gone.
    {
        XutDq rebuilt = nullptr;
        ASSERT_TRUE(XutDqOpen(&rebuilt));
        ASSERT_TRUE(XconnReconstructMsgs(warm, rebuilt));
        std::vector<std::string> texts;
        for (Xmsg m = nullptr; (m = static_cast<Xmsg>(XutDqPop(rebuilt))) != nullptr;) {
            texts.push_back(TextOf(m));
            XmsgDestroy(m);
        }
        XutDqClose(&rebuilt);
        EXPECT_EQ(texts, (std::vector<std::string>{"g1", "g2"}));
    }

    // The refusing server saw the link go: its side of the client is gone, with the GMD
    // name it claimed for the client.
    EXPECT_EQ(FieldsOf(refusing, -73), std::vector<std::string>{});
    ASSERT_TRUE(XipcSrvConnSetServerNames(srv, next.link().c_str()));
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
    EXPECT_EQ(XipcSrvConnGetConn(srv), warm);
    XipcSrvConnDestroy(srv);
    EXPECT_EQ(FieldsOf(next, -73), (std::vector<std::string>{"str:g1", "str:g2"}));
}

// Messages that come ahead of the handshake's batch subscribe reply are queued by the new
// connection while it looks for the reply, so they are in its queue when it moves into
// the warm one. Destroying them afterwards acknowledges each guaranteed one
// once, through the surviving connection, and nothing else.
TEST_F(WarmOpen, OnlyReceivedGuaranteedMessagesAreAcknowledged) {
    struct Sent {
        const char *text;
        X_INT4 mode;
        X_UINT4 seq;
    };
    const std::vector<Sent> sent = {
        {"best effort", 0, 0}, {"guaranteed", 1, 7}, {"certified", 2, 8}, {"after", 0, 0}};
    Script script;
    script.before_batch_reply = [&sent](Xconn peer) {
        peer->auto_gmd = 0; // the server sees the acknowledgements as plain messages
        for (const Sent &s : sent) {
            Xmsg m = TextMsg("/u/me", s.text, s.mode);
            XmsgSetSeqNum(m, s.seq);
            XconnMsgSend(peer, m);
            XmsgDestroy(m);
        }
    };
    ScriptedServer server(78);
    server.Start(script);
    XipcSrvConn srv = XipcSrvConnCreate("/u/me", "proj", server.link().c_str(), nullptr);
    ASSERT_NE(srv, nullptr);
    // Credentials make the dialogue end with the batch subscribe.
    ASSERT_TRUE(XipcSrvConnSetUsernamePassword(srv, "user", "secret"));
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    Xconn warm = XipcSrvConnGetWarmConn(srv);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
    ASSERT_EQ(XipcSrvConnGetConn(srv), warm);
    // All came before the move, in the new connection's queue.
    EXPECT_EQ(warm->num_queued, static_cast<X_INT4>(sent.size()));

    for (const Sent &s : sent) {
        Xmsg m = XconnMsgNext(warm, 20.0);
        ASSERT_NE(m, nullptr) << XutErrStrGet();
        EXPECT_EQ(TextOf(m), s.text);
        XconnMsgDestroy(m);
    }
    XipcSrvConnDestroy(srv);
    EXPECT_EQ(FieldsOf(server, -11), (std::vector<std::string>{"int4:7", "int4:8"}));
}

} // namespace

// Two processes over tcp loopback: this test and the peer program exchange typed
// messages both ways, make remote calls, learn each other's identity, and a killed peer
// is a link error rather than a hang.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/read.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/time.h>

#include <string>
#include <vector>

#include "tests/support/msgdump.h"
#include "tests/transport/conn/p2p_fixture.h"

namespace {

using plex::test::PeerProcess;

std::string Text(Xconn conn, X_BOOL (*get)(Xconn, X_CONST_STR *)) {
    X_CONST_STR text = nullptr;
    return get(conn, &text) && text != nullptr ? text : "(none)";
}

// A typed message whose fields say which one of a run it is.
Xmsg TypedMsg(int i) {
    Xmsg inner = XmsgCreate(plex::test::P2pInner());
    XmsgAppendStr(inner, ("inner " + std::to_string(i)).c_str());
    XmsgAppendInt4(inner, -i);
    Xmsg msg = XmsgCreate(plex::test::P2pTyped());
    const unsigned char bytes[] = {0, 1, 0xfe, static_cast<unsigned char>(i), 0x80};
    XmsgAppendStr(msg, std::string(static_cast<size_t>(10 + 37 * i), 'a' + i % 26).c_str());
    XmsgAppendInt4(msg, 0x7fff0000 + i);
    XmsgAppendReal8(msg, 1.0 / (i + 3));
    XmsgAppendBinary(msg, bytes, sizeof bytes);
    XmsgAppendMsg(msg, inner);
    XmsgDestroy(inner);
    return msg;
}

struct Connected {
    PeerProcess peer;
    Xconn conn = nullptr;
    Connected() {
        plex::test::P2pTypes();
        if (peer.Start())
            conn = XconnCreateClientTcp("127.0.0.1", peer.port());
    }
    ~Connected() {
        if (conn != nullptr)
            XconnDestroy(conn);
    }
    Connected(const Connected &) = delete;
    Connected &operator=(const Connected &) = delete;
};

TEST(ConnTwoProcesses, TypedMessagesRemoteCallsAndIdentities) {
    Connected c;
    ASSERT_NE(c.conn, nullptr) << XutErrNumGet();
    // What the exchange told this side about the peer.
    char node[256], user[256];
    X_INT4 pid = 0;
    ASSERT_TRUE(XconnGetPid(c.conn, &pid));
    EXPECT_EQ(pid, c.peer.pid());
    EXPECT_EQ(Text(c.conn, XconnGetNode), XutGetNodeName(node));
    EXPECT_EQ(Text(c.conn, XconnGetUser), XutGetUserName(user));
    EXPECT_EQ(Text(c.conn, XconnGetArch), XutGetArch());
    const std::string peer_subject = Text(c.conn, XconnGetUniqueSubject);

    // Typed messages there and back, in order and equal field by field.
    std::vector<Xmsg> sent;
    for (int i = 0; i < 5; i++) {
        sent.push_back(TypedMsg(i));
        ASSERT_TRUE(XconnMsgSend(c.conn, sent.back()));
    }
    ASSERT_TRUE(XconnFlush(c.conn));
    for (Xmsg m : sent) {
        Xmsg back = XconnMsgNext(c.conn, 30.0);
        ASSERT_NE(back, nullptr) << XutErrNumGet();
        EXPECT_EQ(plex::test::DumpMsg(back), plex::test::DumpMsg(m));
        XconnMsgDestroy(back);
        XmsgDestroy(m);
    }

    // The remote-call pattern: the answer is the call's type number plus one, and tells
    // what the peer learned of this process.
    for (X_INT4 number : {21, -5}) {
        Xmsg call = XmsgCreate(plex::test::P2pCall());
        XmsgAppendInt4(call, number);
        Xmsg result = XconnMsgSendRpc(c.conn, call, 30.0);
        XmsgDestroy(call);
        ASSERT_NE(result, nullptr) << XutErrNumGet();
        X_INT4 type = 0, twice = 0, its_pid = 0;
        X_STR subject = nullptr, its_node = nullptr, its_user = nullptr, arch = nullptr,
              own = nullptr;
        XmsgGetTypeNum(result, &type);
        EXPECT_EQ(type, 7211);
        ASSERT_TRUE(XmsgNextInt4(result, &twice) && XmsgNextStr(result, &subject) &&
                    XmsgNextStr(result, &its_node) && XmsgNextStr(result, &its_user) &&
                    XmsgNextInt4(result, &its_pid) && XmsgNextStr(result, &arch) &&
                    XmsgNextStr(result, &own));
        EXPECT_EQ(twice, 2 * number);
        EXPECT_STREQ(subject, XsubjectGetUnique());
        EXPECT_STREQ(its_node, node);
        EXPECT_STREQ(its_user, user);
        EXPECT_EQ(its_pid, getpid());
        EXPECT_STREQ(arch, XutGetArch());
        EXPECT_EQ(own, peer_subject); // the peer's own unique subject, as it sent it
        XconnMsgDestroy(result);
    }

    // A quit ends the peer by its own choice.
    Xmsg quit = XmsgCreate(plex::test::P2pQuit());
    ASSERT_TRUE(XconnMsgSend(c.conn, quit));
    ASSERT_TRUE(XconnFlush(c.conn));
    XmsgDestroy(quit);
    EXPECT_EQ(c.peer.Wait(), 0);
}

TEST(ConnTwoProcesses, KillingThePeerIsALinkError) {
    Connected c;
    ASSERT_NE(c.conn, nullptr) << XutErrNumGet();
    c.peer.Kill();
    XutErrNumSet(X_ERR_NONE);
    EXPECT_EQ(XconnMsgNext(c.conn, 30.0), nullptr);
    X_INT4 err = XutErrNumGet();
    EXPECT_NE(err, X_ERR_TIMEOUT);
    EXPECT_TRUE(err == X_ERR_END_OF_FILE || err == X_ERR_SOCKET) << err;
}

} // namespace

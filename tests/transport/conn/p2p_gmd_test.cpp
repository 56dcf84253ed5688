// Guaranteed messages between this test and the peer program, each process with its
// spool and sequence files on disk: they survive a lost link and a new process on
// either side, each is delivered once, and what never got through is reported after its
// delivery timeout.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "messages/msg.h"
#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"
#include "tests/transport/conn/p2p_fixture.h"

namespace {

using plex::test::PeerProcess;

// This process's identity and GMD directory, and the peer's arguments for its own.
struct GmdProcesses {
    plex::test::TempDir tmp;
    GmdProcesses() {
        plex::test::P2pTypes();
        XutOptionSetStr(plex::test::EnsureOption("unique_subject", X_OPTION_STRING), "/p2p/test");
        XutOptionSetStr(plex::test::EnsureOption("ipc_gmd_directory", X_OPTION_STRING),
                        (tmp.path() + "/test").c_str());
    }
    std::vector<std::string> PeerArgs() const { return {"/p2p/peer", tmp.path() + "/peer"}; }
};

// A client connection to the peer whose spool and sequence files keep one name whatever
// port the peer has this time.
Xconn Connect(const PeerProcess &peer, const char *gmd_base_name) {
    Xconn conn = XconnCreateClientTcp("127.0.0.1", peer.port());
    if (conn != nullptr)
        XconnSetGmdBaseName(conn, gmd_base_name);
    return conn;
}

void SendNumbered(Xconn conn, int first, int count) {
    for (int i = first; i < first + count; i++) {
        Xmsg msg = XmsgCreate(plex::test::P2pGmd());
        XmsgSetDeliveryMode(msg, 1);
        XmsgAppendInt4(msg, i);
        // A dead link may refuse the bytes; the message is spooled all the same.
        XconnMsgSend(conn, msg);
        XmsgDestroy(msg);
    }
    XconnFlush(conn);
}

X_INT4 Pending(Xconn conn) {
    X_INT4 count = -1;
    XconnGetGmdNumPending(conn, &count);
    return count;
}

// Reads the connection until its spool is empty (its acknowledgements are in).
bool AcknowledgedAll(Xconn conn) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Pending(conn) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        XconnRead(conn, 0.1);
    }
    return true;
}

// The peer's "got N" lines up to its line "call <call>", as numbers.
std::vector<int> GotUntilCall(PeerProcess &peer, int call) {
    std::vector<int> got;
    for (;;) {
        std::string line = peer.ReadLine();
        if (line.empty() || line == "call " + std::to_string(call))
            return got;
        if (line.rfind("got ", 0) == 0)
            got.push_back(std::stoi(line.substr(4)));
    }
}

// A remote call: when it is answered, the peer has handled everything sent before it and
// everything it sent before the answer is queued here.
bool Call(Xconn conn, int number) {
    Xmsg call = XmsgCreate(plex::test::P2pCall());
    XmsgAppendInt4(call, number);
    Xmsg result = XconnMsgSendRpc(conn, call, 30.0);
    XmsgDestroy(call);
    if (result == nullptr)
        return false;
    XconnMsgDestroy(result);
    return true;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; i++)
        v.push_back(i);
    return v;
}

// The next count "got N" lines of the peer, as numbers.
std::vector<int> GotLines(PeerProcess &peer, int count) {
    std::vector<int> got;
    for (int i = 0; i < count; i++)
        got.push_back(std::stoi("0" + peer.ReadLine().substr(4)));
    return got;
}

// Takes count "p2p_gmd" messages as they come, acknowledging each; their numbers.
std::vector<int> TakeComing(Xconn conn, int count) {
    std::vector<int> numbers;
    for (int i = 0; i < count; i++) {
        Xmsg msg = XconnMsgNext(conn, 30.0);
        X_INT4 number = 0;
        if (msg == nullptr || !XmsgNextInt4(msg, &number))
            break;
        numbers.push_back(number);
        XconnMsgDestroy(msg);
    }
    XconnFlush(conn);
    return numbers;
}

// How the first connection ends: its link goes while the peer lives on, or the peer
// process is killed and a new one started in its place.
struct Loss {
    const char *what;
    bool restart;
};
const Loss kLosses[] = {{"link lost", false}, {"peer restarted", true}};

TEST(ConnTwoProcessesGmd, ToThePeerEachMessageArrivesOnce) {
    for (const Loss &loss : kLosses) {
        SCOPED_TRACE(loss.what);
        GmdProcesses env;
        auto peer = std::make_unique<PeerProcess>();
        ASSERT_TRUE(peer->Start(env.PeerArgs()));
        Xconn conn = Connect(*peer, "p2p_to_peer");
        ASSERT_NE(conn, nullptr) << XutErrNumGet();
        SendNumbered(conn, 1, 3);
        // Delivered and acknowledged by the peer, but the acknowledgements are never read
        // here (the connection is not read at all).
        EXPECT_EQ(GotLines(*peer, 3), Range(1, 3));
        if (loss.restart) {
            peer->Kill();
            SendNumbered(conn, 4, 2); // spooled while nobody listens
        }
        const X_INT4 spooled = loss.restart ? 5 : 3;
        EXPECT_EQ(Pending(conn), spooled);
        XconnDestroy(conn);
        if (loss.restart) {
            peer = std::make_unique<PeerProcess>();
            ASSERT_TRUE(peer->Start(env.PeerArgs()));
        }
        // A new connection resends the whole spool: the three the peer acknowledged are
        // dropped there as duplicates.
        conn = Connect(*peer, "p2p_to_peer");
        ASSERT_NE(conn, nullptr) << XutErrNumGet();
        ASSERT_TRUE(XconnGmdResend(conn));
        EXPECT_EQ(Pending(conn), spooled);
        SendNumbered(conn, 6, 1);
        ASSERT_TRUE(Call(conn, 2));
        EXPECT_EQ(GotUntilCall(*peer, 2), loss.restart ? Range(4, 6) : Range(6, 6));
        EXPECT_TRUE(AcknowledgedAll(conn));
        XconnDestroy(conn);
    }
}

// Takes every queued "p2p_gmd" message, acknowledging each; their numbers.
std::vector<int> TakeQueued(Xconn conn) {
    std::vector<int> numbers;
    X_INT4 queued = 0;
    while (XconnGetNumQueued(conn, &queued) && queued > 0) {
        Xmsg msg = XconnMsgNext(conn, 0.0);
        if (msg == nullptr)
            break;
        X_INT4 number = 0;
        if (msg->type_num == 7230 && XmsgNextInt4(msg, &number))
            numbers.push_back(number);
        XconnMsgDestroy(msg);
    }
    XconnFlush(conn);
    return numbers;
}

void AskForMessages(Xconn conn, int first, int count) {
    Xmsg request = XmsgCreate(plex::test::P2pGmdSend());
    XmsgAppendInt4(request, first);
    XmsgAppendInt4(request, count);
    XconnMsgSend(conn, request);
    XconnFlush(conn);
    XmsgDestroy(request);
}

TEST(ConnTwoProcessesGmd, FromThePeerEachMessageArrivesOnce) {
    for (const Loss &loss : kLosses) {
        SCOPED_TRACE(loss.what);
        GmdProcesses env;
        auto peer = std::make_unique<PeerProcess>();
        ASSERT_TRUE(peer->Start(env.PeerArgs()));
        Xconn conn = Connect(*peer, "p2p_from_peer");
        ASSERT_NE(conn, nullptr) << XutErrNumGet();
        AskForMessages(conn, 1, 5);
        // Three are taken and acknowledged; the connection ends whether or not the peer
        // has read the acknowledgements yet.
        std::vector<int> received = TakeComing(conn, 3);
        ASSERT_EQ(received, Range(1, 3));
        if (loss.restart)
            peer->Kill();
        XconnDestroy(conn);
        if (loss.restart) {
            peer = std::make_unique<PeerProcess>();
            ASSERT_TRUE(peer->Start(env.PeerArgs()));
        }
        // The peer resends what its spool kept before two new ones; whatever it resends
        // that was taken here already is dropped as a duplicate.
        conn = Connect(*peer, "p2p_from_peer");
        ASSERT_NE(conn, nullptr) << XutErrNumGet();
        AskForMessages(conn, 6, 2);
        ASSERT_TRUE(Call(conn, 1));
        for (int n : TakeQueued(conn))
            received.push_back(n);
        EXPECT_EQ(received, Range(1, 7));
        // The peer's spool empties as the acknowledgements reach it: a second round of
        // requests resends nothing.
        AskForMessages(conn, 8, 1);
        ASSERT_TRUE(Call(conn, 2));
        EXPECT_EQ(TakeQueued(conn), Range(8, 8));
        XconnDestroy(conn);
    }
}

struct Failure {
    int number;
    X_INT4 err;
};

void OnFailure(X_PTR, X_PTR call_data, X_PTR argument) {
    auto *failures = static_cast<std::vector<Failure> *>(argument);
    Xmsg msg = static_cast<XconnProcessCbData *>(call_data)->msg;
    XmsgSetCurrent(msg, 0);
    Xmsg inner = nullptr;
    X_STR name = nullptr;
    X_INT4 err = 0, number = 0;
    if (XmsgNextMsg(msg, &inner) && XmsgNextStr(msg, &name) && XmsgNextInt4(msg, &err) &&
        XmsgNextInt4(inner, &number))
        failures->push_back({number, err});
}

TEST(ConnTwoProcessesGmd, UndeliveredMessagesAreReportedAfterTheirTimeout) {
    GmdProcesses env;
    PeerProcess peer;
    ASSERT_TRUE(peer.Start(env.PeerArgs()));
    Xconn conn = Connect(peer, "p2p_timeout");
    ASSERT_NE(conn, nullptr) << XutErrNumGet();
    ASSERT_TRUE(XconnSetTimeout(conn, X_CONN_TIMEOUT_DELIVERY, 5.0));
    std::vector<Failure> failures;
    ASSERT_NE(XconnProcessCbCreate(conn, XmsgMtLookup("gmd_failure"), OnFailure, &failures),
              nullptr);
    // Two get through and are acknowledged; three go out after the peer is gone.
    SendNumbered(conn, 1, 2);
    ASSERT_TRUE(AcknowledgedAll(conn));
    peer.Kill();
    SendNumbered(conn, 3, 3);
    ASSERT_EQ(Pending(conn), 3);
    plex::test::OutputCapture report;
    const X_REAL8 now = XutGetWallTime();
    EXPECT_TRUE(XconnGmdCheck(conn, now + 1.0));
    EXPECT_TRUE(failures.empty()); // not due yet
    EXPECT_TRUE(XconnGmdCheck(conn, now + 10.0));
    ASSERT_EQ(failures.size(), 3u);
    for (size_t i = 0; i < failures.size(); i++) {
        EXPECT_EQ(failures[i].number, static_cast<int>(3 + i));
        EXPECT_EQ(failures[i].err, X_ERR_GMD_SENDER_TIMEOUT);
    }
    // Each is reported once: the spool let them go.
    EXPECT_EQ(Pending(conn), 0);
    EXPECT_TRUE(XconnGmdCheck(conn, now + 20.0));
    EXPECT_EQ(failures.size(), 3u);
    XconnDestroy(conn);
}

} // namespace

// Link objects over a recording fixture driver and over tcp: creation from link names,
// what a driver is handed, accept, and the reading helpers.
#include <gtest/gtest.h>

#include <plexcore/conn/link.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/conn/linkprops.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/link.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/socket.h>

#include <arpa/inet.h>

#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "tests/support/allocfail.h"
#include "tests/support/options.h"
#include "tests/support/tempdir.h"
#include "tests/transport/link/link_fixture.h"

namespace {

using plex::test::EnvOverride;
using plex::test::LinkPair;
using plex::test::OpenFdCount;

// ---- a driver that records what it is handed

struct Recorded {
    // What the latest creation passed to the driver: which operation was called, and the node and
    // address as the link layer handed them over.
    std::string op, node, address;
    // Counts on from test to test, so a test that checks it sets it to 0 first.
    int recv_calls = 0;
    int destroys = 0;
};
// Shared by all driver functions below and overwritten by each creation, so a test has to look at
// it before it makes the next link.
Recorded recorded;
// Only its address is used, to give the links a device that is not null.
int fixture_device;

// The common body of the three creating operations. It copies the texts, so the tests can read
// them after the call whatever becomes of the originals.
X_BOOL Record(const char *op, XipcLink link, X_CONST_STR node, X_CONST_STR address) {
    recorded.op = op;
    recorded.node = node;
    recorded.address = address;
    XipcLinkSetDevice(link, &fixture_device);
    return TRUE;
}
// This and the next two differ only in the word they record, which shows the operation the link
// layer chose.
X_BOOL RecServer(XipcLink l, X_CONST_STR n, X_CONST_STR a) {
    return Record("server", l, n, a);
}
X_BOOL RecClient(XipcLink l, X_CONST_STR n, X_CONST_STR a) {
    return Record("client", l, n, a);
}
X_BOOL RecBegin(XipcLink l, X_CONST_STR n, X_CONST_STR a) {
    return Record("begin", l, n, a);
}
// The driver gets two links, the server and the new one, and the device goes on the new one.
X_BOOL RecAccept(XipcLink, XipcLink l) {
    XipcLinkSetDevice(l, &fixture_device);
    return TRUE;
}
X_BOOL RecDestroy(XipcLink) {
    recorded.destroys++;
    return TRUE;
}
X_BOOL RecCheck(XipcLink, X_INT4, X_REAL8) {
    return TRUE;
}
// Claims that everything was sent, without looking at the data.
X_INT4 RecSend(XipcLink, const void *, X_INT4 length) {
    return length;
}
// Fills the whole buffer and says that more is held inside, as a filter may.
X_INT4 RecRecvFull(XipcLink, void *buffer, X_INT4 length) {
    recorded.recv_calls++;
    std::memset(buffer, 'z', static_cast<size_t>(length));
    XutErrNumSet(X_ERR_RECF_QUEUED_IN_DRIVER);
    // The result alone looks like a failure although the buffer is full. The reading helpers have
    // to go by the error number to tell the two apart.
    return -1;
}
X_BOOL RecBlock(XipcLink, X_INT4) {
    return TRUE;
}
// The 7 is a recognisable value that ArgumentChecks expects to get back unchanged.
X_BOOL RecSource(XipcLink, uintptr_t *s) {
    *s = 7;
    return TRUE;
}

// Several tests ask for this driver in one process, so a registered one is reused. The
// connect-begin operation is set separately, as the create call has no parameter for it.
XipcLinkDriver FixtureDriver() {
    XipcLinkDriver d = XipcLinkDriverLookup("recfix");
    if (d == nullptr) {
        d = XipcLinkDriverCreate("recfix", 0, 1, RecServer, RecClient, RecAccept, RecDestroy,
                                 RecCheck, RecSend, RecRecvFull, RecBlock, RecSource, nullptr, 0);
        XipcLinkDriverSetConnectBeginFunc(d, RecBegin);
    }
    return d;
}

// Lets the tables name the way a link is made. Any word other than "server" or "client" starts a
// connect with XipcLinkConnectBegin.
XipcLink Make(const std::string &kind, const std::string &name) {
    if (kind == "server")
        return XipcLinkCreateServer(name.c_str());
    if (kind == "client")
        return XipcLinkCreateClient(name.c_str());
    return XipcLinkConnectBegin(name.c_str());
}

// "_node" becomes the local node for every kind of link. "_any" reaches the driver as it is only
// for a server, while a client or a begun connect gets the local node instead. The case of these
// words does not matter, and other nodes pass through unchanged.
TEST(LinkDriverArguments, NodeWordsPerKindOfLink) {
    EnvOverride node("ZB_FORCE_NODE_NAME", "localhost");
    ASSERT_NE(FixtureDriver(), nullptr);
    struct Case {
        const char *kind, *node_word, *node_seen;
    } cases[] = {
        {"server", "_node", "localhost"}, {"client", "_node", "localhost"},
        {"begin", "_NODE", "localhost"},  {"server", "_any", "_any"},
        {"client", "_any", "localhost"},  {"begin", "_Any", "localhost"},
        {"server", "hosta", "hosta"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.node_word);
        std::string name = std::string("recfix:") + c.node_word + ":5101";
        XipcLink link = Make(c.kind, name);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(recorded.op, c.kind);
        EXPECT_EQ(recorded.node, c.node_seen);
        EXPECT_EQ(recorded.address, "5101");
        // The link keeps the name as the caller wrote it, with the node word not replaced.
        EXPECT_STREQ(link->name, name.c_str());
        X_INT4 mode = -1;
        EXPECT_TRUE(XipcLinkGetBlockMode(link, &mode));
        // A new link starts in blocking mode.
        EXPECT_EQ(mode, 1);
        XipcLinkDestroy(link);
    }
}

TEST(LinkDriverArguments, TranslatedNodeLeavesTheNameAlone) {
    ASSERT_NE(FixtureDriver(), nullptr);
    EnvOverride env("TRANSLATE_NODE_NAME", "1");
    // While the switch is set, the variable named like the node supplies the node to use: hosta
    // becomes hostb for the driver only.
    env.set("hosta", "hostb");
    XipcLink link = XipcLinkCreateClient("recfix:hosta:5101");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(recorded.node, "hostb");
    EXPECT_STREQ(link->name, "recfix:hosta:5101");
    XipcLinkDestroy(link);
    // Without the switch the variable is not consulted.
    env.set("TRANSLATE_NODE_NAME", std::nullopt);
    link = XipcLinkCreateClient("recfix:hosta:5101");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(recorded.node, "hosta");
    XipcLinkDestroy(link);
}

// A property can go two ways. cipher_suite is written into the address the driver sees, while
// colour is held back from it and can be found only in the link's property list.
TEST(LinkDriverArguments, PassThroughPropertiesReachTheAddress) {
    ASSERT_NE(FixtureDriver(), nullptr);
    XipcLink link = XipcLinkCreateServer("recfix:hosta:5101?cipher_suite=strong&colour=red");
    ASSERT_NE(link, nullptr);
    EXPECT_NE(recorded.address.find("cipher_suite=strong"), std::string::npos) << recorded.address;
    EXPECT_EQ(recorded.address.find("colour"), std::string::npos) << recorded.address;
    X_STR colour = nullptr;
    EXPECT_TRUE(XipcLinkPropsGetFirstStr(link->properties, "colour", &colour));
    EXPECT_STREQ(colour, "red");
    XipcLinkDestroy(link);
}

TEST(LinkObject, ArgumentChecks) {
    ASSERT_NE(FixtureDriver(), nullptr);
    XipcLink link = XipcLinkCreateClient("recfix:hosta:1");
    ASSERT_NE(link, nullptr);
    char buf[4];
    // The checks below read the error number after each failing call, so their order matters: a
    // call put between a failure and its check could change the number.
    XutErrNumSet(X_ERR_NONE);
    // Sending nothing is allowed and answers 0, whereas a negative length is an error.
    // XipcLinkRecvTimeout further down is stricter and refuses a length of 0 too.
    EXPECT_EQ(XipcLinkSend(link, buf, 0), 0);
    EXPECT_EQ(XipcLinkSend(link, buf, -1), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(XipcLinkRecv(link, nullptr, 1), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcLinkCheck(link, 0, -0.5));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // The mode is 0 or 1, so 2 is the first value out of range. The block mode below has the same
    // limits.
    EXPECT_FALSE(XipcLinkCheck(link, 2, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_TRUE(XipcLinkCheck(link, 1, 0.0));
    EXPECT_FALSE(XipcLinkSetBlockMode(link, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(XipcLinkSendQueued(nullptr), -1);
    EXPECT_EQ(XipcLinkRecvTimeout(link, buf, 0, 1.0), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(XipcLinkRecvAll(nullptr, buf, 1), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    uintptr_t source = 0;
    EXPECT_TRUE(XipcLinkGetMultiplexSource(link, &source));
    EXPECT_EQ(source, 7u);
    X_PTR value = nullptr;
    // The link hands back the very pointer it was given, so what it points to has to be kept alive
    // by the caller.
    EXPECT_TRUE(XipcLinkSetUserProp(link, &source));
    EXPECT_TRUE(XipcLinkGetUserProp(link, &value));
    EXPECT_EQ(value, &source);
    EXPECT_FALSE(XipcLinkGetDriver(link, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcLinkDestroy(nullptr));
    XipcLinkDestroy(link);
}

// A read that fills the buffer and answers 524 has read all it was asked for.
TEST(LinkRead, FilledBufferWithMoreHeldCountsAsRead) {
    ASSERT_NE(FixtureDriver(), nullptr);
    XipcLink link = XipcLinkCreateClient("recfix:hosta:1");
    ASSERT_NE(link, nullptr);
    char buf[16];
    recorded.recv_calls = 0;
    // One call to the driver must be enough. A second would mean that the helper took the -1 for
    // an empty read and asked again, overwriting what it had.
    EXPECT_EQ(XipcLinkRecvAll(link, buf, sizeof buf), 16);
    EXPECT_EQ(recorded.recv_calls, 1);
    EXPECT_EQ(XipcLinkRecvTimeout(link, buf, sizeof buf, 1.0), 16);
    EXPECT_EQ(recorded.recv_calls, 2);
    EXPECT_EQ(buf[15], 'z');
    XipcLinkDestroy(link);
}

// ---- creation from link names, on the built-in drivers

TEST(LinkCreation, TableOfLinkNames) {
    EnvOverride node("ZB_FORCE_NODE_NAME", "localhost");
    // Gives the client and begin rows a port that really listens. Port 0 lets the system pick a
    // free one, which is then read back from the link.
    XipcLink listening = XipcLinkCreateServer("tcp:127.0.0.1:0");
    ASSERT_NE(listening, nullptr);
    std::string port = plex::test::ServerPort(listening);
    ASSERT_FALSE(port.empty());
    // The rows cover names that work and names refused for a bad port, a foreign node on a local
    // link, a protocol that cannot be used that way, or an unsupported property. Only
    // compression=true in any case is refused, while compression=false is accepted.
    struct Case {
        const char *kind;
        std::string name;
        X_INT4 error; // X_ERR_NONE: made
    } cases[] = {
        {"server", "tcp:127.0.0.1:0", X_ERR_NONE},
        {"server", "tcp:_any:0", X_ERR_NONE},
        {"client", "tcp:127.0.0.1:" + port, X_ERR_NONE},
        {"begin", "tcp:127.0.0.1:" + port, X_ERR_NONE},
        {"server", "tcp:127.0.0.1:12ab", X_ERR_VALUE_INVALID},
        {"client", "tcp:127.0.0.1:no_such_service_here", X_ERR_VALUE_INVALID},
        {"begin", "tcp:127.0.0.1:99999", X_ERR_VALUE_INVALID},
        {"server", "local:otherhost:sock", X_ERR_VALUE_INVALID},
        {"client", "local:otherhost:sock", X_ERR_VALUE_INVALID},
        {"server", "local:localhost:sock", X_ERR_UNSUPPORTED},
        {"client", "local:_node:sock", X_ERR_UNSUPPORTED},
        {"server", "decnet:_node:obj", X_ERR_SOCKET},
        {"client", "decnet:hosta:obj", X_ERR_SOCKET},
        {"server", "udp_broadcast:_node:5101", X_ERR_TYPE_INVALID},
        {"client", "udp_broadcast:_node:5101", X_ERR_TYPE_INVALID},
        // No server of that node listens: the SNA set-up fails (sna_link_test.cpp has the
        // SNA servers, which keep their accept side for the life of the process).
        {"client", "sna:hosta:LUA.MODE", X_ERR_C},
        {"server", "sna:_node:TOOLONGNAME", X_ERR_VALUE_INVALID},
        {"begin", "local:_node:sock", X_ERR_UNSUPPORTED},
        {"begin", "decnet:_node:obj", X_ERR_UNSUPPORTED},
        {"begin", "sna:_node:LUA", X_ERR_UNSUPPORTED},
        {"begin", "udp_broadcast:_node:5101", X_ERR_UNSUPPORTED},
        {"server", "tcp:127.0.0.1:0?compression=true", X_ERR_UNSUPPORTED},
        {"client", "tcp:127.0.0.1:" + port + "?compression=TRUE", X_ERR_UNSUPPORTED},
        {"server", "tcp:127.0.0.1:0?compression=false", X_ERR_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.name);
        // Counted afresh for each row, so a leaked descriptor is reported against the name that
        // caused it.
        int fds = OpenFdCount();
        // A stale error must not pass for the call's own.
        XutErrNumSet(X_ERR_VALUE_SAME);
        XipcLink link = Make(c.kind, c.name);
        if (c.error == X_ERR_NONE) {
            ASSERT_NE(link, nullptr) << XutErrNumGet();
            EXPECT_STREQ(link->name, c.name.c_str());
            // Destroyed before the descriptors are counted again, so rows that succeed are held to
            // the same balance as rows that fail.
            EXPECT_TRUE(XipcLinkDestroy(link));
        } else {
            EXPECT_EQ(link, nullptr);
            EXPECT_EQ(XutErrNumGet(), c.error);
        }
        // The accept queue may hold the connected clients; nothing else stays open.
        EXPECT_EQ(OpenFdCount(), fds);
    }
    XipcLinkDestroy(listening);
}

TEST(LinkCreation, ServiceNamePortsFollowTheServicesDatabase) {
    // The expected port comes from the machine's own services database, so the test is skipped
    // where that has no entry.
    servent *entry = getservbyname("ssh", "tcp");
    if (entry == nullptr)
        GTEST_SKIP() << "no services database";
    X_INT4 port = -1;
    EXPECT_TRUE(XipcLinkSocketParsePort("ssh", &port));
    // s_port is kept in network byte order, so it has to be converted before the comparison.
    EXPECT_EQ(port, ntohs(static_cast<uint16_t>(entry->s_port)));
    EXPECT_TRUE(XipcLinkSocketParsePort("5101", &port));
    EXPECT_EQ(port, 5101);
    // Neither a whole number nor a service name: digits at the start are not enough.
    EXPECT_FALSE(XipcLinkSocketParsePort("51a1", &port));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
}

// ---- accept

TEST(LinkAccept, SharesNameAndProperties) {
    LinkPair pair("?colour=red");
    ASSERT_TRUE(pair.Ok());
    EXPECT_STREQ(pair.peer->name, pair.server->name);
    // The pointers are equal: the accepted link shares the server's property list instead of
    // having a copy.
    EXPECT_EQ(pair.peer->properties, pair.server->properties);
    // The server goes first on purpose. The shared list must stay valid until the last link using
    // it is gone, so the peer can still read colour.
    LinkPair::Drop(pair.server);
    X_STR colour = nullptr;
    EXPECT_TRUE(XipcLinkPropsGetFirstStr(pair.peer->properties, "colour", &colour));
    EXPECT_STREQ(colour, "red");
}

TEST(LinkAccept, WithoutPropertiesLeavesNoError) {
    XipcLink server = XipcLinkCreateServer("tcp:127.0.0.1:0");
    ASSERT_NE(server, nullptr);
    XipcLink client =
        XipcLinkCreateClient(("tcp:127.0.0.1:" + plex::test::ServerPort(server)).c_str());
    ASSERT_NE(client, nullptr);
    // Cleared right before the accept, so the number checked below can only come from it.
    XutErrNumSet(X_ERR_NONE);
    XipcLink peer = XipcLinkAcceptClient(server);
    ASSERT_NE(peer, nullptr);
    // A copy of the absent properties would have failed with 3 inside the accept.
    EXPECT_NE(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(peer->properties, nullptr);
    XipcLinkDestroy(peer);
    XipcLinkDestroy(client);
    XipcLinkDestroy(server);
}

// The accepted link takes over the server's mode, both in what the link reports and in the flags
// of its socket. Looking at only one of them would miss the two drifting apart.
TEST(LinkAccept, InheritsTheServerBlockMode) {
    for (X_INT4 mode : {1, 0}) {
        SCOPED_TRACE(mode);
        XipcLink server = XipcLinkCreateServer("tcp:127.0.0.1:0");
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(XipcLinkSetBlockMode(server, mode));
        XipcLink client =
            XipcLinkCreateClient(("tcp:127.0.0.1:" + plex::test::ServerPort(server)).c_str());
        ASSERT_NE(client, nullptr);
        // In mode 0 an accept does not wait, so the test first waits up to ten seconds for the
        // connection to show up on the server.
        ASSERT_TRUE(XipcLinkCheck(server, 0, 10.0));
        XipcLink peer = XipcLinkAcceptClient(server);
        ASSERT_NE(peer, nullptr);
        X_INT4 got = -1;
        XipcLinkGetBlockMode(peer, &got);
        EXPECT_EQ(got, mode);
        bool blocking = (fcntl(plex::test::SocketOf(peer), F_GETFL) & O_NONBLOCK) == 0;
        EXPECT_EQ(blocking, mode == 1);
        XipcLinkDestroy(peer);
        XipcLinkDestroy(client);
        XipcLinkDestroy(server);
    }
}

TEST(LinkAccept, NothingWaitingOnANonBlockingServer) {
    XipcLink server = XipcLinkCreateServer("tcp:127.0.0.1:0");
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(XipcLinkSetBlockMode(server, 0));
    int fds = OpenFdCount();
    // With no client waiting, the accept must fail at once, set an error and give back any
    // descriptor it opened.
    EXPECT_EQ(XipcLinkAcceptClient(server), nullptr);
    EXPECT_NE(XutErrNumGet(), X_ERR_NONE);
    EXPECT_EQ(OpenFdCount(), fds);
    XipcLinkDestroy(server);
}

// ---- the reading helpers on tcp

TEST(LinkRead, PartThenSilenceTimesOut) {
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(XipcLinkSend(pair.peer, "hello", 5), 5);
    char buf[10];
    // The five bytes that came are returned together with a timeout error, so a short count has to
    // be read along with the error number. With nothing read at all, as in the next call, the
    // result is -1.
    EXPECT_EQ(XipcLinkRecvTimeout(pair.client, buf, sizeof buf, 0.2), 5);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(XipcLinkRecvTimeout(pair.client, buf, sizeof buf, 0.05), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
}

// Bytes sent before the close are still delivered. The first call returns those 5 with the
// end-of-file error, and the next has nothing left and answers -1 with the same error.
TEST(LinkRead, PeerClosingHalfway) {
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(XipcLinkSend(pair.peer, "hello", 5), 5);
    LinkPair::Drop(pair.peer);
    char buf[10];
    EXPECT_EQ(XipcLinkRecvAll(pair.client, buf, sizeof buf), 5);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_FILE);
    EXPECT_EQ(XipcLinkRecvAll(pair.client, buf, sizeof buf), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_FILE);
}

TEST(LinkRead, PeerClosingHalfwayWithADeadline) {
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(XipcLinkSend(pair.peer, "hel", 3), 3);
    LinkPair::Drop(pair.peer);
    char buf[10];
    EXPECT_EQ(XipcLinkRecvTimeout(pair.client, buf, sizeof buf, 10.0), 3);
    // Unlike XipcLinkRecvAll above, the helper with a deadline reports a timeout for a short read
    // even though the peer has closed.
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
}

TEST(LinkRead, WholeMessageAcrossSeveralSends) {
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_EQ(XipcLinkSend(pair.peer, "abc", 3), 3);
    ASSERT_EQ(XipcLinkSend(pair.peer, "defg", 4), 4);
    char buf[7];
    // A negative timeout sets no limit. The 3 and 4 bytes sent fill the 7-byte buffer exactly, so
    // the call can finish without more data.
    EXPECT_EQ(XipcLinkRecvTimeout(pair.client, buf, sizeof buf, -1.0), 7);
    EXPECT_EQ(std::string(buf, 7), "abcdefg");
}

} // namespace

namespace {

// A refused allocation fails creation and accept with 30 and leaves no socket open.
TEST(LinkAllocation, RefusedAllocationsLeaveNothingBehind) {
    // The driver registry and the option table are made once for the process, before the
    // sweep.
    ASSERT_NE(XipcLinkDriverLookup("tcp"), nullptr);
    ASSERT_NE(XutGetOptionTable(), nullptr);
    int fds = plex::test::OpenSocketCount();
    XipcLink made = nullptr;
    // The first function tries the operation, the second cleans up and checks after a try. A link
    // made in a successful run is destroyed before the sockets are counted, so success and failure
    // must both come back to the starting number.
    plex::test::AllocSweep(
        [&] {
            made = XipcLinkCreateServer("tcp:127.0.0.1:0?colour=red");
            return made != nullptr;
        },
        [&](bool) {
            if (made != nullptr)
                XipcLinkDestroy(made);
            made = nullptr;
            EXPECT_EQ(plex::test::OpenSocketCount(), fds);
        });
    LinkPair pair("?colour=red");
    ASSERT_TRUE(pair.Ok());
    std::string name = "tcp:127.0.0.1:" + plex::test::ServerPort(pair.server);
    XipcLink client = nullptr;
    XipcLink peer = nullptr;
    // Taken with the pair open but before any extra client exists, so the checks in the sweep hold
    // only once both the peer and the client of a run are closed.
    fds = plex::test::OpenSocketCount();
    plex::test::AllocSweep(
        [&] {
            peer = XipcLinkAcceptClient(pair.server);
            return peer != nullptr;
        },
        [&](bool) {
            if (peer != nullptr)
                XipcLinkDestroy(peer);
            peer = nullptr;
            // The client of the finished run is closed before the count, and its replacement is
            // made only after it. Swapping these steps would leave one socket too many.
            if (client != nullptr)
                XipcLinkDestroy(client);
            EXPECT_EQ(plex::test::OpenSocketCount(), fds);
            // The next run accepts a fresh client.
            client = XipcLinkCreateClient(name.c_str());
        });
    // The last clean-up has already made a client for a run that never came.
    if (client != nullptr)
        XipcLinkDestroy(client);
}

} // namespace

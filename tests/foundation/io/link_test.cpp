// Low-level links over loopback tcp: synchronous receives and sends against peers in
// each state, port texts, overlapped operations through a multiplexer, and the driver
// registry.
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/threadstate.h"

namespace {

// Gives -1 for a link without a device, such as a client that has not connected yet.
int SocketOf(XutLink link) {
    X_PTR device = nullptr;
    XutLinkGetDevice(link, &device);
    return device != nullptr ? static_cast<XutLinkSocketDevice *>(device)->socket : -1;
}

// Asking for the descriptor flags fails on a closed number and changes nothing on an open one.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

std::string AddressOf(XutLink link) {
    X_CONST_STR address = nullptr;
    XutLinkGetAddress(link, nullptr, nullptr, &address);
    return address != nullptr ? address : "";
}

// A raw loopback client of a server link.
int RawConnect(XutLink server) {
    return XutSocketCreateClientTcp("127.0.0.1", std::stoi(AddressOf(server)));
}

// A server link and one accepted connection, with the peer's end a plain socket.
struct Connected {
    // The empty address lets the system choose a free port, so tests do not collide on a fixed
    // one.
    XutLink server = XutLinkCreateServer("tcp", "127.0.0.1", "");
    int peer = -1;
    XutLink link = nullptr;
    Connected() {
        // The kernel completes the handshake while the connection waits in the listener's queue,
        // so one thread can connect first and accept afterwards.
        peer = RawConnect(server);
        link = XutLinkAcceptClient(server);
    }
    // A test that has destroyed the link or closed the peer must leave null or -1 behind.
    // Otherwise the same link would be destroyed twice, or a number closed that may belong to
    // something else by then.
    ~Connected() {
        if (link != nullptr)
            XutLinkDestroy(link);
        if (peer >= 0)
            close(peer);
        XutLinkDestroy(server);
    }
    void Reset() {
        // Lingering for zero seconds makes close drop the connection with a reset instead of an
        // orderly end. The option therefore has to be set before the close.
        linger l{1, 0};
        setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(peer);
        peer = -1;
    }
};

TEST(LinkTcp, ServerWithEmptyAddressTakesTheChosenPort) {
    XutLink server = XutLinkCreateServer("tcp", "127.0.0.1", "");
    ASSERT_NE(server, nullptr);
    X_CONST_STR driver = nullptr, node = nullptr, address = nullptr;
    ASSERT_TRUE(XutLinkGetAddress(server, &driver, &node, &address));
    EXPECT_STREQ(driver, "tcp");
    EXPECT_STREQ(node, "127.0.0.1");
    int port = std::stoi(address);
    EXPECT_GT(port, 0);
    // The round trip through int shows that the text is the bare number, with no zeros in front or
    // characters behind.
    EXPECT_EQ(std::to_string(port), address);

    XutLink client = XutLinkCreateClient("tcp", "127.0.0.1", address);
    ASSERT_NE(client, nullptr);
    // Starts as a value that is not null, so that a null afterwards must have been written by the
    // call.
    X_PTR device = reinterpret_cast<X_PTR>(1);
    XutLinkGetDevice(client, &device);
    EXPECT_EQ(device, nullptr) << "no socket before the connect";
    ASSERT_TRUE(XutLinkConnect(client, -1.0));
    EXPECT_FALSE(XutLinkConnect(client, -1.0)) << "a second connect would lose the socket";
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    XutLink accepted = XutLinkAcceptClient(server);
    ASSERT_NE(accepted, nullptr);
    // The input has 8 zeroed bytes, so the 5 received ones are followed by a terminator for the
    // string comparison.
    char out[] = "hello", in[8] = {};
    EXPECT_EQ(XutLinkSend(client, out, 5), 5);
    // Tcp may deliver the bytes in pieces, so the receive has to collect until it has 5.
    EXPECT_EQ(XutLinkRecvAll(accepted, in, 5), 5);
    EXPECT_STREQ(in, "hello");
    for (XutLink l : {client, accepted, server})
        EXPECT_TRUE(XutLinkDestroy(l));
}

TEST(LinkTcp, DestroyReportsAFailedCloseAndFreesTheLinkAnyway) {
    Connected conn;
    int fd = SocketOf(conn.link);
    close(fd); // behind the link's back: its close now fails
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XutLinkDestroy(conn.link));
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
    EXPECT_EQ(XutErrNumGetSocket(), 10009);
    // The link was freed although the result was false. Clearing the pointer keeps the destructor
    // of Connected from destroying it again.
    conn.link = nullptr;
    EXPECT_FALSE(XutLinkDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutMux mux = XutMuxCreate();
    XutEvent e = XutEventCreate();
    EXPECT_FALSE(XutLinkPostUnsupported(nullptr, mux, e));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutEventDestroy(e);
    XutMuxDestroy(mux);
}

// ---- receive and send against the peer's states

TEST(LinkTcp, ReceiveAndSendByPeerState) {
    // One function brings the peer into a state, the other makes the call on the link. The result
    // and the error number are checked together, because -1 alone does not tell the cases apart.
    struct Case {
        const char *name;
        std::function<void(Connected &)> peer;
        std::function<X_INT4(XutLink)> call;
        X_INT4 result;
        X_INT4 error;
    } cases[] = {
        {"data", [](Connected &c) { (void)!write(c.peer, "abc", 3); },
         [](XutLink l) {
             char b[8];
             return XutLinkRecv(l, b, 8);
         },
         3, 0},
        {"orderly close", [](Connected &c) { close(c.peer), c.peer = -1; },
         [](XutLink l) {
             // The end of the stream is -1 with X_ERR_END_OF_FILE, not the 0 that the socket call
             // gives. Here 0 belongs to a request of length 0.
             char b[8];
             return XutLinkRecv(l, b, 8);
         },
         -1, X_ERR_END_OF_FILE},
        {"reset", [](Connected &c) { c.Reset(); },
         [](XutLink l) {
             // A reset peer reads the same as an orderly close at this level; the overlapped tests
             // below see a number of its own for it.
             char b[8];
             return XutLinkRecv(l, b, 8);
         },
         -1, X_ERR_END_OF_FILE},
        {"nothing yet, non-blocking", [](Connected &) {},
         [](XutLink l) {
             char b[8];
             // With block mode 0 an empty stream gives X_ERR_WOULD_BLOCK at once; without it this
             // receive would hang, as the peer sends nothing.
             EXPECT_TRUE(XutLinkSetBlockMode(l, 0));
             return XutLinkRecv(l, b, 8);
         },
         -1, X_ERR_WOULD_BLOCK},
        {"send to a reset peer",
         [](Connected &c) {
             c.Reset();
             usleep(0);
         },
         [](XutLink l) {
             char b[4096] = {};
             X_INT4 n = 0;
             // The first send may still go out; the reset answers it.
             for (int i = 0; i < 100 && n >= 0; i++) {
                 // Checking the link before each send gives the reset time to arrive.
                 XutLinkCheck(l, 0, 1.0);
                 n = XutLinkSend(l, b, sizeof b);
             }
             return n;
         },
         -1, X_ERR_END_OF_FILE},
        {"length 0", [](Connected &) {},
         [](XutLink l) {
             char b[1];
             // Length 0 is a success that neither waits for data nor counts as the end of the
             // stream.
             return XutLinkRecv(l, b, 0) + XutLinkSend(l, b, 0);
         },
         0, 0},
        {"length -1", [](Connected &) {},
         [](XutLink l) {
             char b[1];
             return XutLinkRecv(l, b, -1);
         },
         -1, X_ERR_VALUE_TOO_SMALL},
        {"send length -1", [](Connected &) {},
         [](XutLink l) {
             char b[1];
             return XutLinkSend(l, b, -1);
         },
         -1, X_ERR_VALUE_TOO_SMALL},
    };
    signal(SIGPIPE, SIG_DFL); // a send without MSG_NOSIGNAL would end the test
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection per row, because a row may close or reset its peer.
        Connected conn;
        ASSERT_NE(conn.link, nullptr);
        c.peer(conn);
        // Cleared after the peer's part and before the call, so the number checked comes from the
        // call.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(c.call(conn.link), c.result);
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
}

// The kernel's thread number, which is what the check for a sleeping thread takes; a pthread_t
// would not do.
pid_t ThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// An empty handler is needed: the default action of SIGUSR1 ends the process, and an ignored
// signal would not interrupt the receive.
void Ignore(int) {}

TEST(LinkTcp, SignalsDuringAReceive) {
    struct sigaction action {};
    action.sa_handler = Ignore; // no SA_RESTART: the receive sees EINTR
    sigaction(SIGUSR1, &action, nullptr);
    // The same signal is sent in both rounds. With the interrupt count at 1 the receive gives up;
    // with 0 it goes back to waiting.
    for (bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "counted interrupt" : "uncounted signal");
        Connected conn;
        XutInterruptSet(counted ? 1 : 0);
        std::atomic<pid_t> tid{0};
        // Starts as a valid thread and is replaced by the receiver's own.
        pthread_t thread = pthread_self();
        auto receiver = std::async(std::launch::async, [&] {
            thread = pthread_self();
            // Stored after the pthread_t. The waiting loop reads this atomic first, so a nonzero
            // value means that the other variable is set too.
            tid = ThreadId();
            char b[8];
            X_INT4 n = XutLinkRecv(conn.link, b, 8);
            return std::make_pair(n, XutErrNumGet());
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The signal must hit a receive that already blocks; sent earlier, it would interrupt
        // nothing. The deadline of 10 seconds keeps a broken run from spinning without end.
        while (!(tid != 0 && plex::test::ThreadSleeping(tid)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        pthread_kill(thread, SIGUSR1);
        if (!counted) {
            // The call goes on: it returns the data written after the signal.
            EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(100)),
                      std::future_status::timeout);
            (void)!write(conn.peer, "xy", 2);
        }
        // Waits for the receiver to finish, so that the connection outlives the call that uses it.
        auto [n, error] = receiver.get();
        if (counted) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(error, X_ERR_INTERRUPTED);
        } else {
            EXPECT_EQ(n, 2);
        }
        // Put back to 0 so that later receives are not cut short.
        XutInterruptSet(0);
    }
}

// Both calls ask for 20 bytes and get 9, in three pieces of 3. A partial result is returned as its
// count, and the error number says why it stopped.
TEST(LinkTcp, ReceiveAllAndReceiveWithTimeOut) {
    struct Case {
        const char *name;
        bool timed;
        bool close_after;
        X_INT4 want;
        X_INT4 error;
    } cases[] = {
        {"all, peer closes after the pieces", false, true, 9, X_ERR_END_OF_FILE},
        {"time-out, peer stops after the pieces", true, false, 9, X_ERR_TIMEOUT},
        {"time-out, peer closes after the pieces", true, true, 9, X_ERR_END_OF_FILE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Connected conn;
        std::thread writer([&] {
            for (const char *piece : {"abc", "def", "ghi"}) {
                (void)!write(conn.peer, piece, 3);
                usleep(20000); // pieces, each shorter than the time-out apart
            }
            if (c.close_after) {
                // Closing on the writer's thread is what ends the receive; the -1 tells the
                // destructor that nothing is left to close.
                close(conn.peer);
                conn.peer = -1;
            }
        });
        // Zeroed, so that the 9 bytes form a terminated string.
        char buf[32] = {};
        XutErrNumSet(X_ERR_NONE);
        X_INT4 n = c.timed ? XutLinkRecvTimeout(conn.link, buf, 20, 0.5)
                           : XutLinkRecvAll(conn.link, buf, 20);
        // Joined before the connection goes out of scope, since the writer uses and changes its
        // peer descriptor.
        writer.join();
        EXPECT_EQ(n, c.want);
        EXPECT_EQ(XutErrNumGet(), c.error);
        EXPECT_STREQ(buf, "abcdefghi");
    }
    Connected quiet;
    char b[4];
    // With nothing received the result is -1 and not 0, so a count is given back once there is at
    // least one byte.
    EXPECT_EQ(XutLinkRecvTimeout(quiet.link, b, 4, 0.05), -1) << "the first wait failed";
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    // Unlike XutLinkRecv, which accepts length 0, this call refuses it.
    EXPECT_EQ(XutLinkRecvAll(quiet.link, b, 0), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    // -1.0 is an accepted time, as the last check of this test shows, while -0.5 is refused.
    EXPECT_FALSE(XutLinkCheck(quiet.link, 0, -0.5));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // The kind of check is 0 or 1; 2 is out of range.
    EXPECT_FALSE(XutLinkCheck(quiet.link, 2, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // Succeeds at once although the peer has sent nothing.
    EXPECT_TRUE(XutLinkCheck(quiet.link, 1, 0.0));
    EXPECT_TRUE(XutLinkCheck(quiet.link, 1, -1.0));
}

TEST(LinkTcp, PortTexts) {
    // A service the system knows, found first so that the row holds on any machine.
    std::string service;
    int service_port = 0;
    for (const char *name : {"http", "ssh", "ftp", "smtp", "telnet"})
        if (servent *s = getservbyname(name, "tcp")) {
            service = name;
            // The system keeps the port in network byte order, so it has to be converted before
            // the comparison.
            service_port = ntohs(static_cast<uint16_t>(s->s_port));
            break;
        }
    // Ports run from 0 to 65535 and an empty text means 0. Leading zeros do not make a number
    // octal: "00080" is 80. The row of 20 digits exceeds a signed 64-bit integer, so a parser that
    // let it wrap could end up with a port that looks valid. A number with letters behind it is
    // refused as a whole.
    struct Case {
        const char *text;
        bool ok;
        X_INT4 port;
    } cases[] = {
        {"5101", true, 5101},
        {"", true, 0},
        {"0", true, 0},
        {"65535", true, 65535},
        {"00080", true, 80},
        {"65536", false, 0},
        {"70000", false, 0},
        {"12345678901234567890", false, 0},
        {"no-such-service-here", false, 0},
        {"51a", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts outside the range of ports, so a success that stored nothing would be noticed.
        X_INT4 port = -1;
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(XutLinkTcpParsePort(c.text, &port), c.ok ? TRUE : FALSE);
        if (c.ok)
            EXPECT_EQ(port, c.port);
        else
            EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    // Skipped on a machine that knows none of the names tried.
    if (!service.empty()) {
        X_INT4 port = -1;
        EXPECT_TRUE(XutLinkTcpParsePort(service.c_str(), &port));
        EXPECT_EQ(port, service_port);
    }
    X_INT4 port;
    EXPECT_FALSE(XutLinkTcpParsePort(nullptr, &port));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// ---- overlapped operations

struct Overlapped : ::testing::Test {
    XutMux mux = XutMuxCreate();
    // Runs after the test body, by which time the body has dealt with its events and links.
    ~Overlapped() override { XutMuxDestroy(mux); }
    // The next event, within a generous time: a user event posted by a watchdog ends a
    // wait that would hang.
    XutEvent Next() { return XutMuxEventNext(mux, 1); }
    static X_INT4 Successful(XutEvent e) {
        // Starting at -1 keeps a getter that stored nothing from passing for either 0 or 1.
        // LinkError does the same.
        X_INT4 ok = -1;
        XutEventGetSuccessful(e, &ok);
        return ok;
    }
    static X_INT4 LinkError(XutEvent e) {
        X_INT4 error = -1;
        XutEventGetLinkError(e, &error);
        return error;
    }
    static X_UINT4 Bytes(XutEvent e) {
        X_UINT4 n = 0;
        XutEventGetBytesTransferred(e, &n);
        return n;
    }
};

TEST_F(Overlapped, AcceptThenPingPongWithRepostsInTheSameBuffer) {
    XutLink server = XutLinkCreateServer("tcp", "127.0.0.1", "");
    // Posted before the peer exists, so the operation is pending and its completion has to come
    // through the multiplexer.
    XutEvent accept = XutLinkPostAccept(server, mux, nullptr, nullptr);
    ASSERT_NE(accept, nullptr);
    int peer = RawConnect(server);
    // The multiplexer hands back the very event that the post returned, so events can be told
    // apart by pointer.
    ASSERT_EQ(Next(), accept);
    EXPECT_EQ(Successful(accept), 1);
    XutLink link = nullptr;
    ASSERT_TRUE(XutEventGetAcceptLink(accept, &link));
    ASSERT_NE(link, nullptr);
    // Not null at first, so the null below must come from the call.
    XutBuf address = reinterpret_cast<XutBuf>(1);
    XutEventGetBuf(accept, &address);
    EXPECT_EQ(address, nullptr) << "the address buffer is gone";

    XutBuf in = XutBufCreate(64), out = XutBufCreate(64);
    XutEvent recv = XutLinkPostRecv(link, mux, in, nullptr, nullptr);
    ASSERT_NE(recv, nullptr);
    // Running length of the input buffer. Each ping has 5 bytes, so it goes 5, 10, 15, 20, 25 and
    // stays within the 64 allocated.
    X_INT4 expected_size = 0;
    for (int round = 0; round < 5; round++) {
        std::string ping = "ping" + std::to_string(round);
        ASSERT_EQ(write(peer, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
        ASSERT_EQ(Next(), recv);
        EXPECT_EQ(Successful(recv), 1);
        EXPECT_EQ(Bytes(recv), ping.size());
        expected_size += static_cast<X_INT4>(ping.size());
        EXPECT_EQ(in->size, expected_size) << "receives append after the used length";
        // The newest ping is the tail of the used part: in the second round it starts at 10 - 5 =
        // 5.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(in->data) + expected_size - ping.size(),
                              ping.size()),
                  ping);
        // Answer through a posted send from the read position.
        std::string pong = "pong" + std::to_string(round);
        // The answer is added behind the used part. The send starts at the read position, so in
        // the second round, with read position 5 and size 10, the new 5 bytes go out and the old
        // ones stay.
        std::memcpy(out->data + out->size, pong.data(), pong.size());
        out->size += static_cast<X_INT4>(pong.size());
        XutEvent send = XutLinkPostSend(link, mux, out, nullptr, nullptr);
        ASSERT_NE(send, nullptr);
        ASSERT_EQ(Next(), send);
        EXPECT_EQ(Successful(send), 1);
        EXPECT_EQ(out->read_position, out->size) << "sends advance the read position";
        // Larger than the answer and zeroed, so the text read is terminated.
        char got[16] = {};
        ASSERT_EQ(read(peer, got, pong.size()), static_cast<ssize_t>(pong.size()));
        EXPECT_EQ(std::string(got), pong);
        // Every round posts a new send event, which may be destroyed once it has been delivered.
        EXPECT_TRUE(XutEventDestroy(send));
        // The receive goes back with the same event and buffer. The repost of the last round is
        // the pending one that the checks below rely on.
        ASSERT_TRUE(XutEventRepost(recv));
    }
    // A reposted receive is pending: it cannot be destroyed. The peer closes: end of
    // stream, successful with 0 bytes.
    EXPECT_FALSE(XutEventDestroy(recv));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OBJECT_IN_USE);
    close(peer);
    ASSERT_EQ(Next(), recv);
    EXPECT_EQ(Successful(recv), 1);
    // A caller has to look at the byte count: 0 bytes with success is the end of the stream, where
    // XutLinkRecv would return -1.
    EXPECT_EQ(Bytes(recv), 0u);
    EXPECT_EQ(in->size, expected_size);
    // Allowed now, because the event has been delivered and is no longer pending.
    EXPECT_TRUE(XutEventDestroy(recv));
    EXPECT_TRUE(XutEventDestroy(accept));
    XutBufDestroy(in);
    XutBufDestroy(out);
    XutLinkDestroy(link);
    XutLinkDestroy(server);
}

TEST_F(Overlapped, CompletionAfterAResetCarriesTheResetsNumber) {
    Connected conn;
    XutBuf in = XutBufCreate(16);
    // The receive is pending before the reset arrives, so the failure reaches the event and not
    // the post.
    XutEvent recv = XutLinkPostRecv(conn.link, mux, in, nullptr, nullptr);
    ASSERT_NE(recv, nullptr);
    conn.Reset();
    ASSERT_EQ(Next(), recv);
    EXPECT_EQ(Successful(recv), 0);
    // The cause is read from the event itself, not from the error number of the calling thread.
    EXPECT_EQ(LinkError(recv), 10054);
    EXPECT_EQ(in->size, 0);
    EXPECT_TRUE(XutEventDestroy(recv));
    // Found at the start, a failure is the post's, and no event is made.
    XutBuf out = XutBufCreate(4);
    out->size = 4;
    EXPECT_EQ(XutLinkPostSend(conn.link, mux, out, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
    // The pending receive has already taken the reset, so a later send on the same socket fails
    // with another number.
    EXPECT_EQ(XutErrNumGetSocket(), 10058);
    // The refused post left nothing in the queue.
    EXPECT_EQ(XutMuxEventNext(mux, 0), nullptr);
    XutBufDestroy(out);
    XutBufDestroy(in);
}

TEST_F(Overlapped, PendingAcceptOfAClosedServerEndsAborted) {
    XutLink server = XutLinkCreateServer("tcp", "127.0.0.1", "");
    XutEvent accept = XutLinkPostAccept(server, mux, nullptr, nullptr);
    ASSERT_NE(accept, nullptr);
    int fd = SocketOf(server);
    // The close takes the descriptor out of the port, which ends its pending accept.
    ASSERT_EQ(XutWinCloseSocket(fd), 0);
    // The device still holds the number closed above. Setting it to -1 keeps XutLinkDestroy from
    // closing that number a second time.
    static_cast<XutLinkSocketDevice *>([&] {
        X_PTR d;
        XutLinkGetDevice(server, &d);
        return d;
    }())
        ->socket = -1;
    // A poll without waiting is enough, because the close itself has queued the completion.
    ASSERT_EQ(XutMuxEventNext(mux, 0), accept);
    EXPECT_EQ(Successful(accept), 0);
    EXPECT_EQ(LinkError(accept), 995);
    // The getter must overwrite this value with null, since an aborted accept has no link to give.
    XutLink none = reinterpret_cast<XutLink>(1);
    XutEventGetAcceptLink(accept, &none);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(XutEventDestroy(accept));
    XutLinkDestroy(server);
}

TEST_F(Overlapped, ConnectToAListenerIsDeliveredOnce) {
    XutLink server = XutLinkCreateServer("tcp", "127.0.0.1", "");
    XutLink client = XutLinkCreateClient("tcp", "127.0.0.1", AddressOf(server).c_str());
    XutEvent connect = XutLinkPostConnect(client, mux, nullptr, nullptr);
    // The post itself succeeds; whether the connection came about is told by the completion.
    ASSERT_NE(connect, nullptr);
    ASSERT_EQ(Next(), connect);
    EXPECT_EQ(Successful(connect), 1);
    EXPECT_EQ(XutMuxEventNext(mux, 0), nullptr) << "delivered once";
    // A repost of a connected link's connect would lose its socket.
    EXPECT_FALSE(XutEventRepost(connect));
    // The refused repost leaves the link usable, as the send below shows.
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // The link attaches at its next post, now that it has a socket.
    XutLink accepted = XutLinkAcceptClient(server);
    XutBuf out = XutBufCreate(8);
    std::memcpy(out->data, "12345678", 8);
    out->size = 8;
    XutEvent send = XutLinkPostSend(client, mux, out, nullptr, nullptr);
    ASSERT_EQ(Next(), send);
    char in[8];
    // Receives on the accepted side, which proves that the bytes went through the socket of the
    // connect.
    EXPECT_EQ(XutLinkRecvAll(accepted, in, 8), 8);
    for (XutEvent e : {connect, send})
        XutEventDestroy(e);
    XutBufDestroy(out);
    for (XutLink l : {client, accepted, server})
        XutLinkDestroy(l);
}

TEST_F(Overlapped, RefusedConnectLeavesNothingToCloseTwice) {
    XutLink server = XutLinkCreateServer("tcp", "127.0.0.1", "");
    std::string port = AddressOf(server);
    XutLinkDestroy(server); // nobody listens there now
    XutLink client = XutLinkCreateClient("tcp", "127.0.0.1", port.c_str());
    // A refusal by the other side is not a failure of the post: an event is made and carries the
    // outcome.
    XutEvent connect = XutLinkPostConnect(client, mux, nullptr, nullptr);
    ASSERT_NE(connect, nullptr);
    // The socket exists from the post on. Its number is noted now because the failed completion
    // closes it.
    int old = SocketOf(client);
    ASSERT_EQ(Next(), connect);
    EXPECT_EQ(Successful(connect), 0);
    EXPECT_EQ(LinkError(connect), 10061);
    // The device must forget the number together with the close, or destroying the link would
    // close it again.
    EXPECT_EQ(SocketOf(client), -1);
    // Another component is given the number the failed connect closed.
    int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // POSIX gives out the lowest free descriptor, so getting the old number back shows that the
    // socket was closed.
    EXPECT_EQ(file, old);
    EXPECT_TRUE(XutLinkDestroy(client));
    // The number now belongs to /dev/null. A second close by the link would succeed silently and
    // take it away from its new owner.
    EXPECT_TRUE(IsOpen(file)) << "the link closed another component's descriptor";
    close(file);
    XutEventDestroy(connect);
}

TEST_F(Overlapped, SlowConnectSwallowsItsPollsAndIsDeliveredOnce) {
    // A listener whose backlog is full: the next SYN is dropped and retried after about
    // a second.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // With a backlog of 0, Linux still queues one connection, which is why one filler is enough.
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof sa;
    // The bind asked for port 0, so the address is read back to learn which port was given.
    getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 1; i++) {
        // Non-blocking, so that its connect returns at once.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(f, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        fillers.push_back(f);
    }
    // Gives the filler time to take the place in the queue before the connect under test starts.
    usleep(50000);
    std::string port = std::to_string(ntohs(sa.sin_port));
    XutLink client = XutLinkCreateClient("tcp", "127.0.0.1", port.c_str());
    XutEvent connect = XutLinkPostConnect(client, mux, nullptr, nullptr);
    ASSERT_NE(connect, nullptr);
    auto start = std::chrono::steady_clock::now();
    // Polls meanwhile find nothing: each completion that is not yet connected is
    // swallowed and queued again.
    int polls = 0;
    // Three empty polls end the loop: the counter goes 1, 2, 3 and the test for less than 3 fails.
    // Too early a completion would end it as well, and the wait below would then not see the
    // connect.
    while (XutMuxEventNext(mux, 0) == nullptr && ++polls < 3) {
    }
    // Make room: an acceptor drains the queue, so the retried SYN gets in.
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            // The wait is limited to 20 ms so that the thread notices the stop flag soon after it
            // is set.
            if (poll(&p, 1, 20) > 0) {
                int a = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (a >= 0)
                    close(a);
            }
        }
    });
    // Should the connect never come, a user event ends the wait.
    XutEvent watchdog = XutEventCreate();
    // Looks at the flag every 50 ms, 300 times, so the watchdog fires after about 15 seconds.
    std::thread guard([&] {
        for (int i = 0; i < 300 && !stop; i++)
            usleep(50000);
        if (!stop)
            XutEventPost(watchdog, mux, nullptr, nullptr);
    });
    XutEvent got = XutMuxEventNext(mux, 1);
    // Set before the joins, since both threads run until they see it.
    stop = true;
    acceptor.join();
    guard.join();
    // Destroyed after the guard has been joined, because that thread may still post it.
    XutEventDestroy(watchdog);
    // A watchdog event here means that the connect did not complete in time.
    ASSERT_EQ(got, connect);
    EXPECT_EQ(Successful(connect), 1);
    // Shows that the connect was really pending and did not succeed at the first try.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(XutMuxEventNext(mux, 0), nullptr) << "delivered once";
    XutEventDestroy(connect);
    XutLinkDestroy(client);
    for (int f : fillers)
        close(f);
    close(listener);
}

TEST_F(Overlapped, LinkStaysOnItsMultiplexer) {
    Connected conn;
    XutMux other = XutMuxCreate();
    XutBuf buf = XutBufCreate(8);
    // The first post ties the link to this multiplexer, and a post to another one is then refused.
    XutEvent recv = XutLinkPostRecv(conn.link, mux, buf, nullptr, nullptr);
    ASSERT_NE(recv, nullptr);
    EXPECT_EQ(XutLinkPostRecv(conn.link, other, buf, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_MUX_MISMATCH);
    EXPECT_EQ(XutMuxEventNext(other, 0), nullptr) << "no event was made";

    // A client without a socket is not attached by a post that fails before making one.
    XutLink client = XutLinkCreateClient("tcp", "127.0.0.1", "not-a-service-name");
    // The service name fails to resolve before a socket is made, so the failure leaves the client
    // tied to nothing.
    EXPECT_EQ(XutLinkPostConnect(client, other, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XutLink server = XutLinkCreateServer("tcp", "127.0.0.1", "");
    // A link gets its address when it is created, so the client is made anew to reach a real
    // server.
    XutLinkDestroy(client);
    client = XutLinkCreateClient("tcp", "127.0.0.1", AddressOf(server).c_str());
    XutEvent connect = XutLinkPostConnect(client, mux, nullptr, nullptr);
    ASSERT_EQ(Next(), connect);
    // Its first post after the connect may go to either multiplexer.
    XutBuf out = XutBufCreate(1);
    out->data[0] = 'x';
    out->size = 1;
    // The connect went through the first multiplexer without tying the link to it, so this send
    // may choose the other one.
    XutEvent send = XutLinkPostSend(client, other, out, nullptr, nullptr);
    EXPECT_NE(send, nullptr);
    EXPECT_EQ(XutMuxEventNext(other, 1), send);

    (void)!write(conn.peer, "y", 1);
    // The byte just written completes the receive posted at the start; a pending event could not
    // be destroyed.
    EXPECT_EQ(Next(), recv);
    for (XutEvent e : {recv, connect, send})
        XutEventDestroy(e);
    XutBufDestroy(buf);
    XutBufDestroy(out);
    XutLinkDestroy(client);
    XutLinkDestroy(server);
    XutMuxDestroy(other);
}

TEST_F(Overlapped, ManyLinksManyWaitersEveryCompletionOnce) {
    // Called before several threads share the library.
    XutInitThreads();
    // Each link carries 200 * 100 = 20000 bytes, so the 8 links carry 160000. Each message is far
    // smaller than a buffer, which holds a link's whole traffic.
    constexpr int kLinks = 8, kMessages = 200, kSize = 100, kWaiters = 4;
    XutLink server = XutLinkCreateServer("tcp", "127.0.0.1", "");
    // Successive completions of one link may go to different waiters, so the counters are atomic.
    struct Side {
        XutLink link = nullptr;
        int peer = -1;
        XutBuf in = nullptr;
        std::atomic<std::uint64_t> sum{0};
        std::atomic<int> received{0};
    };
    // Made at full size at once: the events keep pointers to the elements, which must not move.
    std::vector<Side> sides(kLinks);
    std::atomic<int> deliveries{0};
    std::atomic<int> remaining{kLinks};
    for (Side &s : sides) {
        s.peer = RawConnect(server);
        s.link = XutLinkAcceptClient(server);
        s.in = XutBufCreate(kSize * kMessages);
        // The tag is set after the post, which works because no data is sent and no waiter runs
        // until later.
        XutEventSetUserProp(XutLinkPostRecv(s.link, mux, s.in, nullptr, nullptr), &s);
    }
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; w++)
        waiters.emplace_back([&] {
            for (;;) {
                XutEvent e = XutMuxEventNext(mux, 1);
                X_PTR tag = nullptr;
                XutEventGetUserProp(e, &tag);
                // An event without a tag is a stop signal, and a waiter takes one before it
                // returns.
                if (tag == nullptr) {
                    XutEventDestroy(e);
                    return;
                }
                deliveries++;
                auto *s = static_cast<Side *>(tag);
                X_UINT4 n = Bytes(e);
                X_INT4 end = s->in->size;
                // The n newest bytes are the tail of the buffer: with 300 used and 100
                // transferred, positions 200 to 299. The buffer holds still meanwhile, because the
                // link has no receive pending until the repost.
                for (X_INT4 i = end - static_cast<X_INT4>(n); i < end; i++)
                    s->sum += s->in->data[i];
                s->received += static_cast<int>(n);
                // A link is finished on a failure, at the end of the stream, or once its 20000
                // bytes are in.
                if (Successful(e) != 1 || n == 0 || s->received == kSize * kMessages) {
                    XutEventDestroy(e);
                    // The waiter that finishes the last link posts four stop events, one for each
                    // waiter, itself included.
                    if (--remaining == 0)
                        for (int k = 0; k < kWaiters; k++)
                            XutEventPost(XutEventCreate(), mux, nullptr, nullptr);
                } else {
                    // Has to be the last use of the event here, as another waiter may receive it
                    // straight away.
                    XutEventRepost(e);
                }
            }
        });
    std::uint64_t sent_sum = 0;
    std::vector<std::thread> writers;
    for (int i = 0; i < kLinks; i++) {
        std::vector<unsigned char> data(kSize * kMessages);
        // The pattern depends on the link as well as the position: for link 1, position 40 gives
        // 281, stored as 25.
        for (size_t k = 0; k < data.size(); k++)
            data[k] = static_cast<unsigned char>(k * 7 + static_cast<size_t>(i));
        for (unsigned char c : data)
            sent_sum += c;
        // The lambda takes its own copy of the data, since the vector ends with this round of the
        // loop.
        writers.emplace_back([data, fd = sides[static_cast<size_t>(i)].peer] {
            for (int m = 0; m < kMessages; m++)
                ASSERT_EQ(write(fd, data.data() + m * 100, 100), 100);
        });
    }
    // Writers are joined first. The waiters go on draining the sockets, so a writer blocked on a
    // full socket gets going again.
    for (auto &t : writers)
        t.join();
    for (auto &t : waiters)
        t.join();
    std::uint64_t got_sum = 0;
    for (Side &s : sides) {
        EXPECT_EQ(s.received, kSize * kMessages);
        EXPECT_EQ(s.in->size, kSize * kMessages);
        got_sum += s.sum;
        XutBufDestroy(s.in);
        XutLinkDestroy(s.link);
        close(s.peer);
    }
    // A byte lost or counted twice would change the total.
    EXPECT_EQ(got_sum, sent_sum);
    // Tcp may merge messages, so the number of deliveries varies; a link needs at least one.
    EXPECT_GE(deliveries, kLinks);
    XutLinkDestroy(server);
}

// ---- the driver registry

X_INT4 Found(X_CONST_STR name, XutLinkDriver, X_PTR argument) {
    // Collects the name; returning 0 keeps the traversal going.
    static_cast<std::vector<std::string> *>(argument)->push_back(name);
    return 0;
}

int fixture_servers = 0;
X_BOOL FixtureServer(XutLink link) {
    fixture_servers++;
    // Leaves a mark on the link by which the test knows that this function created it.
    return XutLinkSetUserProp(link, reinterpret_cast<X_PTR>(42));
}
X_BOOL FixtureDestroy(XutLink) {
    // There is nothing to release, because FixtureServer acquires nothing.
    return TRUE;
}
X_BOOL FixtureConnect(XutLink, X_REAL8) {
    return TRUE;
}

TEST(LinkDriver, RegistryChecks) {
    // The lookup ignores letter case, while the driver reports the name in lower case.
    XutLinkDriver tcp = XutLinkDriverLookup("TCP");
    ASSERT_NE(tcp, nullptr);
    X_CONST_STR name = nullptr;
    XutLinkDriverGetName(tcp, &name);
    EXPECT_STREQ(name, "tcp");
    std::vector<std::string> names;
    EXPECT_EQ(XutLinkDriverTraverse(Found, &names), 0);
    // A traversal that runs to its end sets this number, so a caller must not take it for a
    // failure.
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_TRAVERSAL);
    // Sorted, so that the check does not depend on the order of the registry.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"local", "tcp"}));

    // Builds a driver from 13 operations and leaves out the one numbered null_slot; -1 leaves out
    // none.
    auto create = [](const char *n, X_INT4 kind, int null_slot) {
        // Kept as plain pointers so that a slot can be cleared by its index. Each is cast back to
        // its own function type before it is used.
        std::vector<void *> ops = {
            reinterpret_cast<void *>(FixtureServer),
            reinterpret_cast<void *>(XutLinkSocketCreateClient),
            reinterpret_cast<void *>(XutLinkSocketAcceptClient),
            reinterpret_cast<void *>(FixtureDestroy),
            reinterpret_cast<void *>(XutLinkSocketCheck),
            nullptr, // connect: FixtureConnect below
            reinterpret_cast<void *>(XutLinkSocketRecv),
            reinterpret_cast<void *>(XutLinkSocketSend),
            reinterpret_cast<void *>(XutLinkSocketSetBlockMode),
            reinterpret_cast<void *>(XutLinkSocketPostAccept),
            reinterpret_cast<void *>(XutLinkPostUnsupported),
            reinterpret_cast<void *>(XutLinkSocketPostRecv),
            reinterpret_cast<void *>(XutLinkSocketPostSend),
        };
        if (null_slot >= 0)
            ops[static_cast<size_t>(null_slot)] = nullptr;
        // Slot 5 is null in the table in any case, so the connect operation is chosen here from
        // null_slot.
        return XutLinkDriverCreate(n, kind, reinterpret_cast<XutLinkCreateServerFunc>(ops[0]),
                                   reinterpret_cast<XutLinkCreateClientFunc>(ops[1]),
                                   reinterpret_cast<XutLinkAcceptClientFunc>(ops[2]),
                                   reinterpret_cast<XutLinkDestroyFunc>(ops[3]),
                                   reinterpret_cast<XutLinkCheckFunc>(ops[4]),
                                   null_slot == 5 ? XutLinkConnectFunc{} : FixtureConnect,
                                   reinterpret_cast<XutLinkRecvFunc>(ops[6]),
                                   reinterpret_cast<XutLinkSendFunc>(ops[7]),
                                   reinterpret_cast<XutLinkSetBlockModeFunc>(ops[8]),
                                   reinterpret_cast<XutLinkPostAcceptFunc>(ops[9]),
                                   reinterpret_cast<XutLinkPostConnectFunc>(ops[10]),
                                   reinterpret_cast<XutLinkPostRecvFunc>(ops[11]),
                                   reinterpret_cast<XutLinkPostSendFunc>(ops[12]));
    };
    // A driver needs all 13 operations. Refused attempts register nothing, or the valid creation
    // of "fixture" further down would find the name taken.
    for (int slot = 0; slot < 13; slot++) {
        SCOPED_TRACE("operation " + std::to_string(slot) + " NULL");
        EXPECT_EQ(create("fixture", 1, slot), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    }
    struct Case {
        const char *name;
        // Makes one call and returns true when it was refused; the error number is then read by
        // the loop below.
        std::function<bool()> failed;
        X_INT4 error;
    } cases[] = {
        {"duplicate in other case", [&] { return create("TcP", 1, -1) == nullptr; },
         X_ERR_ALREADY_EXISTS},
        {"kind 2", [&] { return create("fixture", 2, -1) == nullptr; }, X_ERR_VALUE_INVALID},
        {"NULL name", [&] { return create(nullptr, 1, -1) == nullptr; }, X_ERR_NULL_POINTER},
        {"unknown name", [] { return XutLinkDriverLookup("nope") == nullptr; }, X_ERR_NOT_FOUND},
        {"unknown driver for a link",
         [] { return XutLinkCreateServer("nope", "127.0.0.1", "") == nullptr; }, X_ERR_NOT_FOUND},
        {"tcp init again", [] { return XutLinkDriverTcpInit() == nullptr; }, X_ERR_ALREADY_EXISTS},
        {"local init again", [] { return XutLinkDriverLocalInit() == nullptr; },
         X_ERR_ALREADY_EXISTS},
        {"local server", [] { return XutLinkCreateServer("local", "here", "x") == nullptr; },
         X_ERR_UNSUPPORTED},
        {"local connect",
         [] {
             char node[256];
             // The node must be this machine. The row for another host fails earlier, with
             // X_ERR_VALUE_INVALID.
             XutGetNodeName(node);
             XutLink l = XutLinkCreateClient("local", node, "x");
             bool failed = !XutLinkConnect(l, -1.0);
             // Saved and put back around the clean-up, whose calls may change the error number
             // before the loop reads it. The rows below do the same.
             X_INT4 e = XutErrNumGet();
             XutLinkDestroy(l);
             XutErrNumSet(e);
             return failed;
         },
         X_ERR_UNSUPPORTED},
        {"local connect elsewhere",
         [] {
             XutLink l = XutLinkCreateClient("local", "another-host", "x");
             bool failed = !XutLinkConnect(l, -1.0);
             X_INT4 e = XutErrNumGet();
             XutLinkDestroy(l);
             XutErrNumSet(e);
             return failed;
         },
         X_ERR_VALUE_INVALID},
        {"local post connect",
         [] {
             XutMux mux = XutMuxCreate();
             // The node is not this machine's name, and the answer is still "unsupported": the
             // post does not get as far as looking at it.
             XutLink l = XutLinkCreateClient("local", "here", "x");
             bool failed = XutLinkPostConnect(l, mux, nullptr, nullptr) == nullptr;
             X_INT4 e = XutErrNumGet();
             XutLinkDestroy(l);
             XutMuxDestroy(mux);
             XutErrNumSet(e);
             return failed;
         },
         X_ERR_UNSUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(XutErrNumGet(), c.error);
    }

    // A fixture driver, used through the link calls.
    XutLinkDriver fixture = create("fixture", 0, -1);
    ASSERT_NE(fixture, nullptr);
    // The name matches in spite of its capital letter, and the null address is stored as an empty
    // text, as checked below.
    XutLink link = XutLinkCreateServer("Fixture", "node", nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(fixture_servers, 1);
    X_PTR prop = nullptr;
    XutLinkGetUserProp(link, &prop);
    EXPECT_EQ(prop, reinterpret_cast<X_PTR>(42));
    XutLinkDriver used = nullptr;
    XutLinkGetDriver(link, &used);
    // The link refers to the same driver object that the creation returned.
    EXPECT_EQ(used, fixture);
    X_CONST_STR address = nullptr;
    XutLinkGetAddress(link, nullptr, nullptr, &address);
    EXPECT_STREQ(address, "");
    XutMux mux = XutMuxCreate();
    EXPECT_EQ(XutLinkPostConnect(link, mux, nullptr, nullptr), nullptr);
    // The driver's slot for posting a connect holds XutLinkPostUnsupported, which sets this
    // number.
    EXPECT_EQ(XutErrNumGet(), X_ERR_UNSUPPORTED);
    XutMuxDestroy(mux);
    // The link goes before its driver, whose destroy function it still needs.
    EXPECT_TRUE(XutLinkDestroy(link));
    EXPECT_TRUE(XutLinkDriverDestroy(fixture));
    EXPECT_EQ(XutLinkDriverLookup("fixture"), nullptr);
}

} // namespace

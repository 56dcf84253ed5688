// Socket links on loopback: the error mapping of send and receive, readiness
// registration, ioctl, descriptor safety and concurrent use.
#include <gtest/gtest.h>

#include <plexcore/conn/link.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/pace.h>
#include <plexcore/ut/socket.h>
#include <plexcore/ut/str.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/window_queue.h"
#include "tests/support/options.h"
#include "tests/support/output.h"
#include "tests/support/wait.h"
#include "tests/transport/link/link_fixture.h"

namespace {

using plex::test::LinkPair;
using plex::test::SocketOf;

std::string SockName(int fd, bool peer) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&a), &n)
                  : getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    if (rc != 0)
        return "";
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Ends a link with a TCP reset instead of an orderly close, so that the other end meets an error
// and not a plain end of stream.
void ResetPeer(XipcLink &link) {
    // Lingering switched on with a time of zero makes close discard unsent data and send a reset.
    linger hard{1, 0};
    setsockopt(SocketOf(link), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // The link's own close turns lingering off first, so close the socket here.
    close(SocketOf(link));
    // The descriptor is already closed here. With -1 in the device, the drop below cannot close
    // the same number again, which may by then belong to another socket.
    static_cast<XipcLinkSocketDevice>(link->device)->socket = -1;
    LinkPair::Drop(link);
}

// ---- send and receive errors

TEST(SocketLinkErrors, MappedAsTheDriverTablesSay) {
    struct Case {
        const char *what;
        // Brings a fresh pair into the state under test; the call that must fail is then made on
        // the client end.
        std::function<void(LinkPair &)> arrange;
        bool sending;
        // The error number expected after the call has returned -1. An orderly close and a reset
        // both count as end of file.
        X_INT4 error;
    } cases[] = {
        {"peer closed", [](LinkPair &p) { LinkPair::Drop(p.peer); }, false, X_ERR_END_OF_FILE},
        {"peer reset",
         [](LinkPair &p) {
             ASSERT_EQ(XipcLinkSend(p.client, "x", 1), 1);
             ResetPeer(p.peer);
             // Waits up to ten seconds for the client to become readable, which happens once the
             // reset has arrived. Without it the receive could run ahead of the reset.
             ASSERT_TRUE(XipcLinkCheck(p.client, 0, 10.0));
         },
         false, X_ERR_END_OF_FILE},
        {"nothing to read", [](LinkPair &p) { ASSERT_TRUE(XipcLinkSetBlockMode(p.client, 0)); },
         false, X_ERR_WOULD_BLOCK},
        {"send buffer full", [](LinkPair &p) { ASSERT_TRUE(XipcLinkSetBlockMode(p.client, 0)); },
         true, X_ERR_WOULD_BLOCK},
        {"peer gone", [](LinkPair &p) { ResetPeer(p.peer); }, true, X_ERR_END_OF_FILE},
    };
    // A send to a peer that has gone must not raise SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    std::vector<char> chunk(65536, 'q');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LinkPair pair;
        ASSERT_TRUE(pair.Ok());
        c.arrange(pair);
        X_INT4 n = 0;
        if (c.sending) {
            // The first send may well succeed, because data is only copied to kernel buffers, so
            // chunks are sent until one fails: when the buffers are full, or when the reset is
            // noticed. The bound of 100000 ends the loop if no error ever comes, and the check for
            // -1 then fails.
            for (int i = 0; i < 100000 && n >= 0; i++)
                n = XipcLinkSend(pair.client, chunk.data(), static_cast<X_INT4>(chunk.size()));
        } else {
            char buf[8];
            n = XipcLinkRecv(pair.client, buf, sizeof buf);
        }
        EXPECT_EQ(n, -1);
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
}

// Does nothing, but having a handler installed makes SIGINT interrupt a blocked call instead of
// ending the process.
void NoteSignal(int) {}

// One thread blocks in a receive for which no data ever comes, while the main thread signals it
// until the receive returns.
TEST(SocketLinkErrors, InterruptedReceive) {
    struct sigaction action {};
    action.sa_handler = NoteSignal; // no SA_RESTART: the blocked recv returns EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &action, nullptr), 0);
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    XutInterruptIncr();
    std::atomic<bool> done{false};
    X_INT4 result = 0, error = 0;
    std::thread reader([&] {
        char buf[4];
        // Result and error are plain integers: they are written before done is set and read by the
        // main thread only after the join, so the two threads never touch them at once.
        result = XipcLinkRecv(pair.client, buf, sizeof buf);
        error = XutErrNumGet();
        done = true;
    });
    pthread_t handle = reader.native_handle();
    // The signal is repeated because one that lands before the thread has entered recv is handled
    // and gone, and the receive would then block as if nothing had happened.
    EXPECT_TRUE(plex::test::WaitFor([&] {
        if (!done)
            pthread_kill(handle, SIGINT);
        return done.load();
    }));
    reader.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, X_ERR_INTERRUPTED);
}

// ---- readiness registration

struct Step {
    // The direction being switched. In the table below, mode 0 alone yields mask 41 and mode 1
    // alone yields 50.
    X_INT4 mode;
    X_BOOL enable;
    // The whole mask expected after this step, not the change it makes. Zero means that the
    // registration is gone.
    X_UINT4 mask;
};

TEST(SocketLinkMultiplex, MaskSequences) {
    // Both modes together give 41 | 50 = 59. The two share bit 32, so switching one off must not
    // simply clear its bits: from 59, dropping mode 0 has to leave 50, not 18. The last row
    // enables a mode twice and then disables one that was never on, and neither changes the mask.
    const std::vector<std::vector<Step>> sequences = {
        {{0, 1, 41}, {1, 1, 59}, {1, 0, 41}, {0, 0, 0}},
        {{1, 1, 50}, {1, 0, 0}},
        {{0, 1, 41}, {1, 1, 59}, {0, 0, 50}, {1, 0, 0}},
        {{0, 1, 41}, {0, 1, 41}, {1, 0, 41}},
    };
    void *window = plex::platform::WindowCreate(nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    for (const auto &sequence : sequences) {
        LinkPair pair;
        ASSERT_TRUE(pair.Ok());
        XipcLink link = pair.client;
        int fd = SocketOf(link);
        // Steps build on each other within a sequence; only a new sequence starts again with a
        // fresh pair.
        for (const Step &s : sequence) {
            SCOPED_TRACE(std::to_string(s.mode) + "/" + std::to_string(s.enable));
            EXPECT_TRUE(XipcWinLinkSocketSetMultiplex(link, link->device, s.mode, window, s.enable,
                                                      0x1234));
            EXPECT_EQ(static_cast<XipcLinkSocketDevice>(link->device)->async_select_mask, s.mask);
            void *w = nullptr;
            std::uint32_t message = 0;
            std::int32_t mask = 0;
            // Asks the platform layer what it holds for the descriptor, so that the mask kept in
            // the device and the real registration are shown to agree.
            bool registered = plex::platform::WindowSocketRegistration(fd, &w, &message, &mask);
            EXPECT_EQ(registered, s.mask != 0);
            if (registered) {
                EXPECT_EQ(w, window);
                EXPECT_EQ(message, 0x7000u);
                EXPECT_EQ(static_cast<X_UINT4>(mask), s.mask);
            }
            // Starts at a value that is no block mode, so a getter that wrote nothing would be
            // noticed.
            X_INT4 block = -1;
            XipcLinkGetBlockMode(link, &block);
            // Holds after every step, including those that end with mask 0: removing the
            // registration does not put the link back into blocking mode.
            EXPECT_EQ(block, 0);
            // Checks the descriptor's own flag as well, since the mode reported by the link could
            // differ from it.
            EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        }
    }
    plex::platform::WindowDestroy(window);
}

// With a null link the device alone must be enough to register its socket.
TEST(SocketLinkMultiplex, RawSourceWithoutALink) {
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    void *window = plex::platform::WindowCreate(nullptr, nullptr);
    EXPECT_TRUE(XipcWinLinkSocketSetMultiplex(nullptr, pair.client->device, 0, window, TRUE, 0));
    void *w = nullptr;
    std::uint32_t message = 0;
    std::int32_t mask = 0;
    EXPECT_TRUE(
        plex::platform::WindowSocketRegistration(SocketOf(pair.client), &w, &message, &mask));
    EXPECT_EQ(mask, 41);
    // Destroying the window must also remove the registrations that point to it, which the lookup
    // below confirms.
    plex::platform::WindowDestroy(window);
    EXPECT_FALSE(
        plex::platform::WindowSocketRegistration(SocketOf(pair.client), &w, &message, &mask));
}

// Registering with a window that has been destroyed must fail with a socket error, and the printed
// message must name the call that failed.
TEST(SocketLinkMultiplex, StaleWindowFails) {
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    void *window = plex::platform::WindowCreate(nullptr, nullptr);
    ASSERT_TRUE(plex::platform::WindowDestroy(window));
    // Turns on error printing so that the capture below has text to search.
    XutPerrorSetEnable(1);
    plex::test::OutputCapture out;
    EXPECT_FALSE(
        XipcWinLinkSocketSetMultiplex(pair.client, pair.client->device, 0, window, TRUE, 0));
    // Both error numbers are saved before anything else runs, so that no later call can replace
    // them.
    X_INT4 error = XutErrNumGet(), detail = XutErrNumGetSocket();
    std::string printed = out.text();
    EXPECT_EQ(error, X_ERR_SOCKET);
    EXPECT_EQ(detail, X_SOCK_ERR_INVALID);
    EXPECT_NE(printed.find("WSAAsyncSelect"), std::string::npos) << printed;
    // The link ends up non-blocking even though the registration itself failed.
    X_INT4 block = -1;
    XipcLinkGetBlockMode(pair.client, &block);
    EXPECT_EQ(block, 0);
}

// A pipe end is an open descriptor but no socket, so this reaches the platform call's own check.
// That call returns the error code directly instead of a success flag.
TEST(SocketLinkMultiplex, NotASocket) {
    void *window = plex::platform::WindowCreate(nullptr, nullptr);
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    EXPECT_EQ(plex::platform::WindowAsyncSelect(pipes[0], window, 0x7000, 41),
              X_SOCK_ERR_NOT_SOCKET);
    close(pipes[0]);
    close(pipes[1]);
    plex::platform::WindowDestroy(window);
}

// A connect begun to a port nobody listens on, which cannot have finished when the
// device is made; NULL when the refusal came at once.
XipcLink BeginToClosedPort() {
    // Port 0 lets the system choose a free port. Destroying the server then leaves a port number
    // that was just valid but has no listener.
    XipcLink closed = XipcLinkCreateServer("tcp:127.0.0.1:0");
    std::string port = plex::test::ServerPort(closed);
    XipcLinkDestroy(closed);
    return XipcLinkConnectBegin(("tcp:127.0.0.1:" + port).c_str());
}

// ---- ioctl

TEST(SocketLinkIoctl, Properties) {
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    int fd = SocketOf(pair.client);
    XutProperties all = XutPropertiesCreate();
    // An empty list asks for every property, and the call fills in all four.
    ASSERT_TRUE(XipcLinkIoctl(pair.client, 0, all));
    X_INT4 count = 0;
    XutPropertiesGetCount(all, &count);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(XutPropertiesGet(all, "link.addr")), SockName(fd, false));
    EXPECT_EQ(std::string(XutPropertiesGet(all, "link.peer_addr")), SockName(fd, true));
    EXPECT_STREQ(XutPropertiesGet(all, "BROADCAST"), "false");
    EXPECT_STREQ(XutPropertiesGet(all, "link.protocol"), "tcp");
    XutPropertiesDestroy(all);

    struct Case {
        // Names put into the list with empty values before the call. A list that is not empty
        // limits the answer to these names, which is why the count is compared too.
        std::vector<const char *> asked;
        // A name the link does not know, such as NO_CONN_INIT, stays in the list with an empty
        // value and does not make the call fail.
        std::vector<std::pair<const char *, const char *>> expected;
    } cases[] = {
        {{"NO_CONN_INIT"}, {{"NO_CONN_INIT", ""}}},
        {{"BROADCAST"}, {{"BROADCAST", "false"}}},
        {{"link.protocol", "NO_CONN_INIT"}, {{"link.protocol", "tcp"}, {"NO_CONN_INIT", ""}}},
    };
    for (const Case &c : cases) {
        XutProperties list = XutPropertiesCreate();
        for (const char *name : c.asked)
            XutPropertiesSet(list, name, "");
        EXPECT_TRUE(XipcLinkIoctl(pair.client, 0, list));
        XutPropertiesGetCount(list, &count);
        EXPECT_EQ(count, static_cast<X_INT4>(c.expected.size()));
        for (auto &[name, value] : c.expected)
            EXPECT_STREQ(XutPropertiesGet(list, name), value) << name;
        XutPropertiesDestroy(list);
    }

    XutProperties list = XutPropertiesCreate();
    // Each row has one thing wrong. Operations 1 and 2 are recognised but not supported on a
    // socket link, while 3 and -1 lie outside the valid range and give a different error.
    struct Refusal {
        XipcLink link;
        X_INT4 operation;
        X_PTR argument;
        X_INT4 error;
    } refusals[] = {
        {pair.client, 1, list, X_ERR_UNSUPPORTED},
        {pair.client, 2, const_cast<char *>("START_DATA_CHANNEL"), X_ERR_UNSUPPORTED},
        {pair.client, 3, list, X_ERR_VALUE_INVALID},
        {pair.client, -1, list, X_ERR_VALUE_INVALID},
        {pair.client, 0, nullptr, X_ERR_NULL_POINTER},
        {nullptr, 0, list, X_ERR_NULL_POINTER},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.operation);
        EXPECT_FALSE(XipcLinkIoctl(r.link, r.operation, r.argument));
        EXPECT_EQ(XutErrNumGet(), r.error);
    }
    XutPropertiesDestroy(list);
}

TEST(SocketLinkIoctl, BegunLinkHasNoPeerYet) {
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    XipcLink begun = BeginToClosedPort();
    if (begun == nullptr)
        GTEST_SKIP() << "the refusal came at once";
    // The connection is not established, so there is no peer to name, but the socket already has a
    // local address.
    EXPECT_EQ(plex::test::LinkProperty(begun, "link.peer_addr"), "");
    EXPECT_NE(plex::test::LinkProperty(begun, "link.addr"), "");
    XipcLinkDestroy(begun);
}

// ---- descriptors

TEST(SocketLinkDescriptors, FailedCompletionForgetsTheSocket) {
    XipcLink begun = BeginToClosedPort();
    if (begun == nullptr)
        GTEST_SKIP() << "the refusal came at once";
    // Noted before completion, because the device forgets the number when the connect fails.
    int old_fd = SocketOf(begun);
    EXPECT_FALSE(XipcLinkConnectComplete(begun, 5.0));
    EXPECT_EQ(SocketOf(begun), -1);
    int reused = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The system hands out the lowest free descriptor, so getting the old number back proves that
    // the failed completion really closed the socket.
    EXPECT_EQ(reused, old_fd);
    EXPECT_TRUE(XipcLinkDestroy(begun));
    // The number now belongs to the new socket. Had the link kept it, destroying the link would
    // have closed this unrelated descriptor and fcntl would return -1.
    EXPECT_NE(fcntl(reused, F_GETFD), -1);
    close(reused);
}

TEST(SocketLinkDescriptors, DestroyDropsTheRegistration) {
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    void *window = plex::platform::WindowCreate(nullptr, nullptr);
    // Kept because the lookup after the drop goes by descriptor number. A registration left behind
    // would apply to whichever socket received that number next.
    int fd = SocketOf(pair.client);
    ASSERT_TRUE(
        XipcWinLinkSocketSetMultiplex(pair.client, pair.client->device, 0, window, TRUE, 0));
    LinkPair::Drop(pair.client);
    void *w = nullptr;
    std::uint32_t message = 0;
    std::int32_t mask = 0;
    EXPECT_FALSE(plex::platform::WindowSocketRegistration(fd, &w, &message, &mask));
    plex::platform::WindowDestroy(window);
}

int RecvBuf(int fd) {
    int size = 0;
    socklen_t n = sizeof size;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &n);
    return size;
}

// Gives the size the kernel reports for a new socket after a request, or its default when wanted
// is negative. The kernel may adjust a request (Linux doubles it, so 12345 can read back as
// 24690), so expected sizes are measured this way instead of compared with the number asked for.
int RecvBufFor(int wanted) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (wanted >= 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    int size = RecvBuf(fd);
    close(fd);
    return size;
}

TEST(SocketLinkDescriptors, BufferSizeWhereItApplies) {
    XutOption option = plex::test::EnsureOption("_conn_socket_buffer_size", X_OPTION_NUMERIC);
    ASSERT_NE(option, nullptr);
    for (int size : {0, 12345}) {
        SCOPED_TRACE(size);
        // Must come before the pair is made, so that its sockets are created with the option in
        // force. A size of 0 leaves the system default.
        ASSERT_TRUE(XutOptionSetNum(option, size));
        int expected = size == 0 ? RecvBufFor(-1) : RecvBufFor(size);
        LinkPair pair;
        ASSERT_TRUE(pair.Ok());
        EXPECT_EQ(RecvBuf(SocketOf(pair.server)), expected);
        EXPECT_EQ(RecvBuf(SocketOf(pair.client)), expected);
        EXPECT_EQ(RecvBuf(SocketOf(pair.peer)), expected);
        XipcLink begun =
            XipcLinkConnectBegin(("tcp:127.0.0.1:" + plex::test::ServerPort(pair.server)).c_str());
        ASSERT_NE(begun, nullptr);
        // A begun connect still has the default size; the option is applied only when the connect
        // completes, as the check after completion shows.
        EXPECT_EQ(RecvBuf(SocketOf(begun)), RecvBufFor(-1));
        EXPECT_TRUE(XipcLinkConnectComplete(begun, 10.0));
        EXPECT_EQ(RecvBuf(SocketOf(begun)), expected);
        XipcLinkDestroy(begun);
    }
}

// ---- one sender, one receiver on the same link

TEST(SocketLinkThreads, SendWhileReceiving) {
    LinkPair pair;
    ASSERT_TRUE(pair.Ok());
    constexpr int kBytes = 4 << 20;
    std::atomic<std::uint64_t> sent_sum{0}, echoed_sum{0};
    // Why a side stopped early: the library error number, or 0 for a peer that closed.
    std::atomic<X_INT4> sender_error{-1}, echo_error{-1};
    // Has to run on the thread whose call failed, directly after it. A reason still at -1 in the
    // failure message means that side had not stopped early.
    auto Stopped = [](X_INT4 result) { return result == 0 ? 0 : XutErrNumGet(); };
    // The peer echoes everything back; the client sends on one thread and reads on another.
    std::thread echo([&] {
        std::vector<char> buf(8192);
        for (int done = 0; done < kBytes;) {
            X_INT4 n = XipcLinkRecv(pair.peer, buf.data(), static_cast<X_INT4>(buf.size()));
            if (n <= 0) {
                echo_error = Stopped(n);
                return;
            }
            // A send may accept only part of the data. If 5000 of 8192 bytes are taken, the next
            // round sends the remaining 3192 from offset 5000.
            for (X_INT4 off = 0; off < n;) {
                X_INT4 m = XipcLinkSend(pair.peer, buf.data() + off, n - off);
                if (m < 0) {
                    echo_error = Stopped(m);
                    return;
                }
                off += m;
            }
            done += n;
        }
    });
    std::thread sender([&] {
        std::vector<unsigned char> buf(3000);
        std::uint64_t sum = 0;
        for (int done = 0; done < kBytes;) {
            // The total is no multiple of the buffer size: 1398 full blocks make 4194000 bytes,
            // and the last block carries the remaining 304.
            X_INT4 len = static_cast<X_INT4>(std::min<size_t>(buf.size(), kBytes - done));
            for (X_INT4 i = 0; i < len; i++) {
                // Each byte depends on its position in the whole stream, not in the block:
                // position 9 gives 279, stored as 23.
                buf[i] = static_cast<unsigned char>((done + i) * 31);
                sum += buf[i];
            }
            for (X_INT4 off = 0; off < len;) {
                X_INT4 m = XipcLinkSend(pair.client, buf.data() + off, len - off);
                if (m < 0) {
                    sender_error = Stopped(m);
                    return;
                }
                off += m;
            }
            done += len;
        }
        // Published only after everything was sent.
        sent_sum = sum;
    });
    // Reading must go on while the sender runs. If the client sent all 4 MiB first, the echo could
    // block on full buffers, stop reading, and so block the sender too.
    std::vector<unsigned char> in(5000);
    std::uint64_t sum = 0;
    for (int done = 0; done < kBytes;) {
        // Exact chunks within a deadline, so that a side that stopped fails the test with
        // its reason instead of leaving this read waiting for ever.
        X_INT4 chunk = static_cast<X_INT4>(std::min<size_t>(in.size(), kBytes - done));
        X_INT4 n = XipcLinkRecvTimeout(pair.client, in.data(), chunk, 60.0);
        if (n != chunk) {
            // Saved first, before any other call can change it.
            X_INT4 error = XutErrNumGet();
            sender.detach();
            echo.detach();
            FAIL() << "read " << n << " of " << chunk << " at " << done << ", error " << error
                   << "; sender stopped with " << sender_error.load() << ", echo with "
                   << echo_error.load();
        }
        for (X_INT4 i = 0; i < n; i++)
            sum += in[i];
        done += n;
    }
    echoed_sum = sum;
    // The last echoed byte can arrive before the sender has stored its sum, so the join has to
    // come before the comparison.
    sender.join();
    echo.join();
    EXPECT_EQ(echoed_sum.load(), sent_sum.load());
}

} // namespace

// The window queue's handles and socket registrations.
#include <gtest/gtest.h>

#include <plexcore/ut/socket.h>
#include <plexcore/ut/win.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/completion_port.h"
#include "platform/lasterror.h"
#include "platform/window_queue.h"

namespace {

using namespace plex::platform;

// Drives a window message queue fed by posts, timers and socket readiness, and checks what comes
// out of it. Most tests create a window, bring a real loopback socket into a known state, register
// it with WindowAsyncSelect, and then read messages with WindowGet or drain them with Poll.
// Registrations are looked up by descriptor alone, so Registered can show which window owns a
// socket at the moment. TcpPair supplies the sockets, and AwaitReadable lets the kernel state
// settle before a test depends on it. The later tests run gets, posts, registrations and destroys
// on different threads.
struct Seen {
    void *window = nullptr;
    std::uint32_t message = 0;
    std::int32_t mask = 0;
};

// Returns false when the descriptor has no registration. Callers assert true before reading the
// fields, because one Seen is reused across calls and may still hold values from an earlier
// lookup.
bool Registered(int fd, Seen *seen) {
    return WindowSocketRegistration(fd, &seen->window, &seen->message, &seen->mask);
}

std::intptr_t Proc(void *, std::uint32_t, std::uintptr_t, std::intptr_t, void *) {
    return 0;
}

TEST(WindowQueue, HandlesAreCheckedOnEveryUse) {
    int user = 0;
    void *a = WindowCreate(Proc, &user);
    // The second window stays alive while the first is destroyed twice, which shows that a destroy
    // touches only its own handle.
    void *b = WindowCreate(Proc, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_TRUE(WindowValid(a));
    EXPECT_TRUE(WindowDestroy(a));
    EXPECT_FALSE(WindowValid(a));
    EXPECT_FALSE(WindowDestroy(a));
    EXPECT_FALSE(WindowValid(nullptr));
    EXPECT_FALSE(WindowValid(&user)); // an address is never a handle
    EXPECT_TRUE(WindowValid(b));
    WindowDestroy(b);
}

TEST(WindowQueue, OneRegistrationPerDescriptor) {
    void *a = WindowCreate(Proc, nullptr);
    void *b = WindowCreate(Proc, nullptr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    Seen seen;
    EXPECT_FALSE(Registered(fd, &seen));
    EXPECT_EQ(WindowAsyncSelect(fd, a, 0x7000, 41), 0);
    // The socket was created without SOCK_NONBLOCK, so the flag can only have been set by the
    // registration.
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(Registered(fd, &seen));
    EXPECT_EQ(seen.window, a);
    EXPECT_EQ(seen.message, 0x7000u);
    EXPECT_EQ(seen.mask, 41);
    // A new call replaces the registration, also from another window.
    EXPECT_EQ(WindowAsyncSelect(fd, b, 0x7001, 59), 0);
    ASSERT_TRUE(Registered(fd, &seen));
    EXPECT_EQ(seen.window, b);
    EXPECT_EQ(seen.message, 0x7001u);
    EXPECT_EQ(seen.mask, 59);
    // Destroying the old window leaves the new registration.
    WindowDestroy(a);
    EXPECT_TRUE(Registered(fd, &seen));
    // Mask 0 cancels.
    EXPECT_EQ(WindowAsyncSelect(fd, b, 0x7000, 0), 0);
    EXPECT_FALSE(Registered(fd, &seen));
    // The close forgets it, so the number comes back clean.
    EXPECT_EQ(WindowAsyncSelect(fd, b, 0x7000, 41), 0);
    // The system hands out the lowest free descriptor, so the next socket may get this same
    // number. An entry left behind by the close would then belong to an unrelated socket.
    EXPECT_EQ(XutWinCloseSocket(fd), 0);
    EXPECT_FALSE(Registered(fd, &seen));
    // A destroyed window takes its registrations with it.
    int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(WindowAsyncSelect(other, b, 0x7000, 41), 0);
    WindowDestroy(b);
    EXPECT_FALSE(Registered(other, &seen));
    close(other);
}

TEST(WindowQueue, Refusals) {
    void *window = WindowCreate(Proc, nullptr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int pipes[2];
    // A pipe end is an open descriptor that is not a socket, so it separates that error from the
    // one for -1, which is not open at all.
    ASSERT_EQ(pipe(pipes), 0);
    EXPECT_EQ(WindowAsyncSelect(pipes[0], window, 0x7000, 41), X_SOCK_ERR_NOT_SOCKET);
    EXPECT_EQ(WindowAsyncSelect(-1, window, 0x7000, 41), X_SOCK_ERR_BAD_FILE);
    // Destroyed only after the first two refusals, so those can be blamed on the descriptor alone.
    // From here the socket is good and the handle is stale.
    WindowDestroy(window);
    EXPECT_EQ(WindowAsyncSelect(fd, window, 0x7000, 41), X_SOCK_ERR_INVALID);
    Seen seen;
    EXPECT_FALSE(Registered(fd, &seen));
    // Forgetting what was never registered is harmless.
    WindowForgetSocket(fd);
    close(fd);
    close(pipes[0]);
    close(pipes[1]);
}

// A connected loopback tcp pair and the listener it came from.
struct TcpPair {
    // -1 marks a descriptor the destructor must skip. A test that closes one end itself has to
    // store -1 here, or the number is closed a second time and may by then belong to another
    // socket.
    int listener = -1, client = -1, server = -1;
    // GoogleTest's ASSERT macros return from the enclosing function and cannot be used in a
    // constructor, so these steps use EXPECT and carry on after a failure.
    TcpPair() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so bind picks a free one. getsockname then
        // writes the real port back into addr for the connect.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(listener, 8), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &length), 0);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The kernel completes a loopback connect from the listen backlog, so this blocking call
        // returns before accept4 runs and one thread can do both.
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~TcpPair() {
        for (int fd : {listener, client, server})
            if (fd >= 0)
                XutWinCloseSocket(fd);
    }
};

// The messages a get returns before the 0-ms timer 7 comes due: what was ready now.
std::vector<WindowMessage> Poll(void *window) {
    std::vector<WindowMessage> seen;
    // The timer is an end marker: without it, a get on an empty queue would wait. Ready sockets
    // and posts come out ahead of it, so with one readable socket the gets return the socket
    // message, then timer 7, and the result has size 1.
    EXPECT_TRUE(WindowSetTimer(window, 7, 0));
    WindowMessage m{};
    // A quit (0) or a stale handle (-1) also ends the loop. Both message and id must match the
    // marker, so a tick of a different timer is collected like other messages.
    while (WindowGet(window, &m) == 1 && !(m.message == kWmTimer && m.wparam == 7))
        seen.push_back(m);
    // A 0-ms timer repeats, so leaving it set would put ticks of timer 7 into the caller's later
    // gets.
    WindowKillTimer(window, 7);
    return seen;
}

void SendByte(int fd) {
    char c = 'x';
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
    // would end the test program.
    ASSERT_EQ(send(fd, &c, 1, MSG_NOSIGNAL), 1);
}

// Waits (without a fixed sleep) until the descriptor has n bytes to read.
void AwaitReadable(int fd) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // There is no timeout, so this blocks until the state arrives. End of stream, a reset and a
    // pending connection also count as readable, which is why the table test can use it for them
    // too. The descriptor must be below FD_SETSIZE.
    ASSERT_EQ(select(fd + 1, &set, nullptr, nullptr, nullptr), 1);
}

TEST(WindowQueue, EachSocketStateQueuesItsEvent) {
    // The state picks the setup branch below and labels failures. The event and error are the
    // expected low 16 bits and upper part of lparam.
    struct Case {
        const char *state;
        std::int32_t mask;
        std::int32_t event; // 0: nothing
        std::int32_t error;
    };
    // End of stream appears twice because the mask decides how it is reported: as a read under
    // kFdRead, as a close under kFdClose. The idle and writable rows need no setup branch, since a
    // fresh connection has nothing to read and has room to send.
    const Case cases[] = {
        {"idle", kFdRead | kFdClose, 0, 0},
        {"data", kFdRead, kFdRead, 0},
        {"end of stream", kFdRead, kFdRead, 0},
        {"end of stream", kFdClose, kFdClose, 0},
        {"pending connection", kFdAccept, kFdAccept, 0},
        {"writable", kFdWrite, kFdWrite, 0},
        {"reset", kFdClose, kFdClose, X_SOCK_ERR_CONN_RESET},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        TcpPair pair;
        void *window = WindowCreate(Proc, nullptr);
        int fd = pair.server;
        std::string state = c.state;
        if (state == "data") {
            SendByte(pair.client);
            AwaitReadable(fd);
        } else if (state == "end of stream") {
            // Shutting down only the sending side gives the server an end of stream while the
            // client descriptor stays open for the destructor.
            shutdown(pair.client, SHUT_WR);
            AwaitReadable(fd);
        } else if (state == "pending connection") {
            fd = pair.listener;
            sockaddr_in addr{};
            socklen_t length = sizeof addr;
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
            // The pair's own client was already accepted in the constructor, so the listener needs
            // a second connection to have one pending.
            int extra = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(connect(extra, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            AwaitReadable(fd);
            // This row registers and checks here, then skips the common code below, because the
            // extra socket must stay open until the check is done.
            ASSERT_EQ(WindowAsyncSelect(fd, window, 0x7000, c.mask), 0);
            auto seen = Poll(window);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].lparam, c.event);
            close(extra);
            WindowDestroy(window);
            continue;
        } else if (state == "reset") {
            // Lingering for zero seconds makes close send a reset instead of an orderly end of
            // stream, so the server side sees a connection error.
            linger hard{1, 0};
            setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            close(pair.client);
            pair.client = -1;
            AwaitReadable(fd);
        }
        ASSERT_EQ(WindowAsyncSelect(fd, window, 0x7000, c.mask), 0);
        auto seen = Poll(window);
        if (c.event == 0) {
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].message, 0x7000u);
            EXPECT_EQ(seen[0].wparam, static_cast<std::uintptr_t>(fd));
            // The low 16 bits hold the event and the bits above hold the error. The reset row
            // therefore expects kFdClose below and X_SOCK_ERR_CONN_RESET above, and the other rows
            // expect 0 above.
            EXPECT_EQ(seen[0].lparam & 0xffff, c.event);
            EXPECT_EQ(seen[0].lparam >> 16, c.error);
        }
        WindowDestroy(window);
    }
}

TEST(WindowQueue, QueuedOncePerArmAndAgainAtEachRegistration) {
    TcpPair pair;
    void *window = WindowCreate(Proc, nullptr);
    SendByte(pair.client);
    AwaitReadable(pair.server);
    ASSERT_EQ(WindowAsyncSelect(pair.server, window, 0x7000, kFdRead | kFdWrite), 0);
    // The armed mask holds the events that may still be queued. Queuing an event clears its bit,
    // so after two messages the mask goes from read and write to 0.
    EXPECT_EQ(WindowSocketArmed(pair.server), kFdRead | kFdWrite);
    EXPECT_EQ(Poll(window).size(), 2u);
    EXPECT_EQ(WindowSocketArmed(pair.server), 0);
    // Still readable and writable, but disarmed: nothing more.
    EXPECT_TRUE(Poll(window).empty());
    // Each registration arms again while the condition holds.
    for (int round = 0; round < 3; ++round) {
        // The byte is never received, so the socket stays readable through all three rounds and
        // each registration yields exactly one message.
        ASSERT_EQ(WindowAsyncSelect(pair.server, window, 0x7000, kFdRead), 0);
        auto seen = Poll(window);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].lparam, kFdRead);
    }
    WindowDestroy(window);
}

// Registers fd for FD_READ and gets a posted message, so that its readiness, gathered
// behind it, stays queued.
void QueueBehindAPost(int fd, void *window) {
    // The caller must have made fd readable and left the queue empty. The get then returns the
    // post 0x7100 and leaves only 0x7000 queued, which is the length of 1 checked at the end.
    ASSERT_EQ(WindowAsyncSelect(fd, window, 0x7000, kFdRead), 0);
    ASSERT_TRUE(WindowPost(window, 0x7100, 0, 0));
    WindowMessage m{};
    ASSERT_EQ(WindowGet(window, &m), 1);
    EXPECT_EQ(m.message, 0x7100u);
    EXPECT_EQ(WindowQueueLength(window), 1u);
}

TEST(WindowQueue, OneMessagePerSocketAndEventAndCancelDropsIt) {
    TcpPair pair;
    void *window = WindowCreate(Proc, nullptr);
    SendByte(pair.client);
    AwaitReadable(pair.server);
    // A get gathers the readiness behind the posted message it returns.
    QueueBehindAPost(pair.server, window);
    WindowMessage m{};
    // Registering again while it is queued queues no second one.
    ASSERT_EQ(WindowAsyncSelect(pair.server, window, 0x7000, kFdRead), 0);
    ASSERT_TRUE(WindowPost(window, 0x7100, 0, 0));
    ASSERT_EQ(WindowGet(window, &m), 1);
    // The socket message was queued before the second post, so it comes out first. The length of 0
    // after both gets shows that registering again added no duplicate.
    EXPECT_EQ(m.message, 0x7000u);
    ASSERT_EQ(WindowGet(window, &m), 1);
    EXPECT_EQ(m.message, 0x7100u);
    EXPECT_EQ(WindowQueueLength(window), 0u);
    // Queue it again, then cancel: the message goes with the registration.
    QueueBehindAPost(pair.server, window);
    ASSERT_EQ(WindowAsyncSelect(pair.server, window, 0x7000, 0), 0);
    EXPECT_EQ(WindowQueueLength(window), 0u);
    // Dropping the event from the mask drops it too, and so does the forget of a close.
    for (bool forget : {false, true}) {
        QueueBehindAPost(pair.server, window);
        if (forget)
            WindowForgetSocket(pair.server);
        else
            ASSERT_EQ(WindowAsyncSelect(pair.server, window, 0x7000, kFdWrite), 0);
        EXPECT_EQ(WindowQueueLength(window), 0u);
        Seen seen;
        // Changing the mask keeps a registration, now for kFdWrite only, while the forget removes
        // it altogether.
        EXPECT_EQ(Registered(pair.server, &seen), !forget);
        // The socket is writable, so the kFdWrite registration of the first round has an event to
        // deliver. Draining it here lets the next round start from an empty queue.
        Poll(window);
    }
    WindowDestroy(window);
}

TEST(WindowQueue, ReadySocketComesBeforeAZeroTimer) {
    TcpPair pair;
    void *window = WindowCreate(Proc, nullptr);
    // Set before the socket is registered, so the order of the two messages below cannot come from
    // the order of setup.
    ASSERT_TRUE(WindowSetTimer(window, 42, 0));
    SendByte(pair.client);
    AwaitReadable(pair.server);
    ASSERT_EQ(WindowAsyncSelect(pair.server, window, 0x7000, kFdRead), 0);
    WindowMessage m{};
    ASSERT_EQ(WindowGet(window, &m), 1);
    EXPECT_EQ(m.message, 0x7000u);
    ASSERT_EQ(WindowGet(window, &m), 1);
    EXPECT_EQ(m.message, kWmTimer);
    EXPECT_EQ(m.wparam, 42u);
    // A 0-ms timer repeats until it is killed; killing it drops the pending tick.
    ASSERT_EQ(WindowGet(window, &m), 1);
    EXPECT_EQ(m.message, kWmTimer);
    EXPECT_TRUE(WindowKillTimer(window, 42));
    EXPECT_FALSE(WindowKillTimer(window, 42));
    ASSERT_TRUE(WindowPost(window, 0x7100, 0, 0));
    ASSERT_EQ(WindowGet(window, &m), 1);
    EXPECT_EQ(m.message, 0x7100u);
    // Set again with a far deadline, a post still comes first and no tick follows.
    ASSERT_TRUE(WindowSetTimer(window, 42, UINT64_MAX));
    ASSERT_TRUE(WindowPost(window, 0x7101, 0, 0));
    ASSERT_EQ(WindowGet(window, &m), 1);
    EXPECT_EQ(m.message, 0x7101u);
    // Poll drops only timer 7. A tick of timer 42, for instance from a deadline that wrapped round
    // when the huge interval was added, would show up here.
    EXPECT_TRUE(Poll(window).empty());
    WindowDestroy(window);
}

TEST(WindowQueue, StaleHandlesFailCleanly) {
    int user = 0;
    void *window = WindowCreate(Proc, &user);
    EXPECT_EQ(WindowUserData(window), &user);
    EXPECT_TRUE(WindowSetUserData(window, nullptr));
    EXPECT_EQ(WindowUserData(window), nullptr);
    // A message and a timer are left pending on purpose: after the destroy, the get must return -1
    // and not this post.
    ASSERT_TRUE(WindowPost(window, 0x7100, 0, 0));
    ASSERT_TRUE(WindowSetTimer(window, 42, 10));
    ASSERT_TRUE(WindowDestroy(window));
    WindowMessage m{};
    // Cleared first, so that the EBADF checked below must come from the get itself.
    errno = 0;
    EXPECT_EQ(WindowGet(window, &m), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(WindowPost(window, 0x7100, 0, 0));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(WindowSetTimer(window, 42, 10));
    EXPECT_FALSE(WindowKillTimer(window, 42));
    EXPECT_FALSE(WindowSetUserData(window, &user));
    // Null is also what a live window without user data returns, as seen above, so this result
    // alone does not tell a caller that the handle is stale.
    EXPECT_EQ(WindowUserData(window), nullptr);
    EXPECT_EQ(WindowQueueLength(window), 0u);
    EXPECT_EQ(WindowDispatch(window, m), 0);
    EXPECT_FALSE(WindowPostQuit(window));
    // The forced failure lasts for one create: the next returns null with ENOMEM, and the one
    // after that succeeds.
    WindowFailNextCreate();
    errno = 0;
    EXPECT_EQ(WindowCreate(Proc, nullptr), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    void *next = WindowCreate(Proc, nullptr);
    EXPECT_NE(next, nullptr);
    WindowDestroy(next);
}

// Stores wparam through the user pointer and returns the message number, so a test can see that a
// dispatch passed both on and handed back the procedure's result.
std::intptr_t Recording(void *, std::uint32_t message, std::uintptr_t wparam, std::intptr_t,
                        void *user) {
    *static_cast<std::uintptr_t *>(user) = wparam;
    return message;
}

TEST(WindowQueue, PostFromAnotherThreadWakesABlockedGet) {
    std::uintptr_t seen = 0;
    void *window = WindowCreate(Recording, &seen);
    // The counter takes no window and may already include earlier posts, so only the difference is
    // checked.
    std::uint64_t before = WindowAppPostCount();
    std::thread poster([window] {
        WindowPost(window, kWmApp, 5, 0);
        WindowPost(window, kWmApp, 6, 0); // not queued again while one is queued
    });
    WindowMessage m{};
    ASSERT_EQ(WindowGet(window, &m), 1);
    // Joined before the count is read, so both posts have happened. The difference is 2 even when
    // the second post was not queued, because posts are counted and not queued messages.
    poster.join();
    EXPECT_EQ(m.message, kWmApp);
    EXPECT_EQ(WindowAppPostCount() - before, 2u);
    EXPECT_EQ(WindowDispatch(window, m), static_cast<std::intptr_t>(kWmApp));
    EXPECT_EQ(seen, m.wparam);
    EXPECT_EQ(WindowDefaultProc(window, kWmApp, 0, 0), 0);
    // A quit gives 0; a destroy from another thread ends a waiting get with -1.
    ASSERT_TRUE(WindowPostQuit(window));
    // If the get ran between the two posts, the second kWmApp was queued as well. The loop removes
    // it, so the next get meets the quit.
    while (WindowQueueLength(window) > 1)
        ASSERT_EQ(WindowGet(window, &m), 1);
    EXPECT_EQ(WindowGet(window, &m), 0);
    std::thread destroyer([window] { WindowDestroy(window); });
    // The destroy may run before this get starts or while it waits, and both orders must give -1.
    EXPECT_EQ(WindowGet(window, &m), -1);
    destroyer.join();
}

TEST(WindowQueue, RegistrationWhileAGetWaitsTakesEffect) {
    TcpPair pair;
    void *window = WindowCreate(Proc, nullptr);
    SendByte(pair.client);
    AwaitReadable(pair.server);
    // Starts at -2, which differs from the 1, 0 and -1 a get returns in these tests, so a result
    // that was never stored would be noticed.
    std::atomic<int> result{-2};
    WindowMessage m{};
    std::thread getter([&] { result = WindowGet(window, &m); });
    // The get waits on nothing armed; the registration alone must end its wait.
    ASSERT_EQ(WindowAsyncSelect(pair.server, window, 0x7000, kFdRead), 0);
    // The join also makes it valid to read m here, since the getter thread fills it without a
    // lock.
    getter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(m.message, 0x7000u);
    EXPECT_EQ(m.lparam, kFdRead);
    WindowDestroy(window);
}

TEST(WindowQueue, DestroyWhileOthersPostAndSetTimers) {
    // Repeated because each round interleaves the threads differently.
    for (int round = 0; round < 20; ++round) {
        void *window = WindowCreate(Proc, nullptr);
        std::atomic<bool> stop{false};
        std::vector<std::thread> posters;
        for (int i = 0; i < 3; ++i)
            posters.emplace_back([&, i] {
                while (!stop.load()) {
                    // Thread 0 keeps resetting timer 42, while threads 1 and 2 post 0x7101 and
                    // 0x7102.
                    if (i == 0)
                        WindowSetTimer(window, 42, 5);
                    else
                        WindowPost(window, 0x7100 + static_cast<std::uint32_t>(i), 0, 0);
                }
            });
        WindowMessage m{};
        for (int got = 0; got < 10; ++got)
            ASSERT_EQ(WindowGet(window, &m), 1);
        // The threads are stopped only after the destroy, so their calls overlap it and then go on
        // using a stale handle.
        EXPECT_TRUE(WindowDestroy(window));
        EXPECT_FALSE(WindowPost(window, 0x7100, 0, 0));
        stop = true;
        for (std::thread &t : posters)
            t.join();
        EXPECT_EQ(WindowGet(window, &m), -1);
    }
}

TEST(WindowQueue, RefusedConnectGivesConnectThenCloseWithItsError) {
    // A loopback port with no listener: bound, then closed.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &length), 0);
    close(probe);
    void *window = WindowCreate(Proc, nullptr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Registered before the connect starts, so its outcome arrives through the queue.
    ASSERT_EQ(WindowAsyncSelect(fd, window, 0x7000, kFdConnect | kFdClose), 0);
    // The refusal can also come back from connect itself. Nothing is then in progress to report,
    // so the test is skipped.
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ||
        errno != EINPROGRESS) {
        XutWinCloseSocket(fd);
        WindowDestroy(window);
        GTEST_SKIP() << "the connect ended at once";
    }
    WindowMessage m{};
    ASSERT_EQ(WindowGet(window, &m), 1);
    // The whole lparam equals the event, so the connect message carries error 0. The refusal
    // arrives in the upper bits of the close message that follows.
    EXPECT_EQ(m.lparam, kFdConnect);
    ASSERT_EQ(WindowGet(window, &m), 1);
    EXPECT_EQ(m.lparam & 0xffff, kFdClose);
    EXPECT_EQ(m.lparam >> 16, X_SOCK_ERR_CONN_REFUSED);
    EXPECT_TRUE(Poll(window).empty());
    XutWinCloseSocket(fd);
    WindowDestroy(window);
}

} // namespace

namespace {

// A cancelled registration keeps the socket checked for the next one, yet gives it up to a
// completion port that asks for it.
TEST(WindowQueue, ACancelledSocketIsRegisteredAgainOrGivenToAPort) {
    void *window = WindowCreate(Proc, nullptr);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    Seen seen;
    ASSERT_EQ(WindowAsyncSelect(fd, window, 0x7000, kFdRead), 0);
    ASSERT_EQ(WindowAsyncSelect(fd, window, 0x7000, 0), 0);
    EXPECT_FALSE(Registered(fd, &seen)) << "cancelled";
    // -1 means there is no registration, unlike 0, which means a registration whose events have
    // all been queued.
    EXPECT_EQ(WindowSocketArmed(fd), -1);
    ASSERT_EQ(WindowAsyncSelect(fd, window, 0x7001, kFdWrite), 0);
    ASSERT_TRUE(Registered(fd, &seen));
    EXPECT_EQ(seen.message, 0x7001u);
    EXPECT_EQ(seen.mask, kFdWrite);
    ASSERT_EQ(WindowAsyncSelect(fd, window, 0x7001, 0), 0);
    int error = 0;
    CompletionPort *port = PortCreate(&error);
    ASSERT_NE(port, nullptr);
    // The socket has no live registration at this point. Once the port has it, the window refuses
    // it even though the descriptor and the handle are both still valid.
    EXPECT_EQ(PortAssociate(port, fd), 0);
    EXPECT_EQ(WindowAsyncSelect(fd, window, 0x7000, kFdRead), kSockInvalid)
        << "the port has it now";
    Close(port);
    close(fd);
    WindowDestroy(window);
}

} // namespace

namespace {

// After one event of a registration fired, the others stay armed: a later close is still
// queued, without a new registration.
TEST(WindowQueue, EventsStillArmedAfterAnotherFiredAreQueuedLater) {
    TcpPair pair;
    void *window = WindowCreate(Proc, nullptr);
    ASSERT_EQ(WindowAsyncSelect(pair.server, window, 0x7000, kFdRead | kFdClose), 0);
    SendByte(pair.client);
    AwaitReadable(pair.server);
    auto seen = Poll(window);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].lparam, kFdRead);
    // Read was queued and cleared, so of read and close only close is left.
    EXPECT_EQ(WindowSocketArmed(pair.server), kFdClose);
    EXPECT_TRUE(Poll(window).empty()) << "read is disarmed until the next registration";
    XutWinCloseSocket(pair.client);
    pair.client = -1;
    WindowMessage m{};
    // The byte sent earlier is still unread, so the socket is readable too. Read is disarmed,
    // though, so this message can only be the close.
    ASSERT_EQ(WindowGet(window, &m), 1) << "the close comes, waited for";
    EXPECT_EQ(m.lparam & 0xffff, kFdClose);
    EXPECT_EQ(WindowSocketArmed(pair.server), 0);
    WindowDestroy(window);
}

} // namespace

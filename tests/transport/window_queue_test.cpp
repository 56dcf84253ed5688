// The window queue's handles and socket registrations.
#include <gtest/gtest.h>

#include <plexcore/ut/socket.h>
#include <plexcore/ut/win.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/window_queue.h"

namespace {

using namespace plex::platform;

struct Seen {
    void *window = nullptr;
    std::uint32_t message = 0;
    std::int32_t mask = 0;
};

bool Registered(int fd, Seen *seen) {
    return WindowSocketRegistration(fd, &seen->window, &seen->message, &seen->mask);
}

std::intptr_t Proc(void *, std::uint32_t, std::uintptr_t, std::intptr_t, void *) {
    return 0;
}

TEST(WindowQueue, HandlesAreCheckedOnEveryUse) {
    int user = 0;
    void *a = WindowCreate(Proc, &user);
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
    ASSERT_EQ(pipe(pipes), 0);
    EXPECT_EQ(WindowAsyncSelect(pipes[0], window, 0x7000, 41), X_SOCK_ERR_NOT_SOCKET);
    EXPECT_EQ(WindowAsyncSelect(-1, window, 0x7000, 41), X_SOCK_ERR_BAD_FILE);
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

} // namespace

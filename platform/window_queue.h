// The window-queue stand-in: hidden windows that stand for the event managers' windows,
// their message queues and timers, and the per-descriptor readiness registrations that
// socket drivers make on them. A window handle is a number, never an address: a handle
// used after its window was destroyed is found stale and refused. The stand-in has no
// thread of its own: readiness and timers are gathered by the thread that gets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plex::platform {

// What a window runs for each message it is given: (window, message, wparam, lparam,
// user data) -> the message's result.
using WindowProc = std::intptr_t (*)(void *window, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam, void *user);

// Message numbers and readiness event bits the queue knows.
enum : std::uint32_t {
    kWmQuit = 0x0012,
    kWmTimer = 0x0113,
    kWmApp = 0x8000,
};
enum : std::int32_t {
    kFdRead = 1,
    kFdWrite = 2,
    kFdAccept = 8,
    kFdConnect = 16,
    kFdClose = 32,
};

// One message: for readiness, wparam is the descriptor and lparam one event bit with the
// socket error in its high word; for a timer, wparam is its id.
struct WindowMessage {
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};

// A new window with its procedure and user data; nullptr with errno ENOMEM or EMFILE.
void *WindowCreate(WindowProc proc, void *user) noexcept;
// Destroys the window: drops its queued messages, its timers and every registration made
// on it, and wakes a get waiting on it; false for a stale handle.
bool WindowDestroy(void *window) noexcept;
// Whether the handle names a live window.
bool WindowValid(void *window) noexcept;
// The window's pointer-sized user-data slot; false (errno EBADF) for a stale handle.
bool WindowSetUserData(void *window, void *user) noexcept;
void *WindowUserData(void *window) noexcept;

// Queues a message, first in first out, from any thread, without blocking, and wakes a
// waiting get. A WM_APP is not queued again while one is still queued. False with errno
// EBADF for a stale handle.
bool WindowPost(void *window, std::uint32_t message, std::uintptr_t wparam,
                std::intptr_t lparam) noexcept;
// The window's next message, waiting for one: queued messages (with the readiness that
// already holds gathered first), then a due timer. 1 for a message, 0 for WM_QUIT, -1
// with errno EBADF for a stale handle (also when destroyed while waiting).
int WindowGet(void *window, WindowMessage *out) noexcept;
// Runs the window's procedure on the message, synchronously; 0 for a window without one.
std::intptr_t WindowDispatch(void *window, const WindowMessage &message) noexcept;
// The default procedure: returns 0.
std::intptr_t WindowDefaultProc(void *window, std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam) noexcept;

// Sets (or replaces) the window's timer id, due every ms milliseconds on the monotonic
// clock (0: due at once, at every get); false with errno EBADF for a stale handle.
bool WindowSetTimer(void *window, std::uintptr_t id, std::uint64_t ms) noexcept;
// Removes the timer and any of its ticks not yet retrieved; false when there is none.
bool WindowKillTimer(void *window, std::uintptr_t id) noexcept;

// Registers the descriptor's readiness for the window with the message and the event
// mask: one registration per descriptor, a new call replaces it and arms every event of
// its mask, mask 0 cancels it. An armed event whose condition holds is queued once and
// disarmed. The descriptor becomes non-blocking. 0, or the socket error: 10022 for a stale
// window, 10038 for a descriptor that is not a socket, 10055 when memory runs out.
std::int32_t WindowAsyncSelect(int fd, void *window, std::uint32_t message,
                               std::int32_t mask) noexcept;
// Drops the descriptor's registration and its queued messages, if any (the close of a
// socket calls it first).
void WindowForgetSocket(int fd) noexcept;

// Gives up the descriptor when its registration was cancelled (a cancelled registration
// is kept, checked, for the next one); false when it has an active one or none.
bool WindowReleaseCancelled(int fd) noexcept;

// Test hook: the descriptor's registration; false when it has none.
bool WindowSocketRegistration(int fd, void **window, std::uint32_t *message,
                              std::int32_t *mask) noexcept;
// Test hook: the events of the descriptor's registration still armed; -1 when it has none.
std::int32_t WindowSocketArmed(int fd) noexcept;
// Test hook: the next create fails with ENOMEM.
void WindowFailNextCreate() noexcept;
// Test hook: posts WM_QUIT to the window.
bool WindowPostQuit(void *window) noexcept;
// Test hook: how many messages the window holds queued; 0 for a stale handle.
std::size_t WindowQueueLength(void *window) noexcept;
// Test hook: how many WM_APP posts were made, process-wide.
std::uint64_t WindowAppPostCount() noexcept;

} // namespace plex::platform

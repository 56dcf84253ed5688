// The window-queue stand-in: hidden windows that stand for the event managers' windows,
// and the per-descriptor readiness registrations that socket drivers make on them.
// A window handle is a number, never an address: a handle used after its window was
// destroyed is found stale and refused.
#pragma once

#include <cstdint>

namespace plex::platform {

// What a window runs for each message it is given: (window, message, wparam, lparam,
// user data) -> the message's result.
using WindowProc = std::intptr_t (*)(void *window, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam, void *user);

// A new window with its procedure and user data; nullptr with errno ENOMEM.
void *WindowCreate(WindowProc proc, void *user) noexcept;
// Destroys the window and drops every registration made on it; false for a stale handle.
bool WindowDestroy(void *window) noexcept;
// Whether the handle names a live window.
bool WindowValid(void *window) noexcept;

// Registers the descriptor's readiness for the window with the message and the event
// mask: one registration per descriptor, a new call replaces it, mask 0 cancels it. The
// descriptor becomes non-blocking. 0, or the socket error: 10022 for a stale window,
// 10038 for a descriptor that is not a socket, 10055 when memory runs out.
std::int32_t WindowAsyncSelect(int fd, void *window, std::uint32_t message,
                               std::int32_t mask) noexcept;
// Drops the descriptor's registration, if any (the close of a socket calls it first).
void WindowForgetSocket(int fd) noexcept;

// Test hook: the descriptor's registration; false when it has none.
bool WindowSocketRegistration(int fd, void **window, std::uint32_t *message,
                              std::int32_t *mask) noexcept;

} // namespace plex::platform

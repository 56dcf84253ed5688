// Internal view of the error-file module: the library's jump buffer and its default.
#pragma once

namespace plex::ut {

// Marks the library's jump buffer as holding the default action. The buffer is never
// armed with setjmp by the library: that would target a frame that has returned.
void MarkJumpBufferDefault() noexcept;
// True while the mark is still there (the application has not armed the buffer since).
bool JumpBufferHoldsDefault() noexcept;
// The default action: message 5242 at level 3, then the end of the process.
[[noreturn]] void TakeDefaultJumpAction();

} // namespace plex::ut

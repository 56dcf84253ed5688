// Error-file reports: the library's jump buffer.
#include "foundation/system/errfile.h"

#include <plexcore/ut/errfile.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/out.h>

#include <cstring>

#include "foundation/core/catalog_msgs.h"

namespace {
jmp_buf library_jump_buffer;

// A fill that setjmp never leaves behind: it always stores the registers it saves.
constexpr unsigned char kDefaultMark = 0xA5;
} // namespace

namespace plex::ut {

void MarkJumpBufferDefault() noexcept {
    std::memset(&library_jump_buffer, kDefaultMark, sizeof library_jump_buffer);
}

bool JumpBufferHoldsDefault() noexcept {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&library_jump_buffer);
    for (size_t i = 0; i < sizeof library_jump_buffer; i++)
        if (bytes[i] != kDefaultMark)
            return false;
    return true;
}

void TakeDefaultJumpAction() {
    XutOutCat(3, msg::kJumpDefault);
    XutExit(2);
}

} // namespace plex::ut

jmp_buf *XutErrGetJumpBufferPtr(void) {
    return &library_jump_buffer;
}

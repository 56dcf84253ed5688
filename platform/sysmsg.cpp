/*
 * Looks up a fixed text for an error number, asking the C library first and then a small table of
 * Windows numbers.
 */
#include "platform/sysmsg.h"

#include <cstring>

#include "platform/lasterror.h"

namespace plex::platform {

namespace {

struct WindowsText {
    std::int32_t code;
    const char *text;
};

// Numbers that also are errno values (2, 5, 6, 87) read as errno.
constexpr WindowsText kWindowsTexts[] = {
    {kOsAlreadyExists, "The object already exists."},
    {kOsWaitTimeout, "The wait timed out."},
    {kOsStillActive, "The process is still active."},
    {kOsNoSuchService, "The service does not exist."},
    {kOsServiceExists, "The service already exists."},
};

} // namespace

const char *SystemMessageText(std::int32_t code) noexcept {
    // strerrordesc_np gives null for a number it does not know, where strerror would make up a
    // text; that null is what lets the search go on to the table.
    if (code > 0) {
        if (const char *text = strerrordesc_np(code))
            return text;
    }
    for (const WindowsText &row : kWindowsTexts)
        if (row.code == code)
            return row.text;
    return nullptr;
}

} // namespace plex::platform

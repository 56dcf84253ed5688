// Character sets: the registry of character formats and the current format.
#include <plexcore/ut/charset.h>
#include <plexcore/ut/sync.h>

namespace {
constexpr XutCharFormat kSystemDefault = 437;
XutCharFormat current_format = 0xFFFF; // unset
} // namespace

XutCharFormat XutGetCharFormatSystemDefault(void) { return kSystemDefault; }

X_BOOL XutSetCharFormat(XutCharFormat format) {
    // Only the system default row is known until the registry is built.
    if (format != kSystemDefault)
        return FALSE;
    XutProcessMutexLock();
    current_format = format;
    XutProcessMutexUnlock();
    return TRUE;
}

XutCharFormat XutGetCharFormat(void) {
    XutProcessMutexLock();
    if (current_format == 0xFFFF)
        current_format = kSystemDefault;
    XutCharFormat f = current_format;
    XutProcessMutexUnlock();
    return f;
}

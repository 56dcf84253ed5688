// Character sets: the registry of character formats and the current format.
#include <plexcore/ut/charset.h>
#include <plexcore/ut/sync.h>

namespace {
constexpr X_INT4 kSystemDefault = 437;
X_INT4 current_format = 0xFFFF; // unset
} // namespace

X_INT4 XutGetCharFormatSystemDefault(void) { return kSystemDefault; }

X_BOOL XutSetCharFormat(X_INT4 format) {
    // Only the system default row is known until the registry is built.
    if (format != kSystemDefault)
        return FALSE;
    XutProcessMutexLock();
    current_format = format;
    XutProcessMutexUnlock();
    return TRUE;
}

X_INT4 XutGetCharFormat(void) {
    XutProcessMutexLock();
    if (current_format == 0xFFFF)
        current_format = kSystemDefault;
    X_INT4 f = current_format;
    XutProcessMutexUnlock();
    return f;
}

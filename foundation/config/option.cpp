// Options. Real numbers are printed here so that every text of the library follows
// one number format.
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/sync.h>

#include <cstdio>

namespace {

constexpr X_INT4 kErrNull = 3;

// The format a real number is printed with; the one place that reads it.
X_CONST_STR RealNumberFormat() {
    return "%g";
}

char real_text[256];

} // namespace

X_STR XutRealToStrCopy(X_REAL8 value, X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(kErrNull);
        return nullptr;
    }
    // The callers' buffers hold at least what the shortest real format needs.
    std::snprintf(buffer, sizeof real_text, RealNumberFormat(), value);
    return buffer;
}

X_STR XutRealToStr(X_REAL8 value) {
    XutProcessMutexLock();
    XutRealToStrCopy(value, real_text);
    XutProcessMutexUnlock();
    return real_text;
}

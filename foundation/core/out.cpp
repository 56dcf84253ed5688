// Output: every line the library prints goes through here.
#include "foundation/core/out.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/core/alloc.h"

namespace {

// All of this is read and written under the process mutex.
XutOutputFunc output_func = nullptr;
std::FILE *debug_stream = nullptr;
char *debug_name = nullptr;

int DefaultOutput(X_CONST_STR format, va_list args) { return std::vprintf(format, args); }

// Opens standard error as the debug stream when none is open yet.
void EnsureDebugStream() {
    if (debug_stream == nullptr)
        plex::ut::SetDebugStream(stderr, "stderr");
}

class ProcessLock {
  public:
    ProcessLock() { XutProcessMutexLock(); }
    ~ProcessLock() { XutProcessMutexUnlock(); }
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;
};

} // namespace

namespace plex::ut {

std::FILE *DebugStream() noexcept {
    ProcessLock lock;
    return debug_stream;
}

void SetDebugStream(std::FILE *stream, const char *name) {
    ProcessLock lock;
    debug_stream = stream;
    if (name != nullptr && (debug_name == nullptr || std::strcmp(name, debug_name) != 0)) {
        size_t len = std::strlen(name) + 1;
        char *copy = static_cast<char *>(X_MALLOC(len));
        if (copy == nullptr)
            return;
        std::memcpy(copy, name, len);
        X_FREE(debug_name);
        debug_name = copy;
    }
}

} // namespace plex::ut

X_BOOL XutOut(X_CONST_STR format, ...) {
    // Printing must not disturb the failure the caller is about to report.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutLibTsd *tsd = XutErrNumSaveTsd(state);
    {
        ProcessLock lock;
        va_list args;
        va_start(args, format);
        // Without an output function the text goes to standard output, where the
        // plain-output trace writes.
        if (output_func != nullptr)
            output_func(format, args);
        else
            std::vfprintf(stdout, format, args);
        va_end(args);
    }
    XutErrNumRestoreTsd(state, tsd);
    return TRUE;
}

X_BOOL XutVOut(X_CONST_STR format, va_list args) {
    ProcessLock lock;
    XutOutputFunc func = output_func != nullptr ? output_func : DefaultOutput;
    func(format, args);
    return TRUE;
}

X_BOOL XutSetOutputFunc(XutOutputFunc func) {
    ProcessLock lock;
    output_func = func;
    return TRUE;
}

X_BOOL XutOutDebug(X_CONST_STR format, ...) {
    ProcessLock lock;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    XutVOut(format, args);
    // Standard error as the debug stream would only repeat the console.
    if (debug_stream != nullptr && debug_stream != stderr)
        XutVDebug(format, copy);
    va_end(copy);
    va_end(args);
    return TRUE;
}

X_BOOL XutVDebug(X_CONST_STR format, va_list args) {
    ProcessLock lock;
    EnsureDebugStream();
    std::vfprintf(debug_stream, format, args);
    std::fflush(debug_stream);
    return TRUE;
}

X_BOOL XutDebug(X_CONST_STR format, ...) {
    va_list args;
    va_start(args, format);
    XutVDebug(format, args);
    va_end(args);
    return TRUE;
}

X_CONST_STR XutDebugFileName(void) {
    ProcessLock lock;
    return debug_name;
}

// Without a catalog there is no text for any number, and such a number prints nothing.
X_INT4 XutOutCat(X_INT4 /*level*/, X_INT4 /*msg_num*/, ...) { return 0; }

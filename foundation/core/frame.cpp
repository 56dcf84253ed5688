// The library frame: fatal errors and the end of the process.
#include "foundation/core/frame.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"
#include "platform/lasterror.h"

namespace {

struct AtExitEntry {
    AtExitEntry *next;
    XutAtExitFunc handler;
};

// Under the process mutex.
std::FILE *fatal_file = nullptr;
AtExitEntry *at_exit_list = nullptr;
XutMutex exit_mutex = nullptr;
X_CONST_STR process_type = "unknown";
char *kept_user_name = nullptr; // set once, complete, under the process mutex

constexpr size_t kNameSize = 256; // the callers' buffers

// Copies an override into a name buffer, cut to what the buffer holds.
void CopyName(X_STR buffer, const char *text) {
    std::snprintf(buffer, kNameSize, "%s", text);
}

// Set while a fatal error is being reported; a fatal error meanwhile aborts at once.
std::atomic<int> fatal_in_progress{0};
std::atomic<plex::ut::ExitWaitHook> exit_wait_hook{nullptr};

// The caller's error state, taken before the report's own output can touch errno.
struct ErrorSnapshot {
    long num, c, os, socket;
};

void WriteReport(std::FILE *out, const char *wall_time, const ErrorSnapshot &err,
                 X_CONST_STR format, va_list args) X_PRINTF_LIKE(4, 0);
void WriteReport(std::FILE *out, const char *wall_time, const ErrorSnapshot &err,
                 X_CONST_STR format, va_list args) {
    std::fputs("\n*** FATAL ERROR ***\n", out);
    std::vfprintf(out, format, args);
    std::fputs("\n", out);
    std::fprintf(out, "Wall Clock Time: %s", wall_time);
    std::fprintf(out, "Zembrin Time: %f\n", XutGetCurrentTime());
    std::fprintf(out, "Last Zembrin Error Code: %ld\n", err.num);
    std::fprintf(out, "Last C Error Code: %ld\n", err.c);
    std::fprintf(out, "Last OS Error Code: %ld\n", err.os);
    std::fprintf(out, "Last Socket Error Code: %ld\n", err.socket);
}

[[noreturn]] void AbortNow() {
    XutWinEndWinsock();
    std::abort();
}

} // namespace

namespace plex::ut {
void SetExitWaitHookForTest(ExitWaitHook hook) noexcept {
    exit_wait_hook.store(hook);
}
} // namespace plex::ut

void XutFatalError(X_CONST_STR format, ...) {
    std::time_t now = std::time(nullptr);
    ErrorSnapshot err{};
    err.c = XutErrNumGetC();
    err.os = XutErrNumGetOs();
    err.socket = XutErrNumGetSocket();
    err.num = XutErrNumGet();

    if (fatal_in_progress.exchange(1) != 0)
        AbortNow();

    char wall_time[32];
    if (ctime_r(&now, wall_time) == nullptr)
        std::snprintf(wall_time, sizeof wall_time, "%s", "?\n");

    XutProcessMutexLock();
    if (fatal_file == nullptr)
        fatal_file = stdout;
    std::FILE *out = fatal_file;
    std::fflush(out);
    std::fflush(stderr);

    std::FILE *debug = plex::ut::DebugStream();
    va_list args;
    va_start(args, format);
    if (debug != nullptr && debug != stderr) {
        va_list copy;
        va_copy(copy, args);
        WriteReport(debug, wall_time, err, format, copy);
        va_end(copy);
        std::fflush(debug);
    }
    WriteReport(out, wall_time, err, format, args);
    va_end(args);
    if (debug != nullptr && debug != out) {
        X_CONST_STR name = XutDebugFileName();
        std::fprintf(out, "See debug file: %s\n", name != nullptr ? name : "");
    }
    XutProcessMutexUnlock();

    // Only whether each switch is set matters, in this order.
    if (std::getenv("ZB_FATAL_ERROR_CONTINUE") != nullptr) {
        fatal_in_progress.store(0);
        std::fputs("Continuing execution.\n", out);
        std::fflush(out);
        std::fflush(stderr);
        return;
    }
    std::fflush(out);
    std::fflush(stderr);
    if (std::getenv("ZB_FATAL_ERROR_ABORT") != nullptr)
        AbortNow();
    if (std::getenv("ZB_FATAL_ERROR_SLEEP") != nullptr) {
        // The flag stays set: a later fatal error in this process aborts at once.
        XutWinSleep(3600.0);
        return;
    }
    XutWinSleep(5.0);
    XutExit(2);
}

X_BOOL XutSetFatalErrorFile(FILE *stream) {
    if (stream == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    fatal_file = stream;
    return TRUE;
}

X_BOOL XutGetFatalErrorFile(FILE **stream) {
    if (stream == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    *stream = fatal_file;
    return TRUE;
}

X_BOOL XutAtExit(XutAtExitFunc handler) {
    if (handler == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    auto *entry = static_cast<AtExitEntry *>(
        XutMallocCheck(sizeof(AtExitEntry), "ut_new_func", __FILE__, __LINE__));
    if (entry == nullptr)
        return FALSE;
    entry->handler = handler;
    plex::ut::ProcessLock lock;
    entry->next = at_exit_list;
    at_exit_list = entry;
    return TRUE;
}

void XutExit(X_INT4 status) {
    // The exit mutex is found or made under the process mutex but waited for outside it:
    // the first caller's handlers print and register under the process mutex.
    bool first{};
    XutMutex mutex{};
    {
        plex::ut::ProcessLock lock;
        first = exit_mutex == nullptr;
        if (first)
            exit_mutex = XutMutexCreateEx(1);
        mutex = exit_mutex;
    }
    if (!first && mutex != nullptr) {
        if (plex::ut::ExitWaitHook hook = exit_wait_hook.load())
            hook();
        // A handler of the first caller comes straight through (the mutex is
        // recursive); another thread waits here until the process is gone.
        XutMutexLock(mutex, -1.0);
    }

    for (;;) {
        AtExitEntry *entry = nullptr;
        {
            plex::ut::ProcessLock lock;
            entry = at_exit_list;
            if (entry != nullptr)
                at_exit_list = entry->next;
        }
        if (entry == nullptr)
            break;
        XutAtExitFunc handler = entry->handler;
        X_FREE(entry);
        handler();
    }
    // The exit mutex stays held: C's exit must run only once, and a second caller
    // must not get past it.
    std::exit(status);
}

int XutFlushStdout(void) {
    return std::fflush(stdout);
}

X_INT4 XutInit(X_CONST_STR type) {
    {
        plex::ut::ProcessLock lock;
        process_type = type;
    }
    XutDebugOpen(type);
    // The default action is taken by whoever jumps while this mark is still there; a
    // setjmp here would leave the buffer pointing into a frame that has returned.
    plex::ut::MarkJumpBufferDefault();
    return 0;
}

X_CONST_STR XutGetProcessType(void) {
    plex::ut::ProcessLock lock;
    X_CONST_STR type = process_type;
    return type;
}

X_INT4 XutGetCpuTime(void) {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    double ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 0.001;
    // A 32-bit count of milliseconds lasts 24 days of CPU; beyond that it stays at the top.
    return ms < 2147483647.0 ? static_cast<X_INT4>(ms) : 2147483647;
}

X_STR XutGetNodeName(X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutWinStartWinsock();
    if (gethostname(buffer, kNameSize) != 0) {
        XutErrNumSetSocket(plex::platform::SocketErrorFromErrno(errno));
        XutPerror("gethostname");
        CopyName(buffer, "UNKNOWN");
    }
    buffer[kNameSize - 1] = '\0';
    if (const char *forced = std::getenv("ZB_FORCE_NODE_NAME"))
        CopyName(buffer, forced);
    return buffer;
}

X_BOOL XutPutenv(X_CONST_STR assignment) {
    if (assignment == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (std::strchr(assignment, '=') == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    size_t size = std::strlen(assignment) + 1;
    // The environment keeps the text itself for the life of the process.
    auto *copy = static_cast<char *>(XutMallocCheck(size, "(enviroment)", __FILE__, __LINE__));
    if (copy == nullptr)
        return FALSE;
    std::memcpy(copy, assignment, size);
    if (putenv(copy) != 0) {
        XutOutCat(2, plex::ut::msg::kPutenvRefused);
        X_FREE(copy);
        XutErrNumSet(X_ERR_NONE);
        return FALSE;
    }
    return TRUE;
}

void XutAssert(X_INT4 condition, X_CONST_STR text, X_CONST_STR file, X_INT4 line) {
    if (condition == 0)
        XutFatalError("Assertion <%s> failed, file: %s, line %ld", text != nullptr ? text : "",
                      file != nullptr ? file : "", static_cast<long>(line));
}

X_INT4 XutExpect(X_INT4 condition, X_CONST_STR text, X_CONST_STR file, X_INT4 line) {
    if (condition != 0)
        return condition;
    // The details first: the output below may change them.
    long num = XutErrNumGet(), c = XutErrNumGetC(), os = XutErrNumGetOs(),
         sock = XutErrNumGetSocket();
    XutOutCat(2, plex::ut::msg::kExpectFailed, text != nullptr ? text : "",
              file != nullptr ? file : "", static_cast<long>(line));
    XutOutCat(2, plex::ut::msg::kExpectState);
    XutOutStr(2, "Last Zembrin Error Code: %ld\n", num);
    XutOutStr(2, "Last C Error Code: %ld\n", c);
    XutOutStr(2, "Last OS Error Code: %ld\n", os);
    XutOutStr(2, "Last Socket Error Code: %ld\n", sock);
    return condition;
}

X_INT4 XutNoSupport(X_CONST_STR first, X_CONST_STR second, X_CONST_STR third, X_INT4 result) {
    XutOutCat(2, plex::ut::msg::kNoSupport, second != nullptr ? second : "",
              third != nullptr ? third : "", first != nullptr ? first : "");
    return result;
}

X_STR XutGetUserName(X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    plex::ut::ProcessLock lock;
    if (kept_user_name == nullptr) {
        char name[kNameSize] = {};
        passwd entry{};
        passwd *found = nullptr;
        long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
        // From the checked allocator: this runs under the process mutex.
        size_t scratch_size = hint > 0 ? static_cast<size_t>(hint) : 16384;
        auto *scratch =
            static_cast<char *>(XutMallocCheck(scratch_size, "utPwScratch", __FILE__, __LINE__));
        if (scratch != nullptr &&
            getpwuid_r(geteuid(), &entry, scratch, scratch_size, &found) == 0 && found != nullptr &&
            found->pw_name != nullptr && found->pw_name[0] != '\0') {
            CopyName(name, found->pw_name);
        } else {
            XutOutCat(2, plex::ut::msg::kNoLoginName);
            if (const char *env = std::getenv("USERNAME")) {
                CopyName(name, env);
            } else {
                XutOutCat(2, plex::ut::msg::kNoUsername);
                CopyName(name, "UNKNOWN");
            }
        }
        XutFree(scratch);
        if (const char *forced = std::getenv("ZB_FORCE_USER_NAME"))
            CopyName(name, forced);
        auto *kept =
            static_cast<char *>(XutMallocCheck(kNameSize, "utUserName", __FILE__, __LINE__));
        if (kept != nullptr) {
            std::memcpy(kept, name, kNameSize);
            kept_user_name = kept;
        }
        std::memcpy(buffer, name, kNameSize);
    } else {
        std::memcpy(buffer, kept_user_name, kNameSize);
    }
    return buffer;
}

X_BOOL XutGetenv(X_CONST_STR name, X_STR *value) {
    if (name == nullptr || value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *value = std::getenv(name);
    return TRUE;
}

X_BOOL XutGetSupportNotice(XutSafeString *notice) try {
    const char *home = std::getenv("ZBHOME");
    if (home == nullptr || notice == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    std::string path = plex::ut::StandardFileName(home, "support", ".txt");
    FILE *file = XutOpenFile(path.c_str(), "r");
    if (file == nullptr) {
        XutOutCat(2, plex::ut::msg::kSupportMissing, path.c_str());
        return FALSE;
    }
    char chunk[256];
    while (std::fgets(chunk, 256, file) != nullptr)
        XutSafeStringAppend(notice, chunk);
    XutCloseFile(file);
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_INT4 XutGetPidGuardian(void) {
    return 0;
}

X_BOOL XutRedirect(X_INT4 *argc, X_STR **argv) {
    if (argc == nullptr || argv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return XutWinRedirect(argc, *argv);
}

X_INT4 XutMVSRedirect(X_PTR /*any*/) {
    return -1;
}
X_INT4 XutMVSRedirFlush(void) {
    return 0;
}

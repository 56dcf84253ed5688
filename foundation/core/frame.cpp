// The library frame: fatal errors and the end of the process.
#include "foundation/core/frame.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/lex.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>
#include <plexcore/ut/time.h>
#include <plexcore/ut/win.h>

#include <atomic>
#include <csetjmp>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <strings.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"
#include "foundation/io/filename.h"
#include "foundation/system/errfile.h"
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
X_CONST_STR product_name = "Vantorel";
X_CONST_STR product_key = "Software\\Ombrix Software Inc.\\Vantorel";
X_UINT4 random_state = 1;
char *kept_user_name = nullptr; // set once, complete, under the process mutex
char type_name_buffer[256];
char id_buffer[64];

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
void SetExitWaitHookForTest(ExitWaitHook hook) noexcept { exit_wait_hook.store(hook); }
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
    XutProcessMutexLock();
    fatal_file = stream;
    XutProcessMutexUnlock();
    return TRUE;
}

X_BOOL XutGetFatalErrorFile(FILE **stream) {
    if (stream == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutProcessMutexLock();
    *stream = fatal_file;
    XutProcessMutexUnlock();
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
    XutProcessMutexLock();
    entry->next = at_exit_list;
    at_exit_list = entry;
    XutProcessMutexUnlock();
    return TRUE;
}

void XutExit(X_INT4 status) {
    // The exit mutex is found or made under the process mutex but waited for outside it:
    // the first caller's handlers print and register under the process mutex.
    XutProcessMutexLock();
    bool first = exit_mutex == nullptr;
    if (first)
        exit_mutex = XutMutexCreateEx(1);
    XutMutex mutex = exit_mutex;
    XutProcessMutexUnlock();
    if (!first && mutex != nullptr) {
        if (plex::ut::ExitWaitHook hook = exit_wait_hook.load())
            hook();
        // A handler of the first caller comes straight through (the mutex is
        // recursive); another thread waits here until the process is gone.
        XutMutexLock(mutex, -1.0);
    }

    for (;;) {
        XutProcessMutexLock();
        AtExitEntry *entry = at_exit_list;
        if (entry != nullptr)
            at_exit_list = entry->next;
        XutProcessMutexUnlock();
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

int XutFlushStdout(void) { return std::fflush(stdout); }

X_INT4 XutInit(X_CONST_STR type) {
    XutProcessMutexLock();
    process_type = type;
    XutProcessMutexUnlock();
    XutDebugOpen(type);
    // The default action is taken by whoever jumps while this mark is still there; a
    // setjmp here would leave the buffer pointing into a frame that has returned.
    plex::ut::MarkJumpBufferDefault();
    return 0;
}

X_CONST_STR XutGetProcessType(void) {
    XutProcessMutexLock();
    X_CONST_STR type = process_type;
    XutProcessMutexUnlock();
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

X_BOOL XutProductInit(X_CONST_STR name, X_CONST_STR key) {
    XutProcessMutexLock();
    product_name = name;
    product_key = key;
    XutProcessMutexUnlock();
    return TRUE;
}

X_CONST_STR XutGetProductName(void) {
    XutProcessMutexLock();
    X_CONST_STR name = product_name;
    XutProcessMutexUnlock();
    return name;
}

X_CONST_STR XutGetProductKey(void) {
    XutProcessMutexLock();
    X_CONST_STR key = product_key;
    XutProcessMutexUnlock();
    return key;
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

X_INT4 XutRandom(void) {
    XutProcessMutexLock();
    random_state = random_state * 1103515245u + 12345u;
    X_UINT4 state = random_state;
    XutProcessMutexUnlock();
    return static_cast<X_INT4>((state >> 16) & 0x7fff);
}

X_BOOL XutRandomSeed(X_UINT4 seed) {
    XutProcessMutexLock();
    random_state = seed;
    XutProcessMutexUnlock();
    return TRUE;
}

X_STR XutGetUserName(X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    XutProcessMutexLock();
    if (kept_user_name == nullptr) {
        char name[kNameSize] = {};
        passwd entry{};
        passwd *found = nullptr;
        long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
        // From the checked allocator: this runs under the process mutex.
        size_t scratch_size = hint > 0 ? static_cast<size_t>(hint) : 16384;
        auto *scratch = static_cast<char *>(
            XutMallocCheck(scratch_size, "utPwScratch", __FILE__, __LINE__));
        if (scratch != nullptr &&
            getpwuid_r(geteuid(), &entry, scratch, scratch_size, &found) == 0 &&
            found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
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
        auto *kept = static_cast<char *>(XutMallocCheck(kNameSize, "utUserName", __FILE__, __LINE__));
        if (kept != nullptr) {
            std::memcpy(kept, name, kNameSize);
            kept_user_name = kept;
        }
        std::memcpy(buffer, name, kNameSize);
    } else {
        std::memcpy(buffer, kept_user_name, kNameSize);
    }
    XutProcessMutexUnlock();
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

X_INT4 XutGetPidGuardian(void) { return 0; }

namespace {
const char *const kTypeNames[] = {
    "boolean",         "enumerated",   "numeric",     "string",
    "enumerated set",  "numeric set",  "string set",  "enumerated list",
    "numeric list",    "string list",  "type of first argument",
    "slot",            "float",        "integer",
};
constexpr X_INT4 kAllValues = 1023, kSlotBit = 2048, kMaxMask = 16383;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

X_STR XutTypeToString(X_INT4 mask, X_STR buffer) {
    X_STR out = buffer != nullptr ? buffer : type_name_buffer;
    if (mask < 0 || mask > kMaxMask) {
        XutOutCat(2, plex::ut::msg::kBadTypeMask, static_cast<long>(mask));
        std::snprintf(out, sizeof type_name_buffer, "<BAD TYPE %ld>", static_cast<long>(mask));
        return out;
    }
    if (mask == 0) {
        std::strcpy(out, "void");
    } else if ((mask & kAllValues) == kAllValues) {
        std::strcpy(out, (mask & kSlotBit) != 0 ? "any slot" : "any value");
    } else {
        // Every name joined fits: the longest text is under 200 bytes.
        out[0] = '\0';
        for (int bit = 0; bit < 14; bit++) {
            if ((mask & (1 << bit)) == 0)
                continue;
            if (out[0] != '\0')
                std::strcat(out, " or ");
            std::strcat(out, kTypeNames[bit]);
        }
    }
    return out;
}

namespace {
// The one identifier that makes up the whole text, lower-cased, into out (64 bytes).
// A syntax error comes back by longjmp with the lexer destroyed: nothing here has a
// destructor.
bool OneIdentifier(X_CONST_STR text, char *out) {
    if (text == nullptr)
        return false;
    std::jmp_buf jump;
    if (setjmp(jump) != 0)
        return false;
    XutLex lex = XutLexCreate(X_LEX_STRING, text, X_LEX_ERROR_FUNC, XutLexQuietLongjmpErrorFunc,
                              X_LEX_ERROR_ARG, &jump, 0);
    if (lex == nullptr)
        return false;
    XutLexAcceptId(lex);
    bool whole = lex->kind == X_LEX_EOF;
    std::snprintf(out, 64, "%s", lex->id);
    XutLexDestroy(lex);
    return whole;
}
} // namespace

X_BOOL XutStringToType(X_INT4 *mask, X_CONST_STR text) {
    char id[64];
    if (mask == nullptr || !OneIdentifier(text, id))
        return FALSE;
    static const char *const kNames[] = {"boolean", "enumerated", "numeric", "string"};
    for (int i = 0; i < 4; i++)
        if (strcasecmp(id, kNames[i]) == 0) {
            *mask = 1 << i;
            return TRUE;
        }
    return FALSE;
}

X_BOOL XutStringToBool(X_INT4 *value, X_CONST_STR text) {
    char id[64];
    if (value == nullptr || text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!OneIdentifier(text, id))
        return FALSE;
    if (strcasecmp(id, "true") == 0 || strcasecmp(id, "false") == 0) {
        *value = strcasecmp(id, "true") == 0 ? 1 : 0;
        return TRUE;
    }
    return FALSE;
}

X_STR XutStringToId(X_CONST_STR text) {
    char id[64];
    if (!OneIdentifier(text, id))
        return nullptr;
    std::memcpy(id_buffer, id, sizeof id_buffer);
    return id_buffer;
}

X_STR XutStringCopy(X_STR *string_ptr, X_CONST_STR text) {
    if (string_ptr == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Copy before freeing: the text may be the one the pointer holds.
    X_STR copy = nullptr;
    if (text != nullptr) {
        size_t size = std::strlen(text) + 1;
        copy = static_cast<X_STR>(XutMallocCheck(size, "(*string_ptr)", __FILE__, __LINE__));
        if (copy == nullptr)
            return nullptr;
        std::memcpy(copy, text, size);
    }
    if (*string_ptr != nullptr)
        X_FREE(*string_ptr);
    *string_ptr = copy;
    return copy;
}

X_BOOL XutIdIsValid(X_CONST_STR text) {
    if (text == nullptr || IsDigit(text[0]))
        return FALSE;
    for (const char *p = text; *p != '\0'; p++)
        if (!IsAsciiLetter(*p) && !IsDigit(*p) && *p != '_' && *p != '%')
            return FALSE;
    return TRUE;
}

X_BOOL XutSlotIsValid(X_CONST_STR text) try {
    if (text == nullptr || std::strstr(text, "..") != nullptr)
        return FALSE;
    int parts = 0;
    std::string part;
    for (const char *p = text;; p++) {
        if (*p == '.' || *p == '\0') {
            if (!part.empty()) {
                if (!XutIdIsValid(part.c_str()))
                    return FALSE;
                parts++;
                part.clear();
            }
            if (*p == '\0')
                break;
        } else {
            part += *p;
        }
    }
    return parts >= 3 ? TRUE : FALSE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XutRedirect(X_INT4 *argc, X_STR **argv) {
    if (argc == nullptr || argv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    return XutWinRedirect(argc, *argv);
}

X_INT4 XutMVSRedirect(X_PTR /*any*/) { return -1; }
X_INT4 XutMVSRedirFlush(void) { return 0; }

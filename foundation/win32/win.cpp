// Windows helpers over the platform stand-ins.
#include "foundation/win32/win.h"
#include "foundation/sync/sync.h"

#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/win.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "platform/descriptor_table.h"
#include "platform/lasterror.h"
#include "platform/listbox.h"
#include "platform/registry.h"

namespace {
// Set once the socket layer is started; Linux has nothing to start or clean up.
std::atomic<bool> winsock_started{false};
std::atomic<plex::ut::SleepHook> sleep_hook{nullptr};

// Under the process mutex.
plex::platform::ListBox *list_box = nullptr;
X_INT4 list_box_max = 0;
char *line_buffer = nullptr; // 4096 bytes, made on first use
bool last_line_complete = true;
std::FILE *redir_file = nullptr;

struct CpuUse {
    bool first = true;
    double cpu_ms = 0.0;
    double clock_ms = 0.0;
} cpu_use;

constexpr size_t kLineBufferSize = 4096;
constexpr size_t kRegistryBuffer = 256;
constexpr size_t kMaxRedirName = 255;

double MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

timespec MonotonicAfter(double seconds) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Beyond a few thousand years is as good as for ever.
    constexpr double kMaxSeconds = 1e11;
    double s = seconds < kMaxSeconds ? seconds : kMaxSeconds;
    auto whole = static_cast<long long>(s);
    long nanos = t.tv_nsec + static_cast<long>((s - static_cast<double>(whole)) * 1e9);
    t.tv_sec += static_cast<time_t>(whole) + nanos / 1000000000L;
    t.tv_nsec = nanos % 1000000000L;
    return t;
}

// Sleeps until the deadline; a signal does not cut the sleep short.
void SleepUntil(const timespec &deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// The version subkey of a key ("key\<CurrentVersion>"), "" when there is none.
std::string VersionKey(const char *key) {
    if (key == nullptr)
        return "";
    char version[kRegistryBuffer];
    if (!plex::platform::RegistryGetString(key, "CurrentVersion", version, sizeof version))
        return "";
    std::string path = std::string(key) + "\\" + version;
    return path.size() < kRegistryBuffer ? path : "";
}

// One piece of list-box output: a complete line or the start of one. Runs under the
// process mutex, inside output: a piece the heap has no room for is dropped (error 30).
void WritePiece(const char *piece, size_t length) try {
    using namespace plex::platform;
    if (redir_file != nullptr)
        std::fwrite(piece, 1, length, redir_file);
    if (list_box == nullptr)
        return;
    ListBoxSetRedraw(list_box, false);
    std::string line;
    if (!last_line_complete) {
        int last = ListBoxCount(list_box) - 1;
        if (last >= 0 && ListBoxGetText(list_box, last, &line))
            ListBoxDelete(list_box, last);
    }
    line.append(piece, length);
    if (ListBoxCount(list_box) > 0 && ListBoxCount(list_box) >= list_box_max)
        ListBoxDelete(list_box, 0);
    last_line_complete = !line.empty() && line.back() == '\n';
    if (last_line_complete)
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
    int index = ListBoxAdd(list_box, line);
    ListBoxSetTop(list_box, index);
    ListBoxSetRedraw(list_box, true);
    ListBoxRepaint(list_box);
} catch (const std::bad_alloc &) {
    plex::platform::ListBoxSetRedraw(list_box, true);
    XutErrNumSet(X_ERR_NO_MEMORY);
}

// Takes entries [at, at + count) out of the vector.
void TakeOut(X_INT4 *argc, X_STR *argv, X_INT4 at, X_INT4 count) {
    for (X_INT4 i = at; i + count < *argc; i++)
        argv[i] = argv[i + count];
    *argc -= count;
    argv[*argc] = nullptr;
}
} // namespace

namespace plex::ut {
void SetSleepHookForTest(SleepHook hook) noexcept {
    sleep_hook.store(hook);
}
} // namespace plex::ut

// Linux has no sockets layer to start: only the flag and the clean-up's registration
// remain, so that the end of the process and the fatal path behave as they always have.
void XutWinStartWinsock(void) {
    plex::ut::ProcessLock lock;
    if (!winsock_started.load()) {
        XutAtExit(XutWinEndWinsock);
        winsock_started.store(true);
    }
}

void XutWinEndWinsock(void) {
    winsock_started.store(false);
}

X_INT4 XutWinCloseSocket(X_INT4 socket) {
    // A port or window that waits on the descriptor lets it go before its number can be
    // given out again.
    plex::platform::FdForget(socket);
    // One close only: Linux frees the descriptor even when close reports an error, so a
    // retry could close a descriptor another thread has just been given.
    if (close(socket) == 0)
        return 0;
    XutErrNumSetSocket(plex::platform::SocketErrorFromErrno(errno));
    return -1;
}

X_UINT4 XutWinNetof(X_UINT4 address) {
    X_UINT4 a = ntohl(address);
    if ((a & 0x80000000u) == 0)
        return a >> 24;
    if ((a & 0xC0000000u) == 0x80000000u)
        return a >> 16;
    return a >> 8;
}

X_UINT4 XutWinLnaof(X_UINT4 address) {
    X_UINT4 a = ntohl(address);
    if ((a & 0x80000000u) == 0)
        return a & 0x00FFFFFFu;
    if ((a & 0xC0000000u) == 0x80000000u)
        return a & 0x0000FFFFu;
    return a & 0x000000FFu;
}

X_UINT4 XutWinMakeaddr(X_UINT4 network, X_UINT4 host) {
    X_UINT4 a;
    if (network < 128u)
        a = (network << 24) | (host & 0x00FFFFFFu);
    else if (network < 65536u)
        a = (network << 16) | (host & 0x0000FFFFu);
    else if (network < 16777216u)
        a = (network << 8) | (host & 0x000000FFu);
    else
        a = network | host;
    return htonl(a);
}

void XutWinSleep(X_REAL8 seconds) {
    if (plex::ut::SleepHook hook = sleep_hook.load()) {
        hook(seconds);
        return;
    }
    if (!(seconds > 0.0))
        return;
    // Whole milliseconds, truncated.
    double whole_ms =
        static_cast<double>(static_cast<long long>(seconds < 1e11 ? seconds * 1000.0 : 1e14));
    SleepUntil(MonotonicAfter(whole_ms / 1000.0));
}

void XutWinSafeSleep(X_REAL8 seconds) {
    // The deadline is counted from the call on the monotonic clock: the wall time may be
    // a frozen test time.
    if (!(seconds > 0.0))
        return;
    timespec deadline = MonotonicAfter(seconds);
    XutWinSleep(seconds);
    SleepUntil(deadline);
}

X_INT4 XutWinVersionInfo(X_INT4 *major, X_INT4 *minor) {
    int ma = 0, mi = 0;
    utsname name{};
    if (uname(&name) == 0)
        std::sscanf(name.release, "%d.%d", &ma, &mi);
    if (major != nullptr)
        *major = ma;
    if (minor != nullptr)
        *minor = mi;
    return 2;
}

X_SIZE XutWinGetCurrentSbrk(void) {
    return XutGetCurrentSbrk();
}

X_BOOL XutProcInfo(X_INT4 kind, X_REAL8 *percent) {
    if (kind != 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    if (percent == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    double clock_ms = MonotonicMs();
    static long processors = sysconf(_SC_NPROCESSORS_ONLN);
    double result = 0.0;
    {
        plex::ut::ProcessLock lock;
        if (cpu_use.first) {
            cpu_use.first = false;
        } else {
            double elapsed = clock_ms - cpu_use.clock_ms;
            // No time elapsed: nothing was used in it.
            if (elapsed > 0.0)
                result = (cpu_ms - cpu_use.cpu_ms) * 100.0 / elapsed /
                         static_cast<double>(processors > 0 ? processors : 1);
            if (result > 100.0)
                result = 100.0;
            if (result < 0.0)
                result = 0.0;
        }
        cpu_use.cpu_ms = cpu_ms;
        cpu_use.clock_ms = clock_ms;
    }
    *percent = result;
    return TRUE;
}

X_STR XutWinGetenv(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    return std::getenv(name);
}

X_STR XutWinGetenvEx(X_CONST_STR name, X_CONST_STR key_path) try {
    if (name == nullptr || key_path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    std::string key = VersionKey(key_path);
    if (key.empty())
        return nullptr;
    key += "\\Environment";
    if (key.size() >= kRegistryBuffer)
        return nullptr;
    // The name and "=" count against the value's buffer.
    size_t prefix = std::strlen(name) + 1;
    if (prefix >= kRegistryBuffer)
        return nullptr;
    char value[kRegistryBuffer];
    if (!plex::platform::RegistryGetString(key.c_str(), name, value, sizeof value - prefix))
        return nullptr;
    std::string assignment = std::string(name) + "=" + value;
    if (!XutPutenv(assignment.c_str()))
        return nullptr;
    return std::getenv(name);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_STR>(nullptr);
}

X_BOOL XutWinGetDaemonCmd(X_CONST_STR value_name, X_CONST_STR default_cmd,
                          XutSafeString *command) try {
    if (command == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    char value[kRegistryBuffer];
    std::string key = VersionKey(XutGetProductKey());
    bool found = !key.empty() && value_name != nullptr &&
                 plex::platform::RegistryGetString(key.c_str(), value_name, value, sizeof value);
    if (!XutSafeStringAppend(command,
                             found ? value : (default_cmd != nullptr ? default_cmd : "")) ||
        !XutSafeStringAppend(command, " "))
        return FALSE;
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XutWinSetOutputListBox(X_PTR window, X_INT4 max_lines) {
    {
        plex::ut::ProcessLock lock;
        list_box = static_cast<plex::platform::ListBox *>(window);
        list_box_max = max_lines;
        last_line_complete = true;
    }
    return XutSetOutputFunc(XutWinOut);
}

int XutWinOut(X_CONST_STR format, va_list args) {
    if (format == nullptr)
        return 0;
    plex::ut::ProcessLock lock;
    if (line_buffer == nullptr)
        line_buffer =
            static_cast<char *>(XutMallocCheck(kLineBufferSize, "utWinOutBuf", __FILE__, __LINE__));
    int written = 0;
    if (line_buffer != nullptr) {
        // Longer text is cut at the buffer's end.
        int n = std::vsnprintf(line_buffer, kLineBufferSize, format, args);
        size_t length = n < 0 ? 0 : std::strlen(line_buffer);
        written = static_cast<int>(length);
        size_t start = 0;
        while (start < length) {
            const char *nl =
                static_cast<const char *>(std::memchr(line_buffer + start, '\n', length - start));
            size_t end = nl != nullptr ? static_cast<size_t>(nl - line_buffer) + 1 : length;
            WritePiece(line_buffer + start, end - start);
            start = end;
        }
        if (redir_file != nullptr)
            std::fflush(redir_file);
    }
    return written;
}

int XutWinOutRedirect(X_CONST_STR format, va_list args) {
    if (format == nullptr)
        return 0;
    va_list copy;
    va_copy(copy, args);
    int n = std::vprintf(format, args);
    {
        plex::ut::ProcessLock lock;
        if (redir_file != nullptr) {
            std::vfprintf(redir_file, format, copy);
            std::fflush(redir_file);
        }
    }
    va_end(copy);
    return n;
}

X_BOOL XutWinRedirect(X_INT4 *argc, X_STR *argv) try {
    XutWinCloseRedirFile();
    if (argc == nullptr || argv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_INT4 at = 1;
    while (at < *argc && (argv[at] == nullptr || argv[at][0] != '>'))
        at++;
    if (at >= *argc)
        return TRUE;
    const char *arg = argv[at];
    bool append = arg[1] == '>';
    const char *joined = arg + (append ? 2 : 1);
    std::string name;
    if (*joined == '\0') {
        if (at + 1 >= *argc || argv[at + 1] == nullptr) {
            XutOutCat(2, plex::ut::msg::kRedirNoName);
            return TRUE;
        }
        name = argv[at + 1];
        TakeOut(argc, argv, at, 2);
    } else {
        name = joined;
        TakeOut(argc, argv, at, 1);
    }
    // A longer name is refused, never cut: the cut name would be another file.
    std::FILE *file = nullptr;
    if (name.size() <= kMaxRedirName) {
        plex::ut::ProcessLock lock;
        file = std::fopen(name.c_str(), append ? "ae" : "we");
        redir_file = file;
    }
    if (file == nullptr) {
        XutOutCat(2, plex::ut::msg::kRedirOpenFailed, name.c_str());
        return TRUE;
    }
    XutAtExit(XutWinCloseRedirFile);
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

void XutWinCloseRedirFile(void) {
    plex::ut::ProcessLock lock;
    if (redir_file != nullptr) {
        std::fclose(redir_file);
        redir_file = nullptr;
    }
}

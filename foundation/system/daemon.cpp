// The daemon frame: switches, banner, stop requests, SIGINT and access violations.
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/daemon.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/socket.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>
#include <plexcore/ut/time.h>
#include <plexcore/ut/win.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/core/catalog_msgs.h"
#include "foundation/sync/sync.h"
#include "foundation/system/daemon.h"
#include "platform/signals.h"

namespace {

namespace msg = plex::ut::msg;

// In milliseconds; both the hint sent with a stop request and the fallback of WaitHintFor.
constexpr X_INT4 kStopPendingHint = 15000;
constexpr const char *kSiblingKey = "Software\\Ombrix Software Inc.\\Orsivel";

using Action = X_BOOL (*)(X_CONST_STR, X_CONST_STR);

// A shallow copy of the caller's record: argc is separate, but argv is the caller's own array, so
// removing switches here changes it for both.
XutDaemonRecord saved_record{};
std::atomic<bool> service_flag{false};
std::atomic<bool> stop_flag{false};
std::atomic<bool> running_reported{false};
// Stays set once a fault has been reported as stopped.
std::atomic<bool> fault_reported{false};
// Both strings are heap copies owned here. The getters return these pointers, which go stale when
// Replace frees them.
X_STR user_name = nullptr;
X_STR password = nullptr;
X_INT4 start_type = 3;
char exception_text[256];

bool Is(const char *arg, const char *name) {
    return arg != nullptr && strcasecmp(arg, name) == 0;
}

// Takes n arguments out of the vector at index at; later ones move down.
void TakeOut(X_INT4 *argc, X_STR *argv, X_INT4 at, X_INT4 n) {
    // The bound also moves the null entry that closes the vector. With argc 4, at 1 and n 2,
    // argv[3] goes to argv[1], the null argv[4] goes to argv[2], and argc becomes 2.
    for (X_INT4 i = at; i + n <= *argc; i++)
        argv[i] = argv[i + n];
    *argc -= n;
}

X_STR Copy(const char *text) {
    std::size_t len = std::strlen(text);
    auto *copy = static_cast<X_STR>(XutMalloc(len + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, len + 1);
    return copy;
}

// Takes ownership of value, which must not be the pointer already in the slot.
void Replace(X_STR *slot, X_STR value) {
    XutFree(*slot);
    *slot = value;
}

// The first line of a password file that only the user can read and write; NULL with a
// warning otherwise.
X_STR ReadPasswordFile(const char *path) {
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link. The checks below use
    // fstat on the open descriptor, so they apply to the very file that is read.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    // The mask covers all group and other bits: mode 0600 gives 0 and passes, while 0640 leaves
    // 040 and is refused.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        if (fd >= 0)
            close(fd);
        XutWarning("The password file %s must be a file of the user's own that no one else "
                   "may read or write.\n",
                   path);
        return nullptr;
    }
    char line[1024];
    std::size_t len = 0;
    char c;
    // Stops at a line end, at the end of the file or after 1023 characters. An empty file
    // therefore gives an empty password, not null.
    while (len + 1 < sizeof line && read(fd, &c, 1) == 1 && c != '\n' && c != '\r')
        line[len++] = c;
    line[len] = '\0';
    close(fd);
    X_STR copy = Copy(line);
    // A plain memset of a buffer that is not read again may be optimised away; explicit_bzero is
    // not.
    explicit_bzero(line, sizeof line);
    return copy;
}

// What XutDaemonInit acts on after parsing. The user name, password, start type and service flag
// go into the file's variables instead.
struct Switches {
    bool no_banner = false;
    bool verbose = false;
    bool version = false;
    bool install = false;
    bool bad_file = false;
    Action action = nullptr;
};

// Reads the switches from the second argument on, removing those marked so.
Switches ParseSwitches(X_INT4 *argc, X_STR *argv) {
    Switches found;
    X_INT4 i = 1;
    // The index moves on only past arguments that stay; after TakeOut the next argument already
    // sits at i.
    while (i < *argc) {
        X_STR arg = argv[i];
        bool has_value = i + 1 < *argc;
        if (Is(arg, "-no_banner")) {
            found.no_banner = true;
            TakeOut(argc, argv, i, 1);
        } else if (Is(arg, "-verbose")) {
            found.verbose = true;
            i++;
        } else if (Is(arg, "-version")) {
            // Parsing ends here, but switches before this one have already taken effect.
            found.version = true;
            return found;
        } else if (Is(arg, "-username")) {
            // As the last argument the switch has no value; it is removed alone and the stored
            // name stays as it was.
            if (has_value)
                Replace(&user_name, Copy(argv[i + 1]));
            TakeOut(argc, argv, i, has_value ? 2 : 1);
        } else if (Is(arg, "-password")) {
            if (has_value) {
                // The copy must come before the masking, which overwrites the same characters in
                // place.
                Replace(&password, Copy(argv[i + 1]));
                // Hidden from the process's command line from now on.
                for (X_STR p = argv[i + 1]; *p != '\0'; p++)
                    *p = '*';
            }
            TakeOut(argc, argv, i, has_value ? 2 : 1);
        } else if (Is(arg, "-password_file")) {
            if (has_value) {
                // A refused file keeps any earlier password and lets parsing go on; XutDaemonInit
                // then returns FALSE because of bad_file.
                X_STR read = ReadPasswordFile(argv[i + 1]);
                if (read == nullptr)
                    found.bad_file = true;
                else
                    Replace(&password, read);
            }
            TakeOut(argc, argv, i, has_value ? 2 : 1);
        } else if (Is(arg, "-service")) {
            // Of -service, -install and -uninstall, the last one given decides the action.
            found.action = XutWinScmStartup;
            service_flag.store(true);
            i++;
        } else if (Is(arg, "-install")) {
            found.action = XutWinScmInstall;
            found.install = true;
            // Taken out so that the argument check in XutDaemonInit sees only what came with
            // -install.
            TakeOut(argc, argv, i, 1);
        } else if (Is(arg, "-uninstall")) {
            found.action = XutWinScmUninstall;
            i++;
        } else if (Is(arg, "-demandstart")) {
            start_type = 3;
            i++;
        } else if (Is(arg, "-autostart")) {
            start_type = 2;
            i++;
        } else {
            i++;
        }
    }
    return found;
}

// Runs as a thread because a stop request takes a lock and prints, which a signal handler must not
// do. The loop never ends.
X_UINT4 SigintWatcher(X_PTR) {
    for (;;) {
        plex::platform::SigintDaemonWait();
        XutDaemonHandleSigint();
    }
    return 0;
}

// The daemon's meaning of SIGINT, and the thread that does its work.
void InstallSigint() {
    static std::atomic<bool> installed{false};
    // Only the first call installs anything. The flag stays set after a failure, so a later call
    // does not try again.
    if (installed.exchange(true))
        return;
    int error = 0;
    if (!plex::platform::SigintDaemonArm(&error)) {
        XutErrNumSetC(error);
        XutPerror("signal");
        return;
    }
    XutThread watcher = XutThreadCreate(SigintWatcher, nullptr, 0);
    // Nobody waits for the watcher, so it is detached.
    if (watcher != nullptr)
        XutThreadDetach(watcher);
}

} // namespace

namespace plex::ut::daemon {

const XutDaemonRecord &SavedRecord() {
    return saved_record;
}
X_INT4 StartType() {
    return start_type;
}
bool FaultReported() {
    return fault_reported.load();
}

// "200" gives 20000, "150" and "12x" both give 15000.
X_INT4 WaitHintFor(const char *value) {
    if (value == nullptr || *value == '\0')
        return kStopPendingHint;
    long long tenths = 0;
    for (const char *p = value; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return kStopPendingHint;
        // Later digits are still checked for validity but no longer added, so tenths stays far
        // below the limit of long long.
        if (tenths <= INT_MAX) // beyond it the product saturates anyway
            tenths = tenths * 10 + (*p - '0');
    }
    if (tenths <= 150)
        return kStopPendingHint;
    long long ms = tenths * 100;
    // 21474836 tenths give 2147483600, which fits; 21474837 would give 2147483700 and is cut to
    // INT_MAX.
    return ms > INT_MAX ? INT_MAX : static_cast<X_INT4>(ms);
}

} // namespace plex::ut::daemon

// Parses the switches, then either returns the result of the chosen service action or runs the
// daemon and returns TRUE once it has ended. FALSE also stands for a null argument, -version, a
// refused password file or a stray install argument, and in those cases the daemon never ran.
X_BOOL XutDaemonInit(X_CONST_STR service_name, X_CONST_STR display_name, XutDaemonRecord *record,
                     X_CONST_STR version) {
    if (service_name == nullptr || display_name == nullptr || record == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutRaiseFdLimit();
    if (version == nullptr)
        version = XutGetVersionName();
    saved_record = *record;
    Switches found = ParseSwitches(&saved_record.argc, saved_record.argv);
    // The caller gets the reduced count, matching the array it shares with the saved record.
    record->argc = saved_record.argc;
    if (found.version) {
        XutDaemonInitBanner(display_name, TRUE, version);
        return FALSE;
    }
    if (found.verbose) {
        if (XutOption option = XutOptionLookup("verbose"))
            XutOptionSetBool(option, TRUE);
    }
    if (found.bad_file)
        return FALSE;
    if (found.action == XutWinScmStartup) {
        // Only unset variables are looked up, so values already in the environment win.
        if (std::getenv("ZBHOME") == nullptr && XutGetProductKey() != nullptr)
            XutWinGetenvEx("ZBHOME", XutGetProductKey());
        if (std::getenv("ORSHOME") == nullptr)
            XutWinGetenvEx("ORSHOME", kSiblingKey);
    }
    if (!found.no_banner)
        XutDaemonInitBanner(display_name, FALSE, version);
    // The login switches and -install are gone from the vector by now, so anything left besides
    // the two start types stops the installation. With -verbose this check is skipped.
    if (found.install && !found.verbose) {
        for (X_INT4 i = 1; i < saved_record.argc; i++) {
            if (!Is(saved_record.argv[i], "-demandstart") &&
                !Is(saved_record.argv[i], "-autostart")) {
                XutOutCat(3, msg::kDaemonInstallArgument, saved_record.argv[i]);
                return FALSE;
            }
        }
    }
    // Comes before the action and the daemon's main, so that SIGINT asks for a stop while either
    // runs.
    InstallSigint();
    if (found.action != nullptr)
        return found.action(service_name, display_name);
    XutDaemonMain(saved_record.argc, saved_record.argv);
    return TRUE;
}

// Runs the record's init, main and finish under fault catching. A caught fault jumps back to
// sigsetjmp, which then returns nonzero, and the lower half reports it.
X_INT4 XutDaemonMain(X_INT4 argc, X_STR *argv) {
    // Nothing with a destructor lives between the jump point and the jump.
    static sigjmp_buf jump;
    // Static, because automatic variables changed after sigsetjmp have no dependable value after
    // the jump.
    static plex::platform::FaultReport report;
    static X_INT4 result;
    bool pass_on = std::getenv("DEBUG_WIN32_EXCEPTIONS") != nullptr;
    bool catching = plex::platform::FaultCatchBegin(&jump, &report, pass_on);
    // The 1 saves the signal mask too, so a jump out of a signal handler does not leave that
    // signal blocked.
    if (sigsetjmp(jump, 1) == 0) {
        if (saved_record.init != nullptr)
            saved_record.init(argc, argv);
        result = saved_record.main != nullptr ? saved_record.main() : 0;
        // When there is a finish function, its result replaces the one from main.
        if (saved_record.finish != nullptr)
            result = saved_record.finish();
        if (catching)
            plex::platform::FaultCatchEnd();
        return result;
    }
    // Catching ends first, so that another fault while reporting is not sent back to the jump
    // point.
    plex::platform::FaultCatchEnd();
    std::snprintf(exception_text, sizeof exception_text,
                  "Win32 exception code %x pc %016lx (invalid %s at address %016lx)",
                  static_cast<unsigned>(report.code), static_cast<unsigned long>(report.pc),
                  report.write ? "write" : "read", static_cast<unsigned long>(report.address));
    if (service_flag.load()) {
        // Set before the status report, so that FaultReported is already true when the service is
        // reported as stopped.
        fault_reported.store(true);
        XutWinScmStatusReport(1, 2, 0);
    }
    XutFatalError("%s", exception_text);
    return -1;
}

void XutDaemonInitBanner(X_CONST_STR name, X_INT4 short_banner, X_CONST_STR version) {
    XutOut("%s %s\n", name != nullptr ? name : "", version != nullptr ? version : "");
    if (short_banner)
        return;
    XutOut("%s", XutGetCopyrightNotice());
    XutSafeString notice{};
    if (XutGetSupportNotice(&notice) && notice.text != nullptr)
        XutOut("%s", notice.text);
    XutSafeStringDestroy(notice);
}

X_BOOL XutDaemonStopCheck(void) {
    // The first check by the daemon counts as the sign that it is up: that call alone reports
    // state 4, running.
    if (!running_reported.exchange(true))
        XutWinScmStatusReport(4, 0, 0);
    return stop_flag.load() ? TRUE : FALSE;
}

// TRUE only for the request that first sets the flag, FALSE for later ones. The flag is never
// cleared here, and each call reports stop pending.
X_BOOL XutDaemonStopRequest(void) {
    XutWinScmStatusReport(3, 0, kStopPendingHint);
    plex::ut::ProcessLock lock;
    return stop_flag.exchange(true) ? FALSE : TRUE;
}

void XutDaemonHandleSigint(void) {
    X_CONST_STR type = XutGetProcessType();
    XutVerbose("%s interrupted by SIGINT signal (CONTROL-C).\n", type != nullptr ? type : "");
    XutDaemonStopRequest();
}

void XutDaemonHandleSigxfsz(void) {
    XutVerbose("%s interrupted by SIGXFSZ signal (File Size Limit Exceeded).\n",
               XutGetProcessType());
    XutDaemonStopRequest();
}

X_BOOL XutDaemonIsService(void) {
    return service_flag.load() ? TRUE : FALSE;
}

X_CONST_STR XutDaemonGetUsername(void) {
    return user_name;
}

X_CONST_STR XutDaemonGetPassword(void) {
    // Null means that no user name was given; an empty string means a name without a password.
    if (user_name == nullptr)
        return nullptr;
    return password != nullptr ? password : "";
}

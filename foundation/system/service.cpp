// The service side of the daemon frame: install, uninstall, the service run and its
// status reports, over the service control manager stand-in.
#include <plexcore/ut/daemon.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/win.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/core/catalog_msgs.h"
#include "foundation/sync/sync.h"
#include "foundation/system/daemon.h"
#include "platform/lasterror.h"
#include "platform/service.h"

namespace {

namespace msg = plex::ut::msg;
namespace pf = plex::platform;

// Under the process mutex: the service main and the control handler run on two threads.
bool handler_registered = false;
// The last status reported. XutWinScmControl reads its state back to repeat it, so it is read and
// written only while the process lock is held.
pf::ServiceStatus status;
X_INT4 check_point = 1;

// This program's path, read whole whatever its length.
std::string ModulePath() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return "";
        // readlink cuts a long path silently and adds no terminator, so only a count below the
        // buffer size proves the path whole. A 256-byte path fills the first buffer, is read again
        // into 512 bytes, and is then cut to 256.
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// One shell word: single-quoted, each ' written as '\''.
std::string ShellWord(const std::string &text) {
    std::string word = "'";
    for (char c : text) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    return word + "'";
}

} // namespace

X_BOOL XutWinScmStartup(X_CONST_STR service_name, X_CONST_STR /*display_name*/) {
    if (service_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    std::int32_t err = pf::ServiceDispatch(service_name, [](int argc, char **argv) {
        XutWinScmMain(static_cast<X_INT4>(argc), argv);
    });
    if (err != 0) {
        XutErrNumSetOs(err);
        return FALSE;
    }
    return TRUE;
}

// Registers the control handler first, because XutWinScmStatusReport drops reports until
// handler_registered is set. The daemon's main then runs on this thread, and its return leads to
// the last report.
void XutWinScmMain(X_INT4 argc, X_STR *argv) {
    X_CONST_STR type = XutGetProcessType();
    bool registered = pf::ServiceRegisterHandler(
        type != nullptr ? type : "", [](std::uint32_t control) { XutWinScmControl(control); });
    {
        plex::ut::ProcessLock lock;
        handler_registered = registered;
    }
    XutWinScmStatusReport(2, 0, plex::ut::daemon::WaitHintFor(std::getenv("VT_WAITHINT_TIME")));
    // The saved command line, then the start parameters after the service name.
    const XutDaemonRecord &record = plex::ut::daemon::SavedRecord();
    // Holds borrowed pointers, not copies of the strings. A saved "prog -a" started with "name -b"
    // gives "prog -a -b".
    std::vector<X_STR> args;
    try {
        for (X_INT4 i = 0; i < record.argc; i++)
            args.push_back(record.argv[i]);
        for (X_INT4 i = 1; i < argc; i++)
            args.push_back(argv[i]);
        args.push_back(nullptr);
    } catch (...) {
        XutWinScmStatusReport(1, X_ERR_NO_MEMORY, 0);
        return;
    }
    // The closing null ends the array but is not counted, hence the size less one.
    XutDaemonMain(static_cast<X_INT4>(args.size() - 1), args.data());
    // A fault that was already reported keeps its own exit code; a report here would replace it
    // with 0.
    if (!plex::ut::daemon::FaultReported())
        XutWinScmStatusReport(1, 0, 0);
}

void XutWinScmControl(X_UINT4 control) {
    // A stop is only requested here, with no status report. Any other control is answered by
    // repeating the current state.
    if (control == pf::kServiceControlStop) {
        XutDaemonStopRequest();
        return;
    }
    X_INT4 state;
    {
        // The inner block releases the lock before XutWinScmStatusReport takes it for itself.
        plex::ut::ProcessLock lock;
        state = status.state;
    }
    XutWinScmStatusReport(state, 0, 0);
}

void XutWinScmStatusReport(X_INT4 state, X_INT4 exit_code, X_INT4 wait_hint) {
    plex::ut::ProcessLock lock;
    if (!handler_registered)
        return;
    status.state = state;
    status.win32_exit_code = exit_code;
    status.service_exit_code = 0;
    status.wait_hint = wait_hint;
    // No control is accepted while the start is pending; in every other state a stop is.
    status.controls_accepted = state == pf::kServiceStartPending ? 0 : pf::kServiceAcceptStop;
    // Only pending states use up a check point, and the counter is not reset. Pending, pending,
    // running, pending reports 1, 2, 0, 3.
    status.check_point =
        state == pf::kServiceRunning || state == pf::kServiceStopped ? 0 : check_point++;
    // Sent with the lock still held, so reports from the two threads go out in the order of their
    // check points.
    pf::ServiceSetStatus(status);
}

X_BOOL XutWinScmInstall(X_CONST_STR service_name, X_CONST_STR display_name) {
    if (service_name == nullptr || display_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    try {
        // The path is quoted because it may hold blanks; the option stays outside the quotes to
        // remain a word of its own.
        std::string command = ShellWord(ModulePath()) + " -service";
        if (pf::ScmOpen() != 0) {
            XutOutCat(3, msg::kScmNotOpened);
            return FALSE;
        }
        std::int32_t err = pf::ServiceCreate(service_name, display_name, command.c_str(),
                                             plex::ut::daemon::StartType());
        if (err == 0) {
            XutOutCat(3, msg::kServiceInstalled, service_name);
            return TRUE;
        }
        XutOutCat(1, err == pf::kOsServiceExists ? msg::kServiceExists : msg::kServiceNotCreated,
                  service_name);
        XutErrNumSetOs(err);
        return FALSE;
    } catch (...) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
}

X_BOOL XutWinScmUninstall(X_CONST_STR service_name, X_CONST_STR /*display_name*/) {
    if (service_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (pf::ScmOpen() != 0) {
        XutOutCat(1, msg::kScmNotOpened);
        return FALSE;
    }
    std::int32_t err = pf::ServiceOpen(service_name);
    if (err != 0) {
        XutOutCat(1, err == pf::kOsNoSuchService ? msg::kServiceMissing : msg::kServiceNotOpened,
                  service_name);
        XutErrNumSetOs(err);
        return FALSE;
    }
    // When the stop is refused, the wait is skipped and the removal goes ahead.
    if (pf::ServiceControlStop(service_name) == 0) {
        XutOutCat(3, msg::kServiceStopping, service_name);
        // Wait while it is stop pending, until its check point has stood still for the
        // wait hint of its last report.
        using Clock = std::chrono::steady_clock;
        // The loop ends on any state but stop pending, so a pause first gives the service time to
        // enter it.
        XutWinSleep(1.0);
        pf::ServiceStatus now;
        // Differs from a first check point of 0 or more, so the first query starts the clock
        // afresh.
        std::int32_t last_point = -1;
        Clock::time_point moved = Clock::now();
        while (pf::ServiceQuery(service_name, &now) == 0 && now.state == pf::kServiceStopPending) {
            if (now.check_point != last_point) {
                last_point = now.check_point;
                moved = Clock::now();
            } else if (Clock::now() - moved >= std::chrono::milliseconds(now.wait_hint)) {
                // With a hint of 3000, a check point unchanged for three seconds ends the wait; a
                // hint of 0 ends it at the first repeat.
                break;
            }
            XutWinSleep(1.0);
        }
        // A service that can no longer be queried counts as stopped.
        bool stopped =
            pf::ServiceQuery(service_name, &now) != 0 || now.state == pf::kServiceStopped;
        XutOutCat(3, stopped ? msg::kServiceStopped : msg::kServiceNotStopped, service_name);
    }
    // Tried even when the service did not stop in time; this result alone decides what is
    // returned.
    err = pf::ServiceDelete(service_name);
    if (err != 0) {
        XutOutCat(1, msg::kServiceNotRemoved, service_name);
        XutErrNumSetOs(err);
        return FALSE;
    }
    XutOutCat(3, msg::kServiceRemoved, service_name);
    return TRUE;
}

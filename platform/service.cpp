// Service records in the registry stand-in, and the foreground run.
#include "platform/service.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>
#include <utility>

#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/signals.h"

namespace plex::platform {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

constexpr const char *kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
// Sent through the control pipe by RunMain to end the dispatch loop, so it cannot double as a
// control code.
constexpr std::uint32_t kMainReturned = 0xffffffffu;
constexpr int kStopWaitMs = 30000;

std::string KeyOf(const char *name) {
    return std::string(kServicesKey) + "\\" + name;
}

// The pointer leads into values and is good only until that list is changed or reloaded.
const std::string *Find(const Values &values, const char *name) {
    for (const auto &[key, value] : values)
        if (strcasecmp(key.c_str(), name) == 0)
            return &value;
    return nullptr;
}

// A missing entry and text that is no number both read as 0.
std::int32_t IntOf(const Values &values, const char *name) {
    const std::string *value = Find(values, name);
    return value != nullptr ? static_cast<std::int32_t>(std::strtol(value->c_str(), nullptr, 10))
                            : 0;
}

// Replaces the value under a name that differs only in case, keeping the recorded spelling, so no
// second entry for the same name arises.
void Put(Values *values, const char *name, const std::string &value) {
    for (auto &[key, old] : *values)
        if (strcasecmp(key.c_str(), name) == 0) {
            old = value;
            return;
        }
    values->emplace_back(name, value);
}

bool ProcessExists(pid_t pid) {
    // Signal 0 only tests for the process, and EPERM means it exists under another user. The pid
    // must be positive because kill treats 0 and negative numbers as process groups.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// The recorded state, stopped when its process has gone.
std::int32_t StateOf(const Values &values) {
    std::int32_t state = IntOf(values, "State");
    if (state != kServiceStopped && !ProcessExists(static_cast<pid_t>(IntOf(values, "ProcessId"))))
        return kServiceStopped;
    // State 0 with a live process is a run that has not reported yet: ServiceDispatch records the
    // pid before the service sets its first status.
    return state == 0 ? kServiceStopped : state;
}

void SleepMs(long ms) {
    // 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the rest back into pause, so an
    // interrupted sleep goes on instead of starting over.
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// The foreground run of this process.
struct Run {
    // Guards the fields below, which the dispatching thread, the service's main and its handler
    // may touch at the same time.
    std::mutex lock;
    std::string name; // the running service, "" outside a run
    ServiceHandlerFunc handler = nullptr;
    std::vector<std::string> extra_params;
    // Grows over the life of the process; a new run does not clear it.
    std::vector<ServiceStatus> reports;
};

Run &TheRun() {
    // Never destroyed, so threads still running during exit do not meet a dead object.
    static Run *run = new Run; // lives as long as the process
    return *run;
}

std::atomic<int> control_pipe{-1}; // write end while a run delivers controls

void SendControl(std::uint32_t control) noexcept {
    int fd = control_pipe.load();
    // Outside a run the control is dropped.
    if (fd < 0)
        return;
    // Restored below, so a caller interrupted in the middle of its own work finds its errno
    // unchanged.
    int saved = errno;
    ssize_t ignored = write(fd, &control, sizeof control); // one word: written whole
    (void)ignored;
    errno = saved;
}

struct MainCall {
    ServiceMainFunc main;
    std::vector<std::string> params;
};

// Runs the service's main on its own thread. argv points into call->params, so the call must
// outlive the thread. With the name "svc" and one extra parameter "a", main gets a count of 2 and
// "svc", "a", NULL.
void *RunMain(void *value) {
    auto *call = static_cast<MainCall *>(value);
    std::vector<char *> argv;
    for (std::string &param : call->params)
        argv.push_back(param.data());
    argv.push_back(nullptr);
    call->main(static_cast<int>(call->params.size()), argv.data());
    SendControl(kMainReturned);
    return nullptr;
}

} // namespace

std::int32_t ScmOpen() noexcept {
    try {
        Values values;
        // Reading comes first, so an existing key is left alone; otherwise an empty values file is
        // written, which is enough for the key to count as present.
        if (RegistryGetValues(kServicesKey, &values) || RegistrySetValues(kServicesKey, {}))
            return 0;
    } catch (...) {
    }
    return kOsAccessDenied;
}

std::int32_t ServiceCreate(const char *name, const char *display_name, const char *image_path,
                           std::int32_t start_type) noexcept {
    try {
        Values values;
        if (RegistryGetValues(KeyOf(name).c_str(), &values))
            return kOsServiceExists;
        // No state or pid is recorded here: both read as 0, and StateOf makes that stopped.
        values = {{"DisplayName", display_name},
                  {"ImagePath", image_path},
                  {"Type", std::to_string(kServiceOwnProcess)},
                  {"Start", std::to_string(start_type)},
                  {"ErrorControl", "1"},
                  {"ObjectName", "LocalSystem"}};
        // A line end in one of the strings also ends up as access denied, since the registry
        // refuses such values.
        return RegistrySetValues(KeyOf(name).c_str(), values) ? 0 : kOsAccessDenied;
    } catch (...) {
        return kOsAccessDenied;
    }
}

std::int32_t ServiceOpen(const char *name) noexcept {
    try {
        Values values;
        return RegistryGetValues(KeyOf(name).c_str(), &values) ? 0 : kOsNoSuchService;
    } catch (...) {
        return kOsNoSuchService;
    }
}

std::int32_t ServiceControlStop(const char *name) noexcept {
    try {
        Values values;
        if (!RegistryGetValues(KeyOf(name).c_str(), &values))
            return kOsNoSuchService;
        // StateOf reports running only for a live process with a positive pid, so the kill below
        // cannot address a process group.
        if (StateOf(values) != kServiceRunning)
            return kOsServiceNotActive;
        kill(static_cast<pid_t>(IntOf(values, "ProcessId")), SIGTERM);
        // As the control manager waits for the handler: until the state leaves running.
        for (int waited = 0; waited < kStopWaitMs; waited += 10) {
            if (!RegistryGetValues(KeyOf(name).c_str(), &values) ||
                StateOf(values) != kServiceRunning)
                break;
            SleepMs(10);
        }
        return 0;
    } catch (...) {
        return kOsAccessDenied;
    }
}

std::int32_t ServiceQuery(const char *name, ServiceStatus *status) noexcept {
    try {
        Values values;
        if (!RegistryGetValues(KeyOf(name).c_str(), &values))
            return kOsNoSuchService;
        // Only the state is corrected for a process that has gone; the other fields are as last
        // recorded, with 0 for those missing.
        status->state = StateOf(values);
        status->controls_accepted = IntOf(values, "ControlsAccepted");
        status->check_point = IntOf(values, "CheckPoint");
        status->wait_hint = IntOf(values, "WaitHint");
        status->win32_exit_code = IntOf(values, "Win32ExitCode");
        status->service_exit_code = IntOf(values, "ServiceExitCode");
        return 0;
    } catch (...) {
        return kOsAccessDenied;
    }
}

std::int32_t ServiceDelete(const char *name) noexcept {
    try {
        int err = RegistryDeleteKey(KeyOf(name).c_str());
        // Other errors pass through as errno values, such as ENOTEMPTY for a service key with
        // subkeys.
        return err == ENOENT ? kOsNoSuchService : err;
    } catch (...) {
        return ENOMEM;
    }
}

// Blocks until the service's main returns. Main runs on a new thread, while this one reads control
// words from a pipe and calls the handler, so handlers run on the caller's thread one at a time.
// The result is 0 after a completed run, otherwise the error that kept it from starting.
std::int32_t ServiceDispatch(const char *name, ServiceMainFunc main) noexcept {
    try {
        Values values;
        if (!RegistryGetValues(KeyOf(name).c_str(), &values))
            return kOsNoSuchService;
        // Recorded before main starts, so that a state it reports is matched with this process and
        // not with the one of an earlier run.
        Put(&values, "ProcessId", std::to_string(getpid()));
        if (!RegistrySetValues(KeyOf(name).c_str(), values))
            return kOsAccessDenied;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return errno;
        auto *call = new MainCall{main, {name}};
        {
            Run &run = TheRun();
            std::lock_guard<std::mutex> guard(run.lock);
            run.name = name;
            run.handler = nullptr;
            // The name is already the first parameter; the extras follow it and are used up by
            // this run.
            call->params.insert(call->params.end(), run.extra_params.begin(),
                                run.extra_params.end());
            run.extra_params.clear();
        }
        // Must be set before the thread exists: a main that returned at once would find no pipe,
        // its closing word would be dropped, and the loop below would wait for ever.
        control_pipe.store(fds[1]);
        SigtermControlBegin(fds[1], kServiceControlStop);
        pthread_t thread;
        int rc = pthread_create(&thread, nullptr, RunMain, call);
        if (rc == 0) {
            for (;;) {
                std::uint32_t control = 0;
                ssize_t n = read(fds[0], &control, sizeof control);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n != sizeof control || control == kMainReturned)
                    break;
                // Copied under the lock but called without it, because the handler may call
                // ServiceSetStatus, which takes the same lock, and std::mutex is not recursive.
                ServiceHandlerFunc handler;
                {
                    Run &run = TheRun();
                    std::lock_guard<std::mutex> guard(run.lock);
                    handler = run.handler;
                }
                if (handler != nullptr)
                    handler(control);
            }
            // The thread still uses call and the pipe until it ends, so both are released only
            // after the join.
            pthread_join(thread, nullptr);
        }
        // The senders are detached before the descriptors close, so that a late control is not
        // written to a number that has since been reused.
        SigtermControlEnd();
        control_pipe.store(-1);
        close(fds[1]);
        close(fds[0]);
        delete call;
        Run &run = TheRun();
        std::lock_guard<std::mutex> guard(run.lock);
        // An empty name marks the end of the run: from here on, registering a handler or storing a
        // status returns false.
        run.name.clear();
        run.handler = nullptr;
        return rc;
    } catch (...) {
        return ENOMEM;
    }
}

bool ServiceRegisterHandler(const char * /*name*/, ServiceHandlerFunc handler) noexcept {
    // A service in a process of its own: the name is not looked at.
    Run &run = TheRun();
    std::lock_guard<std::mutex> guard(run.lock);
    // Works only between the start and the end of ServiceDispatch. A later handler replaces the
    // earlier one; until the first is set, controls are read and discarded.
    if (run.name.empty())
        return false;
    run.handler = handler;
    return true;
}

bool ServiceSetStatus(const ServiceStatus &status) noexcept {
    try {
        std::string name;
        {
            Run &run = TheRun();
            std::lock_guard<std::mutex> guard(run.lock);
            // Kept even when no run is active and the call then returns false.
            run.reports.push_back(status);
            name = run.name;
        }
        if (name.empty())
            return false;
        Values values;
        // The whole record is read and written back, so entries such as the image path survive the
        // update. The lock is already free here, and file access does not hold up the other
        // threads.
        if (!RegistryGetValues(KeyOf(name.c_str()).c_str(), &values))
            return false;
        Put(&values, "State", std::to_string(status.state));
        Put(&values, "ControlsAccepted", std::to_string(status.controls_accepted));
        Put(&values, "CheckPoint", std::to_string(status.check_point));
        Put(&values, "WaitHint", std::to_string(status.wait_hint));
        Put(&values, "Win32ExitCode", std::to_string(status.win32_exit_code));
        Put(&values, "ServiceExitCode", std::to_string(status.service_exit_code));
        Put(&values, "ProcessId", std::to_string(getpid()));
        return RegistrySetValues(KeyOf(name.c_str()).c_str(), values);
    } catch (...) {
        return false;
    }
}

void ServiceTestAddStartParams(const std::vector<std::string> &params) {
    Run &run = TheRun();
    std::lock_guard<std::mutex> guard(run.lock);
    // Adds to what is waiting; the next ServiceDispatch takes the list and empties it.
    run.extra_params.insert(run.extra_params.end(), params.begin(), params.end());
}

void ServiceTestDeliverControl(std::uint32_t control) noexcept {
    // Takes the same pipe as the other controls, so the handler runs on the dispatching thread and
    // not on this one.
    SendControl(control);
}

std::vector<ServiceStatus> ServiceTestReports() {
    Run &run = TheRun();
    std::lock_guard<std::mutex> guard(run.lock);
    // A copy made under the lock, so later reports do not change it.
    return run.reports;
}

} // namespace plex::platform

// The service control manager stand-in. The service database is the registry key
// "SYSTEM\CurrentControlSet\Services" with one subkey per service, holding its
// configuration and the status of its last run. Nothing starts a service from its
// record: running its command line is the foreground run (ServiceDispatch), in which
// SIGTERM is the stop control. Calls give 0 or the Windows error number the caller tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plex::platform {

enum : std::int32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceControlStop = 1,
    kServiceAcceptStop = 1,
    kServiceOwnProcess = 16,
};

struct ServiceStatus {
    std::int32_t state = kServiceStopped;
    std::int32_t controls_accepted = 0;
    std::int32_t check_point = 0;
    std::int32_t wait_hint = 0;
    std::int32_t win32_exit_code = 0;
    std::int32_t service_exit_code = 0;
};

// Opens the database, creating it when missing; kOsAccessDenied when it cannot.
std::int32_t ScmOpen() noexcept;
// Creates a service record; kOsServiceExists when there is one.
std::int32_t ServiceCreate(const char *name, const char *display_name, const char *image_path,
                           std::int32_t start_type) noexcept;
// kOsNoSuchService when the service has no record.
std::int32_t ServiceOpen(const char *name) noexcept;
// Sends the stop control: SIGTERM to the process of a running service, then waits at
// most 30 s until its recorded state leaves running. kOsServiceNotActive when it does
// not run.
std::int32_t ServiceControlStop(const char *name) noexcept;
// The recorded state; a recorded process that no longer exists counts as stopped.
std::int32_t ServiceQuery(const char *name, ServiceStatus *status) noexcept;
// Removes the record: 0, kOsNoSuchService, or the errno of the failure.
std::int32_t ServiceDelete(const char *name) noexcept;

// The foreground run: records this process's id, runs main (name and the start
// parameters) on a thread of its own and delivers controls to the registered handler in
// the calling thread until main returns. kOsNoSuchService when there is no record.
using ServiceMainFunc = void (*)(int argc, char **argv);
using ServiceHandlerFunc = void (*)(std::uint32_t control);
std::int32_t ServiceDispatch(const char *name, ServiceMainFunc main) noexcept;
// Registers the run's control handler (a service of its own process: the name is not
// looked at); false outside a run.
bool ServiceRegisterHandler(const char *name, ServiceHandlerFunc handler) noexcept;
// Writes the run's status to its record, and keeps it for ServiceTestReports.
bool ServiceSetStatus(const ServiceStatus &status) noexcept;

// Test hooks: start parameters added after the name in the next run; a control code
// delivered to the running dispatcher; every status the process has reported.
void ServiceTestAddStartParams(const std::vector<std::string> &params);
void ServiceTestDeliverControl(std::uint32_t control) noexcept;
std::vector<ServiceStatus> ServiceTestReports();

} // namespace plex::platform

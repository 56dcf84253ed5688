#include "tests/support/threadstate.h"

#include <fstream>
#include <iterator>
#include <string>
#include <sys/syscall.h>

namespace plex::test {
namespace {

std::string TaskFile(pid_t tid, const char *name) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

bool ThreadSleeping(pid_t tid) {
    std::string stat = TaskFile(tid, "stat");
    // The state follows the command name in parentheses.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

bool ThreadSleepsInRead(pid_t tid) {
    // The first word is the number of the system call the thread is blocked in.
    std::string call = TaskFile(tid, "syscall");
    return call.rfind(std::to_string(SYS_read) + " ", 0) == 0 && ThreadSleeping(tid);
}

bool ThreadSignalPending(pid_t tid, int signal_number) {
    std::string status = TaskFile(tid, "status");
    size_t at = status.find("\nSigPnd:");
    if (at == std::string::npos)
        return false;
    unsigned long long mask = std::stoull(status.substr(at + 8), nullptr, 16);
    return (mask >> (signal_number - 1) & 1) != 0;
}

} // namespace plex::test

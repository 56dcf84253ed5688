// Waiting on conditions in tests, and running a piece of a test in a child process.
#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plex::test {

// Waits (at most a minute) until the condition holds.
inline bool WaitFor(const std::function<bool()> &condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs body in a fresh child process, whose process-wide state is its own, and returns
// the text it produced ("child failed" when it did not end normally).
inline std::string RunInChild(const std::function<std::string()> &body) {
    int report[2];
    if (pipe(report) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        std::string text = body();
        const char *p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = write(report[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

} // namespace plex::test

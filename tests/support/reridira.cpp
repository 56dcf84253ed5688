/*
 * Runs a server program as a child process and talks to it in text lines over a socket pair that
 * serves as the child's standard input and output. The constructor spawns it and learns its ports
 * from the first line it prints. After that each command is one line written and one answer read,
 * with unread bytes kept in pending_ between calls. Shutting the write side tells the server to
 * end, and the child is then reaped, at the latest in the destructor, which also reports an
 * unclean exit as a test failure.
 */
#include "tests/support/reridira.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace plex::test {

Reridira::Reridira(std::vector<std::string> args, bool udp) {
    std::vector<std::string> all = {PLEXCORE66_RERIDIRA, "--control", "--host", "127.0.0.1"};
    bool has_port = false;
    for (const auto &a : args)
        has_port = has_port || a == "--port";
    if (!has_port) {
        all.push_back("--port");
        all.push_back("0");
    }
    if (udp) {
        all.push_back("--udp-port");
        all.push_back("0");
    }
    all.insert(all.end(), args.begin(), args.end());
    // One socket pair carries the control channel both ways: the server watches a socket
    // as it watches its links.
    int sv[2];
    // Close-on-exec keeps the test's end out of the child, while the copies made by dup2 on 0 and
    // 1 lose the flag and survive. If the child held sv[0] as well, it would see no end of input
    // when the test process dies.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the child's end gone, a read on the channel returns 0 once the
    // server exits, instead of waiting out the full time.
    close(sv[1]);
    channel_ = sv[0];
    if (rc != 0)
        return;
    pid_ = pid;
    // A first line "reridira listening 40001 40002" sets the tcp port to 40001 and the udp port to
    // 40002. A timeout gives an empty line, which leaves the tcp port 0 and started() false; pid_
    // stays set, so the destructor still reaps the child.
    std::string first = ReadLine(30.0);
    std::istringstream words(first);
    std::string name, what;
    words >> name >> what >> tcp_port_ >> udp_port_;
    if (name != "reridira" || what != "listening")
        tcp_port_ = 0;
}

Reridira::~Reridira() {
    // A server that ran must end cleanly at the end of its control input (under the
    // sanitizers that includes freeing everything).
    if (pid_ > 0) {
        // A test that already called Stop or Signal has pid_ at -1 and skips this check. A server
        // that never announced itself is reaped without its status being judged.
        bool ran = started();
        int status = Stop();
        if (ran && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            ADD_FAILURE() << "reridira ended with status " << status;
    }
    if (channel_ >= 0)
        close(channel_);
}

std::string Reridira::link_name() const {
    return "tcp:127.0.0.1:" + std::to_string(tcp_port_);
}

// A read may bring part of a line or several lines, so the search runs on pending_ and the
// remainder stays there for the next call. The time limit covers the whole line, and a line
// already buffered is returned even when no time is left.
std::string Reridira::ReadLine(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        size_t eol = pending_.find('\n');
        if (eol != std::string::npos) {
            std::string line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (channel_ < 0 || left <= 0)
            return "";
        pollfd p{channel_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return "";
        char chunk[4096];
        ssize_t n = read(channel_, chunk, sizeof chunk);
        if (n <= 0)
            return "";
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

std::string Reridira::Command(const std::string &line, std::vector<std::string> *more) {
    if (channel_ < 0 || !open_)
        return "";
    std::string text = line + "\n";
    if (send(channel_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return "";
    // A wait answers within its own time; everything else at once.
    std::string answer = ReadLine(120.0);
    bool listing = line.rfind("received", 0) == 0 || line.rfind("watches", 0) == 0;
    // For "ok 3" the number starts at offset 3 and three more lines are read. They are read even
    // when more is null, since otherwise the next command would take them for its answer.
    if (listing && answer.rfind("ok ", 0) == 0) {
        int n = std::atoi(answer.c_str() + 3);
        for (int i = 0; i < n; i++) {
            std::string next = ReadLine(30.0);
            if (more != nullptr)
                more->push_back(next);
        }
    }
    return answer;
}

// Keep seconds below the 120 that Command allows for an answer.
bool Reridira::Wait(const std::string &condition, double seconds) {
    std::ostringstream line;
    line << "wait " << condition << " " << seconds;
    return Command(line.str()) == "ok";
}

std::string Reridira::Item(const std::string &answer, const std::string &key) {
    std::istringstream words(answer);
    std::string word;
    // The "=" is part of the match, so the key "port" does not find "ports=1". In "ok n=3
    // bytes=12" the key "bytes" gives "12".
    while (words >> word)
        if (word.rfind(key + "=", 0) == 0)
            return word.substr(key.size() + 1);
    return "";
}

int Reridira::Reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // Forgetting the pid keeps a later Signal from hitting another process that was given the same
    // number.
    pid_ = -1;
    return status;
}

// Only the write direction is shut, and the wait for the exit has no time limit. The result is the
// raw waitpid status, to be taken apart with WIFEXITED and WEXITSTATUS.
int Reridira::Stop() {
    if (open_) {
        shutdown(channel_, SHUT_WR);
        open_ = false;
    }
    if (pid_ <= 0)
        return -1;
    return Reap();
}

int Reridira::Signal(int signal_number) {
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal_number);
    return Reap();
}

} // namespace plex::test

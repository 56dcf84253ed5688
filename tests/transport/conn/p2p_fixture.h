// The peer program of the point-to-point tests, run as a child process: started with
// posix_spawn, its standard output read line by line within a deadline, ended by a
// signal or by its own choice. The message types it knows, made the same way here.
#pragma once

#include <plexcore/msg/mt.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace plex::test {

inline XmsgMt P2pType(const char *name, X_INT4 number, const char *grammar) {
    XmsgMt mt = XmsgMtLookup(name);
    return mt != nullptr ? mt : XmsgMtCreate(name, number, grammar);
}
inline XmsgMt P2pInner() {
    return P2pType("p2p_inner", 7200, "str int4");
}
inline XmsgMt P2pTyped() {
    return P2pType("p2p_typed", 7201, "str int4 real8 binary msg");
}
inline XmsgMt P2pCall() {
    return P2pType("p2p_call", 7210, "int4");
}
inline XmsgMt P2pCallResult() {
    return P2pType("p2p_call_result", 7211, "int4 str str str int4 str str");
}
inline XmsgMt P2pQuit() {
    return P2pType("p2p_quit", 7220, "");
}
inline XmsgMt P2pGmd() {
    return P2pType("p2p_gmd", 7230, "int4");
}
inline XmsgMt P2pGmdSend() {
    return P2pType("p2p_gmd_send", 7231, "int4 int4");
}
// Every type the peer knows, made before the first connection.
inline void P2pTypes() {
    P2pInner();
    P2pTyped();
    P2pCall();
    P2pCallResult();
    P2pQuit();
    P2pGmd();
    P2pGmdSend();
}

class PeerProcess {
  public:
    PeerProcess() = default;
    ~PeerProcess() { Kill(); }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // Starts the peer program with the arguments and waits for its "port N" line; false
    // when it could not start or said nothing in time.
    bool Start(const std::vector<std::string> &args = {}) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> words{PLEXCORE66_P2P_PEER};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            return false;
        }
        out_ = out[0];
        std::string line = ReadLine();
        if (line.rfind("port ", 0) != 0)
            return false;
        port_ = std::stoi(line.substr(5));
        return port_ > 0;
    }

    // One line of its output without the newline; "" at its end or after 30 seconds.
    std::string ReadLine() {
        std::string line;
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0)
                return line;
            char c;
            ssize_t n = read(out_, &c, 1);
            if (n <= 0 || c == '\n')
                return line;
            line += c;
        }
    }

    // Ends it with SIGKILL (when it still runs) and reaps it.
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0)
            close(out_);
        out_ = -1;
    }
    // Waits for its end; its exit status, or -1 when it ended by a signal or was gone.
    int Wait() {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        pid_t r;
        do
            r = waitpid(pid_, &status, 0);
        while (r < 0 && errno == EINTR);
        pid_ = -1;
        return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid() const { return pid_; }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

} // namespace plex::test

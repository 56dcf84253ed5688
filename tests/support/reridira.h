// The stand-in message server as a child process for tests: started on free loopback
// ports with its control channel on a pipe, driven by command lines, and stopped by
// closing that pipe (so a test that dies leaves no server behind).
#pragma once

#include <string>
#include <vector>

namespace plex::test {

class Reridira {
  public:
    // Starts the server with the extra arguments; port 0 for tcp and udp unless the
    // arguments say otherwise. started() tells whether it came up.
    explicit Reridira(std::vector<std::string> args = {}, bool udp = true);
    ~Reridira();
    Reridira(const Reridira &) = delete;
    Reridira &operator=(const Reridira &) = delete;

    bool started() const { return tcp_port_ > 0; }
    int tcp_port() const { return tcp_port_; }
    int udp_port() const { return udp_port_; }
    int pid() const { return pid_; }
    // "tcp:127.0.0.1:<port>".
    std::string link_name() const;

    // Sends one command and returns its answer line ("ok ..." or "err ..."); for a
    // listing the lines that follow go to more. "" when the server is gone.
    std::string Command(const std::string &line, std::vector<std::string> *more = nullptr);
    // "wait CONDITION SECONDS": true when the condition held in time.
    bool Wait(const std::string &condition, double seconds = 10.0);
    // The value of key=value in an answer line, "" when absent.
    static std::string Item(const std::string &answer, const std::string &key);

    // Closes the control input and waits for the exit; the exit status, or -1.
    int Stop();
    // Sends a signal and waits for the exit; the exit status, or -1.
    int Signal(int signal_number);

  private:
    std::string ReadLine(double seconds);
    int Reap();

    int pid_ = -1;
    int channel_ = -1; // the server's standard input and output
    bool open_ = true; // the control input is not shut yet
    std::string pending_;
    int tcp_port_ = 0;
    int udp_port_ = 0;
};

} // namespace plex::test

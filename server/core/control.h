// The control channel: one command a line in, one answer a line out ("ok ..." or
// "err ..."; a listing says its line count and the lines follow). Commands are answered
// in order; a "wait" holds back the commands after it until its condition holds or its
// time is up, so a test never sleeps.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "server/core/server.h"

namespace plex::server {

class Control {
  public:
    struct Hooks {
        std::function<void(X_INT4)> set_version; // the listener announces it from now on
        std::function<std::string()> ports;      // "tcp udp"
        std::function<void()> quit;
    };
    Control(Server &server, std::function<void(const std::string &)> write, Hooks hooks)
        : server_(server), write_(std::move(write)), hooks_(std::move(hooks)) {}

    // Takes one command line; now is seconds on a steady clock.
    void Line(const std::string &line, double now);
    // Answers a pending wait whose condition holds or whose time is up, and the commands
    // queued behind it; call after every pass of the loop.
    void Poll(double now);
    // Seconds until the pending wait times out, -1 when none is pending.
    double Remaining(double now) const;

  private:
    void Run(const std::string &line, double now);
    bool Holds(const std::vector<std::string> &condition) const;
    std::string Command(const std::vector<std::string> &words);

    Server &server_;
    std::function<void(const std::string &)> write_;
    Hooks hooks_;
    std::deque<std::string> queued_;
    bool waiting_ = false;
    std::vector<std::string> condition_;
    double deadline_ = 0.0;
};

// The words of a line split at blanks.
std::vector<std::string> Words(const std::string &line);

} // namespace plex::server

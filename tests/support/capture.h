// Capture of what the process writes to its standard output or standard error.
#pragma once

#include <string>

namespace plex::test {

// Redirects a descriptor (1 or 2) into a temporary file until Stop(), which returns
// everything written meanwhile. The C streams are flushed on both ends.
class FdCapture {
  public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture &) = delete;
    FdCapture &operator=(const FdCapture &) = delete;
    std::string Stop();

  private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
    std::string text_;
};

} // namespace plex::test

/*
 * Points a descriptor at an unlinked temporary file, then restores it and reads the file back.
 */
#include "tests/support/capture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace plex::test {

FdCapture::FdCapture(int fd) : fd_(fd) {
    std::fflush(nullptr);
    char name[] = "/tmp/plexcore66-capture-XXXXXX";
    file_ = mkstemp(name);
    if (file_ < 0)
        throw std::runtime_error("mkstemp failed");
    unlink(name);
    saved_ = dup(fd_);
    dup2(file_, fd_);
}

FdCapture::~FdCapture() {
    Stop();
}

std::string FdCapture::Stop() {
    // saved_ is -1 after the first stop, so a later call, such as the destructor's, just returns
    // the kept text.
    if (saved_ < 0)
        return text_;
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    // file_ shares its offset with the redirected descriptor, whose writes moved it forward.
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0)
        text_.append(buf, static_cast<size_t>(n));
    close(file_);
    file_ = -1;
    return text_;
}

} // namespace plex::test

// The file layer under the guaranteed-delivery files (spool map and messages, sequence
// tables). Every call the spool and the tables make on their files goes through it, so
// that tests can fail a chosen call, tear a write or record the order of calls. Each
// call returns what the system call returns and leaves errno set on failure.
#pragma once

#include <sys/types.h>

namespace plex::conn {

struct GmdIo {
    int (*mkdir)(const char *path, mode_t mode);
    int (*open)(const char *path, int flags, mode_t mode);
    ssize_t (*pread)(int fd, void *buf, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void *buf, size_t count, off_t offset);
    int (*fdatasync)(int fd);
    int (*fsync_dir)(const char *path);
    int (*ftruncate)(int fd, off_t length);
    int (*unlink)(const char *path);
};

// The layer in use, and the system's own.
const GmdIo &GmdIoCurrent() noexcept;
const GmdIo &GmdIoSystem() noexcept;
// Replaces the layer (NULL puts the system's back); the caller keeps *io alive.
void GmdIoSet(const GmdIo *io) noexcept;

// Writes all bytes at an offset, retrying short writes; false with errno set.
bool GmdWriteAll(int fd, const void *buf, size_t count, off_t offset) noexcept;
// Reads exactly count bytes at an offset; false with errno set, or errno 0 on a short
// read.
bool GmdReadAll(int fd, void *buf, size_t count, off_t offset) noexcept;

} // namespace plex::conn

// The system's file layer for guaranteed-delivery files, and the seam that replaces it.
#include "transport/conn/gmd_io.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plex::conn {
namespace {

int SysMkdir(const char *path, mode_t mode) {
    return ::mkdir(path, mode);
}
int SysOpen(const char *path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
ssize_t SysPread(int fd, void *buf, size_t count, off_t offset) {
    return ::pread(fd, buf, count, offset);
}
ssize_t SysPwrite(int fd, const void *buf, size_t count, off_t offset) {
    return ::pwrite(fd, buf, count, offset);
}
int SysFdatasync(int fd) {
    return ::fdatasync(fd);
}
// Syncs the directory itself, so that the entry of a file just created or removed in it survives a
// crash.
int SysFsyncDir(const char *path) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = ::fsync(fd);
    // close may overwrite errno, so the value left by fsync is carried past it.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}
int SysFtruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
int SysUnlink(const char *path) {
    return ::unlink(path);
}

const GmdIo kSystem = {SysMkdir,     SysOpen,     SysPread,     SysPwrite,
                       SysFdatasync, SysFsyncDir, SysFtruncate, SysUnlink};
// Never null: it starts at the system table, and GmdIoSet turns a null argument into that table,
// so GmdIoCurrent can dereference it without a check.
std::atomic<const GmdIo *> current{&kSystem};

} // namespace

const GmdIo &GmdIoCurrent() noexcept {
    return *current.load(std::memory_order_acquire);
}
const GmdIo &GmdIoSystem() noexcept {
    return kSystem;
}
void GmdIoSet(const GmdIo *io) noexcept {
    // The release store pairs with the acquire load in GmdIoCurrent: a thread that sees the new
    // pointer also sees the table contents written before this call.
    current.store(io != nullptr ? io : &kSystem, std::memory_order_release);
}

bool GmdWriteAll(int fd, const void *buf, size_t count, off_t offset) noexcept {
    const auto *p = static_cast<const char *>(buf);
    while (count > 0) {
        ssize_t n = GmdIoCurrent().pwrite(fd, p, count, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that takes no bytes and reports no error would repeat forever, so it ends as
        // EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        // After 4 of 10 bytes, the next turn asks for the remaining 6 at offset + 4.
        p += n;
        count -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool GmdReadAll(int fd, void *buf, size_t count, off_t offset) noexcept {
    auto *p = static_cast<char *>(buf);
    while (count > 0) {
        ssize_t n = GmdIoCurrent().pread(fd, p, count, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // End of file before count bytes. The cleared errno lets a caller such as OpenFile in
        // hsn.cpp tell a short file from an I/O error.
        if (n == 0) {
            errno = 0;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace plex::conn

// File tests, file metadata and directories.
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/core/alloc.h"

// Wraps the POSIX calls for testing, measuring and deleting files and for making, removing,
// entering and listing directories. Most wrappers return FALSE on failure and set the library's
// error number, with some errno values turned into its own codes; XutFileWritable and
// XutDeleteFile report through their result alone. A listing runs from XutOpenDir through repeated
// XutReadDir calls to XutCloseDir, with this struct carrying its state between them.
struct XutDirStruct {
    char *path;   // own copy: the directory is opened by the first read
    DIR *handle;  // opened by the first read
    X_INT4 first; // 1 until the first read
};

namespace {

// 2 s and 500000000 ns give 2.5.
X_REAL8 Seconds(const timespec &t) {
    return static_cast<X_REAL8>(t.tv_sec) + static_cast<X_REAL8>(t.tv_nsec) * 1e-9;
}

} // namespace

X_BOOL XutFileExists(X_CONST_STR path) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // access follows symbolic links, so a link whose target is gone counts as absent. A path that
    // cannot be searched also gives FALSE, with its own errno.
    if (access(path, F_OK) == 0)
        return TRUE;
    XutErrNumSetC(errno);
    return FALSE;
}

X_BOOL XutFileWritable(X_CONST_STR path) {
    return path != nullptr && access(path, W_OK) == 0 ? TRUE : FALSE;
}

// Returns 0 or -1 as remove does, which also deletes an empty directory.
int XutDeleteFile(X_CONST_STR path) {
    return path == nullptr ? -1 : std::remove(path);
}

X_BOOL XutFileGetSize(X_CONST_STR path, X_INT4 *size) {
    if (path == nullptr || size == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    struct stat st {};
    if (stat(path, &st) != 0) {
        XutErrNumSetC(errno);
        return FALSE;
    }
    // The result is a 32-bit count, so a file above 2147483647 bytes fails here instead of giving
    // a wrapped size.
    if (st.st_size > INT32_MAX) {
        XutErrNumSetC(EOVERFLOW);
        return FALSE;
    }
    *size = static_cast<X_INT4>(st.st_size);
    return TRUE;
}

// Each output may be null, and is then skipped.
X_BOOL XutFileGetAccessTimes(X_CONST_STR path, X_REAL8 *atime, X_REAL8 *mtime, X_REAL8 *ctime) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    struct stat st {};
    if (stat(path, &st) != 0) {
        XutErrNumSetC(errno);
        return FALSE;
    }
    if (atime != nullptr)
        *atime = Seconds(st.st_atim);
    if (mtime != nullptr)
        *mtime = Seconds(st.st_mtim);
    if (ctime != nullptr)
        *ctime = Seconds(st.st_ctim);
    return TRUE;
}

X_BOOL XutMkdir(X_CONST_STR path) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The process umask takes bits away from 0777. Parent directories are not created.
    if (mkdir(path, 0777) == 0)
        return TRUE;
    if (errno == EEXIST)
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
    else
        XutErrNumSetC(errno);
    return FALSE;
}

X_BOOL XutRmdir(X_CONST_STR path) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (rmdir(path) == 0)
        return TRUE;
    // POSIX lets a system report a directory that is not empty with either code.
    if (errno == ENOTEMPTY || errno == EEXIST)
        XutErrNumSet(X_ERR_IN_USE);
    else if (errno == ENOENT)
        XutErrNumSet(X_ERR_NOT_FOUND);
    else
        XutErrNumSetC(errno);
    return FALSE;
}

X_BOOL XutChdir(X_CONST_STR path) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The working directory belongs to the whole process, so this changes how relative paths
    // resolve in other threads too.
    if (chdir(path) == 0)
        return TRUE;
    if (errno == ENOENT)
        XutErrNumSet(X_ERR_NOT_FOUND);
    else
        XutErrNumSetC(errno);
    return FALSE;
}

// A missing directory is not noticed here but at the first XutReadDir. A relative path is also
// resolved then, so an XutChdir in between changes which directory is read.
XutDir XutOpenDir(X_CONST_STR path) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    auto *dir = static_cast<XutDir>(X_MALLOC(sizeof(XutDirStruct)));
    size_t n = std::strlen(path) + 1;
    dir->path = static_cast<char *>(X_MALLOC(n));
    std::memcpy(dir->path, path, n);
    dir->handle = nullptr;
    dir->first = 1;
    return dir;
}

X_BOOL XutReadDir(XutDir dir, XutDirEntry *entry) {
    if (dir == nullptr || entry == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (dir->first) {
        // Cleared before the open, so a failed opendir reports its errno once and later reads
        // report the end of the traversal.
        dir->first = 0;
        dir->handle = opendir(dir->path);
        if (dir->handle == nullptr) {
            XutErrNumSetC(errno);
            return FALSE;
        }
    }
    if (dir->handle == nullptr) {
        XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
        return FALSE;
    }
    // readdir returns null both at the end and on an error; a cleared errno tells the two apart.
    errno = 0;
    struct dirent *d = readdir(dir->handle);
    if (d == nullptr) {
        if (errno != 0)
            XutErrNumSetC(errno);
        else
            XutErrNumSet(X_ERR_END_OF_TRAVERSAL);
        return FALSE;
    }
    // An entry that is neither a directory nor a regular file, or whose stat fails, comes back as
    // type 0 with an empty name and TRUE. Callers have to skip it, not stop there.
    XutDirEntry e{};
    // fstatat on the open directory: no path to build (or allocate) for the entry.
    struct stat st {};
    // Flag 0 follows symbolic links: a link to a directory gets type 1, a dangling one type 0.
    if (fstatat(dirfd(dir->handle), d->d_name, &st, 0) == 0 &&
        (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        e.type = S_ISDIR(st.st_mode) ? 1 : 2;
        std::snprintf(e.name, sizeof e.name, "%s", d->d_name);
    }
    *entry = e;
    return TRUE;
}

X_BOOL XutCloseDir(XutDir dir) {
    if (dir == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The handle is null when nothing was read or the open failed. The memory is freed even if
    // closedir fails, and errno is saved first because freeing may change it.
    int rc = dir->handle != nullptr ? closedir(dir->handle) : 0;
    int err = errno;
    X_FREE(dir->path);
    X_FREE(dir);
    if (rc != 0) {
        XutErrNumSetC(err);
        return FALSE;
    }
    return TRUE;
}

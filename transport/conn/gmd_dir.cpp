// The guaranteed-delivery directory: <ipc_gmd_directory>/gmd/<safe base name>, private
// to the user, and the checks every spool and sequence file passes before it is used.
#include "transport/conn/gmd_dir.h"

#include <plexcore/conn/spool.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/strutil.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"
#include "transport/conn/conn.h"
#include "transport/conn/gmd_io.h"

namespace plex::conn {

bool GmdFail(X_INT4 err) noexcept {
    XutErrNumSet(err);
    return false;
}

bool GmdFailC(int err) noexcept {
    XutErrNumSetC(err);
    return false;
}

namespace {

// Frees a base name of XutBuildBaseName however the scope is left.
struct BaseHold {
    X_STR text = nullptr;
    ~BaseHold() {
        if (text != nullptr)
            X_FREE(text);
    }
};

bool FailC(int err) {
    return GmdFailC(err);
}

// Each thread keeps its own text, so two connections building their directories at once
// never see each other's.
thread_local std::string dir_text;

// A level the caller must own: a directory of the effective user (lstat, so a link is
// refused), set to 0700 when it has group or other bits.
bool CheckOwnLevel(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0)
        return FailC(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return FailC(EPERM);
    if ((st.st_mode & 077) != 0 && chmod(path, 0700) != 0)
        return FailC(errno);
    return true;
}

// Makes one level with mode 0700 and syncs its parent. An existing level is kept: one
// the caller must own is checked, the top one (a shared place) need only be a directory.
// EACCES counts as success only when the level then exists as a directory.
bool MakeLevel(const std::string &path, bool own) {
    if (GmdIoCurrent().mkdir(path.c_str(), 0700) == 0) {
        std::string parent = path.substr(0, path.find_last_of('/'));
        if (!parent.empty() && GmdIoCurrent().fsync_dir(parent.c_str()) != 0)
            return FailC(errno);
        return true;
    }
    int err = errno;
    if (err != EEXIST && err != EACCES)
        return FailC(err);
    if (own)
        return CheckOwnLevel(path.c_str());
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FailC(err == EEXIST ? ENOTDIR : err);
    return true;
}

// The name the directory is built from: the connection's GMD directory name, else the
// option "unique_subject". The process's default unique subject is refused (error 13):
// two clients would share one directory.
bool NameToUse(Xconn conn, std::string *name) {
    const char *text = conn != nullptr ? conn->gmd_dir_name : nullptr;
    if (text == nullptr)
        text = static_cast<const char *>(XutOptionGetValue("unique_subject"));
    char fallback[512];
    XutOptionGetUniqueSubjectDefault(fallback, static_cast<X_INT4>(getpid()));
    if (text == nullptr || XutStrCmpi(text, fallback) == 0) {
        XutErrNumSet(X_ERR_VALUE_REQUIRED);
        return false;
    }
    name->assign(text);
    return true;
}

bool Build(Xconn conn, X_INT4 create) {
    std::string name;
    if (!NameToUse(conn, &name))
        return false;
    const char *root = static_cast<const char *>(XutOptionGetValue("ipc_gmd_directory"));
    if (root == nullptr || *root == '\0') {
        XutErrNumSet(X_ERR_VALUE_REQUIRED);
        return false;
    }
    std::string gmd(root);
    while (gmd.size() > 1 && gmd.back() == '/')
        gmd.pop_back();
    std::string top = gmd;
    gmd += "/gmd";
    if (create != 0 && (!MakeLevel(top, false) || !MakeLevel(gmd, true)))
        return false;
    BaseHold base;
    if (!XutBuildBaseName(gmd.c_str(), name.c_str(), &base.text, create))
        return false;
    bool climbs = std::strcmp(base.text, ".") == 0 || std::strcmp(base.text, "..") == 0;
    std::string result = gmd + "/" + base.text;
    if (climbs) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    if (create != 0 && !MakeLevel(result, true))
        return false;
    dir_text.swap(result);
    return true;
}

} // namespace

X_STR GmdDirBuild(Xconn conn, X_INT4 create) noexcept try {
    if (create != 0 && create != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    plex::ut::MutexHold hold(GmdDirMutex());
    if (!Build(conn, create))
        return nullptr;
    return dir_text.data();
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_STR>(nullptr);
}

bool GmdFilePath(Xconn conn, const char *name, const char *ext, bool create,
                 std::string *path) noexcept try {
    X_STR dir = GmdDirBuild(conn, create ? 1 : 0);
    if (dir == nullptr)
        return false;
    std::string text(dir);
    BaseHold base;
    {
        plex::ut::MutexHold hold(GmdDirMutex());
        if (!XutBuildBaseName(text.c_str(), name, &base.text, create ? 1 : 0))
            return false;
    }
    text += '/';
    text += base.text;
    text += ext;
    path->swap(text);
    return true;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(false);
}

bool GmdPathExists(const char *path) noexcept {
    struct stat st;
    return lstat(path, &st) == 0;
}

bool GmdCheckFd(int fd) noexcept {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return FailC(errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return FailC(EPERM);
    if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0)
        return FailC(errno);
    return true;
}

int GmdOpenFile(const char *path, bool create) noexcept {
    // O_NONBLOCK keeps a FIFO planted at the name from blocking the open; fstat then
    // refuses it.
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (create)
        flags |= O_CREAT | O_EXCL;
    int fd = GmdIoCurrent().open(path, flags, 0600);
    if (fd < 0) {
        FailC(errno);
        return -1;
    }
    if (!GmdCheckFd(fd)) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    // Back to blocking reads and writes on the regular file.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool GmdDeleteFile(const char *path) noexcept {
    if (GmdIoCurrent().unlink(path) == 0)
        return true;
    int err = errno;
    XutErrNumSetC(err);
    return err == ENOENT;
}

bool GmdSyncParent(const char *path) noexcept try {
    std::string text(path);
    size_t slash = text.find_last_of('/');
    text = slash == std::string::npos ? "." : text.substr(0, slash == 0 ? 1 : slash);
    if (GmdIoCurrent().fsync_dir(text.c_str()) != 0)
        return FailC(errno);
    return true;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(false);
}

} // namespace plex::conn

X_STR XconnGetGmdDirInternal(Xconn conn, X_STR *dir, X_INT4 create) {
    X_STR text = plex::conn::GmdDirBuild(conn, create);
    if (text != nullptr && dir != nullptr)
        *dir = text;
    return text;
}

X_STR XconnGetGmdDir(Xconn conn) {
    return plex::conn::GmdDirBuild(conn, 1);
}

X_BOOL XconnSetGmdFileProt(X_CONST_STR path, X_INT4 mode) {
    (void)mode; // files are private to the user whatever the directory allows
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    int fd =
        plex::conn::GmdIoCurrent().open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0)
        return plex::conn::GmdFailC(errno);
    bool ok = plex::conn::GmdCheckFd(fd);
    close(fd);
    return ok ? TRUE : FALSE;
}

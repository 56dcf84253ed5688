// The debug file, which takes a copy of diagnostic output, and the dump file.
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/sync.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/diag/out.h"
#include "foundation/io/file.h"

namespace {

// Under the process mutex.
FILE *dump_fp = nullptr;
// Heap copy that outlives the open file: XutDumpClose clears dump_fp but keeps the name, so
// viewing, removing and XutDumpGetName still work after the close.
char *dump_name = nullptr;

using Locked = plex::ut::ProcessLock;

bool IsStderrName(const char *name) {
    return strcasecmp(name, "stderr") == 0;
}

// The dump file's name in the temporary directory, made once.
bool DumpName() {
    if (dump_name != nullptr)
        return true;
    char dir[PATH_MAX + 2];
    if (!XutGetTmpFilePath(dir)) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return false;
    }
    // The process id keeps the names of processes running at the same time apart: id 4711 gives
    // the directory text followed directly by "dump4711.dmp".
    std::string name =
        std::string(dir) + "dump" + std::to_string(static_cast<long>(getpid())) + ".dmp";
    auto *made = static_cast<char *>(X_MALLOC(name.size() + 1));
    if (made == nullptr)
        return plex::core::OutOfMemory(false);
    std::memcpy(made, name.c_str(), name.size() + 1);
    dump_name = made;
    return true;
}

// Opens the dump file without following a link planted at its name, and enters it in the
// open-files registry. The temporary directory may be shared with other users.
FILE *OpenDump(bool append) {
    if (dump_fp != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return nullptr;
    }
    if (!DumpName())
        return nullptr;
    int fd;
    const char *mode;
    if (append) {
        mode = "a+b";
        fd = open(dump_name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st {};
        // An existing file is taken over only if it is a regular file owned by the effective user.
        // EPERM is set by hand, since fstat may have succeeded and left errno without a reason.
        if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid() || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
            errno = EPERM;
        }
    } else {
        mode = "w+b";
        // The result of unlink is not needed: if the old name is still there, O_EXCL makes the
        // open fail instead of reusing the file.
        unlink(dump_name);
        fd = open(dump_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    FILE *fp = fd >= 0 ? fdopen(fd, mode) : nullptr;
    if (fp == nullptr && fd >= 0)
        close(fd);
    if (fp != nullptr && !plex::ut::FileRegister(dump_name, mode, fp)) {
        std::fclose(fp);
        fp = nullptr;
    }
    if (fp == nullptr) {
        XutErrNumSetC(errno);
        // The name goes with a failed open, so outside this function a set dump_name means that
        // this process has opened a dump under it.
        X_FREE(dump_name);
        dump_name = nullptr;
        return nullptr;
    }
    dump_fp = fp;
    return fp;
}

} // namespace

X_BOOL XutDebugOpen(X_CONST_STR name) try {
    XutSetInitialSbrk();
    Locked lock;
    if (plex::ut::DebugStream() != nullptr)
        return TRUE;
    const char *env = std::getenv("ZBDEBUGFILENAME");
    // The environment wins over the argument, and standard error is used when neither names a
    // file.
    std::string file = env != nullptr ? env : (name != nullptr ? name : "stderr");
    if (IsStderrName(file.c_str())) {
        plex::ut::SetDebugStream(stderr, "stderr");
        return TRUE;
    }
    // Only a name from the program gets the extension: "run" becomes "run.dbg", while a name from
    // the environment is used as it stands.
    if (env == nullptr && !XutHasExtension(file.c_str(), ".dbg"))
        file += ".dbg";
    FILE *fp = XutFOpen(file.c_str(), "w+b");
    if (fp == nullptr) {
        XutOutCat(3, plex::ut::msg::kDebugCreateFailed, file.c_str());
        plex::ut::SetDebugStream(stderr, "stderr");
        return TRUE;
    }
    plex::ut::SetDebugStream(fp, file.c_str());
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XutDebugClose(void) {
    Locked lock;
    FILE *fp = plex::ut::DebugStream();
    // Standard error belongs to the process and stays the debug stream. For a file, the name is
    // kept when the stream is cleared, which lets XutDebugReopen find it again.
    if (fp != nullptr && fp != stderr) {
        std::fclose(fp);
        plex::ut::SetDebugStream(nullptr, nullptr);
    }
    return TRUE;
}

X_BOOL XutDebugReopen(void) try {
    Locked lock;
    FILE *fp = plex::ut::DebugStream();
    X_CONST_STR name = XutDebugFileName();
    // Standard error needs no reopening, and without a name there is nothing to open.
    if (fp == stderr || name == nullptr || IsStderrName(name))
        return TRUE;
    // name points at storage that SetDebugStream frees when it takes a different name, so the work
    // goes on with a copy.
    std::string file = name;
    if (fp != nullptr) {
        XutOutCat(2, plex::ut::msg::kDebugReopenOpen);
        std::fclose(fp);
        plex::ut::SetDebugStream(nullptr, nullptr);
    }
    // Append mode keeps what was written before, where XutDebugOpen starts an empty file.
    FILE *fresh = XutFOpen(file.c_str(), "a+b");
    if (fresh == nullptr) {
        XutOutCat(3, plex::ut::msg::kDebugReopenFailed, file.c_str());
        plex::ut::SetDebugStream(stderr, "stderr");
        return TRUE;
    }
    plex::ut::SetDebugStream(fresh, file.c_str());
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XutDebugRename(X_CONST_STR new_name) {
    if (new_name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    Locked lock;
    FILE *fp = plex::ut::DebugStream();
    X_CONST_STR name = XutDebugFileName();
    if (fp == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    if (name != nullptr && std::strcmp(name, new_name) == 0) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return FALSE;
    }
    if (fp == stderr) {
        FILE *fresh = XutFOpen(new_name, "w+b");
        if (fresh == nullptr)
            return FALSE;
        plex::ut::SetDebugStream(fresh, new_name);
        return TRUE;
    }
    if (IsStderrName(new_name)) {
        std::fclose(fp);
        plex::ut::SetDebugStream(stderr, new_name);
        return TRUE;
    }
    // rename changes the directory entry only; the open stream goes on writing to the same file,
    // so it is set again under the new name without a reopen.
    if (std::rename(name, new_name) != 0) {
        XutErrNumSetC(errno);
        return FALSE;
    }
    plex::ut::SetDebugStream(fp, new_name);
    return TRUE;
}

FILE *XutDebugFilePtr(void) {
    Locked lock;
    if (plex::ut::DebugStream() == nullptr)
        plex::ut::SetDebugStream(stderr, "stderr");
    return plex::ut::DebugStream();
}

FILE *XutDumpOpen(void) try {
    Locked lock;
    return OpenDump(false);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<FILE *>(nullptr);
}

FILE *XutDumpOpenAppend(void) try {
    Locked lock;
    return OpenDump(true);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<FILE *>(nullptr);
}

X_BOOL XutDumpOutVa(X_CONST_STR format, va_list args) {
    Locked lock;
    // The first write opens a new dump by itself. If that fails, the text goes to normal output,
    // so args is consumed once on either path.
    if (dump_fp == nullptr && OpenDump(false) == nullptr) {
        XutOutCat(2, plex::ut::msg::kDumpOpenFailed);
        return XutVOut(format, args);
    }
    std::vfprintf(dump_fp, format, args);
    return TRUE;
}

X_BOOL XutDumpOut(X_CONST_STR format, ...) {
    va_list args;
    va_start(args, format);
    X_BOOL rc = XutDumpOutVa(format, args);
    va_end(args);
    return rc;
}

X_BOOL XutDumpClose(void) {
    Locked lock;
    if (dump_fp == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    FILE *fp = dump_fp;
    // Cleared before the close, so that even a failing close leaves no dead pointer and the next
    // XutDumpOpen can go ahead.
    dump_fp = nullptr;
    return XutCloseFile(fp);
}

X_BOOL XutDumpView(void) try {
    std::string name;
    {
        Locked lock;
        if (dump_name == nullptr) {
            XutErrNumSet(X_ERR_NOT_FOUND);
            return FALSE;
        }
        // Closing writes out the buffered text before the file is shown. XutDumpClose takes the
        // mutex again, which works because one thread may hold it more than once.
        if (dump_fp != nullptr)
            XutDumpClose();
        name = dump_name;
    }
    // Runs on a copied name after the mutex is released, so other threads can print meanwhile.
    XutEditFile(name.c_str(), 1);
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_BOOL>(FALSE);
}

X_BOOL XutDumpRemove(void) {
    Locked lock;
    if (dump_name == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    // An open dump has to be closed first. After a removal the name stays set, so a second removal
    // fails in std::remove with its errno.
    if (dump_fp != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return FALSE;
    }
    if (std::remove(dump_name) != 0) {
        XutErrNumSetC(errno);
        return FALSE;
    }
    return TRUE;
}

// Hands out the module's own string, not a copy: the caller must not free it, and a later open
// that fails frees it.
X_BOOL XutDumpGetName(X_STR *name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    Locked lock;
    if (dump_name == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return FALSE;
    }
    *name = dump_name;
    return TRUE;
}

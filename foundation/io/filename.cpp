// File names: building, splitting, short base names and the temporary directory.
#include "foundation/io/filename.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"

namespace {

// Builds, splits and searches for file names, mostly as plain text; the disk is consulted only to
// test a temporary directory or a search candidate. The building calls all end in JoinInto, which
// writes into a buffer the caller has sized, and the std::string helpers work out that size
// themselves. A search path is a list of owned directory copies, tried in the order they were
// added. Two process-wide buffers serve callers who pass none: they are filled under the process
// mutex, and the next such call overwrites the result.
bool EndsWithSlash(const char *s) {
    size_t n = std::strlen(s);
    return n > 0 && s[n - 1] == '/';
}

// dir "/" name ext into the caller's buffer; an empty or NULL dir adds nothing.
X_STR JoinInto(X_STR result, const char *dir, const char *name, const char *ext) {
    if (result == nullptr || name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Built in place (the parts may not lie in the result itself).
    X_STR at = result;
    // A slash is added only where dir lacks one: "/usr" and "/usr/" with "lib" both give
    // "/usr/lib". No size is passed, so the buffer needs room for all the parts, one slash and the
    // terminator.
    if (dir != nullptr && *dir != '\0') {
        size_t n = std::strlen(dir);
        std::memcpy(at, dir, n);
        at += n;
        if (!EndsWithSlash(dir))
            *at++ = '/';
    }
    size_t n = std::strlen(name);
    std::memcpy(at, name, n);
    at += n;
    // Appended as it stands, so the caller includes the dot.
    if (ext != nullptr) {
        n = std::strlen(ext);
        std::memcpy(at, ext, n);
        at += n;
    }
    *at = '\0';
    return result;
}

// Process-wide result of XutGetFileName with no buffer; grown as needed, never freed.
char *file_name_buf = nullptr;
// Bytes allocated for file_name_buf, terminator included; it never shrinks.
size_t file_name_cap = 0;

} // namespace

std::string plex::ut::StandardFileName(const char *home, const char *base, const char *ext) {
    return HomeFileName(home, "standard", base, ext);
}

std::string plex::ut::HomeFileName(const char *home, const char *subdir, const char *base,
                                   const char *ext) {
    // Sized for the longest outcome: "/h" and "standard" take 2 + 1 + 8 + 1 = 12 characters.
    std::string dir(std::strlen(home) + 1 + std::strlen(subdir) + 1, '\0');
    XutBuildDirName(dir.data(), home, subdir);
    // The join leaves a terminator inside the string, so the length is cut back to the text: 11
    // for "/h/standard", less when home is empty or ends in a slash.
    dir.resize(std::strlen(dir.c_str()));
    // No extra place for the terminator is needed: "/h/standard", "a" and ".x" fill exactly 11 + 1
    // + 1 + 2 = 15 characters, and the terminator lands on the one the string keeps itself.
    std::string file(dir.size() + 1 + std::strlen(base) + std::strlen(ext), '\0');
    XutBuildFileName(file.data(), dir.c_str(), base, ext);
    file.resize(std::strlen(file.c_str()));
    return file;
}

X_STR XutBuildFileName(X_STR result, X_CONST_STR dir, X_CONST_STR base, X_CONST_STR ext) {
    return JoinInto(result, dir, base, ext);
}

X_STR XutBuildDirName(X_STR result, X_CONST_STR dir, X_CONST_STR subdir) {
    return JoinInto(result, dir, subdir, nullptr);
}

// Compares the tail of the name without regard to case: "A.TXT" has ".txt". The dot is not
// implied, so "txt" also matches "mytxt", and an empty ext matches any name. NULL gives FALSE with
// no error number set.
X_BOOL XutHasExtension(X_CONST_STR name, X_CONST_STR ext) {
    if (name == nullptr || ext == nullptr)
        return FALSE;
    size_t n = std::strlen(name), e = std::strlen(ext);
    // Keeps n - e from wrapping round, as both are unsigned.
    if (e > n)
        return FALSE;
    return strcasecmp(name + n - e, ext) == 0 ? TRUE : FALSE;
}

X_STR XutGetFileName(X_CONST_STR path, X_STR result) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    const char *slash = std::strrchr(path, '/');
    // "/a/b.c" gives "b.c"; a path ending in a slash gives an empty name.
    const char *name = slash ? slash + 1 : path;
    size_t n = std::strlen(name);
    if (result != nullptr) {
        std::memcpy(result, name, n + 1);
        return result;
    }
    plex::ut::ProcessLock lock;
    // Grows when needed and is otherwise reused.
    if (file_name_cap < n + 1) {
        // Held apart from file_name_buf, so a refused growth leaves the old buffer and its size
        // valid.
        auto *grown = static_cast<char *>(X_REALLOC(file_name_buf, n + 1));
        if (grown == nullptr) {
            return plex::core::OutOfMemory<X_STR>(nullptr);
        }
        file_name_buf = grown;
        file_name_cap = n + 1;
    }
    std::memcpy(file_name_buf, name, n + 1);
    X_STR out = file_name_buf;
    return out;
}

X_BOOL XutFileExplodeName(X_CONST_STR path, X_STR *out_dir, X_STR *out_base, X_STR *out_ext) try {
    if (path == nullptr || out_dir == nullptr || out_base == nullptr || out_ext == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    std::string s(path);
    size_t slash = s.rfind('/');
    size_t dot = s.rfind('.');
    std::string ext;
    // The dot counts only after the last slash and with something behind it: "a.d/file" has no
    // extension, and "name." keeps its dot in the base. "/a/b.c" splits into "/a", "b" and "c".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        dot + 1 < s.size()) {
        ext = s.substr(dot + 1);
        s.erase(dot);
    }
    std::string dir, base;
    if (slash != std::string::npos) {
        base = s.substr(slash + 1);
        // For a file directly under the root the part before the slash is empty, so the root
        // itself is put in.
        dir = slash == 0 ? std::string("/") : s.substr(0, slash);
    } else {
        dir = ".";
        base = s;
    }
    *out_dir = *out_base = *out_ext = nullptr;
    // Also refuses "dir/" and ".profile": the first has nothing after the slash, and the second is
    // all extension, which leaves the base empty. The outputs are already cleared by then.
    if (base.empty() || base == "." || base == "..")
        return FALSE;
    *out_dir = plex::core::CopyN(dir.data(), dir.size());
    *out_base = *out_dir != nullptr ? plex::core::CopyN(base.data(), base.size()) : nullptr;
    *out_ext = *out_base != nullptr ? plex::core::CopyN(ext.data(), ext.size()) : nullptr;
    // Each copy is attempted only if the one before succeeded, so testing the last covers all
    // three. A name without extension yields an empty string here, not NULL. On success the caller
    // owns the three strings.
    if (*out_ext == nullptr) {
        X_FREE(*out_dir);
        X_FREE(*out_base);
        *out_dir = *out_base = nullptr;
        return FALSE;
    }
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(FALSE);
}

X_BOOL XutGetTmpFilePath(X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // In order of preference. A variable that is unset, too long, or names no writable directory
    // is passed over for the next.
    const char *candidates[] = {std::getenv("TMPDIR"), std::getenv("TMP"), std::getenv("TEMP"),
                                "/tmp"};
    for (const char *dir : candidates) {
        // The 2 leaves room for an added slash and the terminator, so a caller's buffer of
        // PATH_MAX bytes suffices.
        if (dir == nullptr || *dir == '\0' || std::strlen(dir) + 2 > PATH_MAX)
            continue;
        struct stat st {};
        if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || !XutFileWritable(dir))
            continue;
        std::strcpy(buffer, dir);
        if (!EndsWithSlash(dir))
            std::strcat(buffer, "/");
        return TRUE;
    }
    return FALSE;
}

X_INT4 XutGetZbHomeDirectoryType(void) {
    return 0;
}
X_INT4 XutMvsDirectoryType(X_CONST_STR /*name*/) {
    return 0;
}
// Refuses whatever it is asked, without setting an error number.
X_INT4 XutMvsAccess(X_CONST_STR /*name*/, X_INT4 /*mode*/) {
    return -1;
}

struct XutPathStruct {
    XutPq dirs; // owned copies, in the order added
};

XutPath XutPathCreate(void) {
    // Zeroed memory serves as the empty list: its head is NULL, which is where the loops below
    // stop.
    return static_cast<XutPath>(X_CALLOC(sizeof(XutPathStruct)));
}

X_BOOL XutPathAddDir(XutPath path, X_CONST_STR dir) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // A NULL dir adds nothing and still succeeds. Duplicates are kept.
    if (dir != nullptr) {
        X_STR copy = XutStrDup(dir);
        if (copy == nullptr)
            return FALSE;
        if (XutPqAdd(&path->dirs, copy) == nullptr) {
            X_FREE(copy);
            return plex::core::OutOfMemory(FALSE);
        }
    }
    return TRUE;
}

X_BOOL XutPathDeleteDir(XutPath path, X_CONST_STR dir) {
    if (path == nullptr || dir == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    for (XutPqNode *n = path->dirs.head; n != nullptr; n = n->next) {
        auto *entry = static_cast<char *>(n->item);
        // An exact match, so "/tmp" does not remove "/tmp/". Just the first match goes, and the
        // function returns at once because the loop's node is no longer valid.
        if (std::strcmp(entry, dir) == 0) {
            XutPqDelete(&path->dirs, entry);
            X_FREE(entry);
            return TRUE;
        }
    }
    XutErrNumSet(X_ERR_NOT_FOUND);
    return FALSE;
}

X_INT4 XutPathForEachDir(XutPath path, XutPathDirFunc func, X_PTR arg) {
    if (path == nullptr || func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    for (XutPqNode *n = path->dirs.head; n != nullptr; n = n->next) {
        // The callback sees the list's own string. The next link is read after it returns, so it
        // must not delete the directory it was given.
        X_INT4 rc = func(static_cast<char *>(n->item), arg);
        if (rc != 0)
            return rc;
    }
    return 0;
}

X_BOOL XutPathDestroy(XutPath path) {
    if (path == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The strings go first, while the nodes still lead to them.
    for (XutPqNode *n = path->dirs.head; n != nullptr; n = n->next)
        X_FREE(n->item);
    XutPqClose(&path->dirs);
    X_FREE(path);
    return TRUE;
}

namespace {

// Process-wide result of XutPathFindFile with no buffer; under the process mutex.
char path_find_buf[PATH_MAX + 1];

bool FindOnPath(XutPath path, const char *name, char *result, size_t size) {
    result[0] = '\0';
    // Accepts a name that exists and fits with its terminator. F_OK asks for existence alone, so a
    // directory or an unreadable file also counts.
    auto found = [&](const char *c) {
        size_t n = std::strlen(c);
        if (n >= size || access(c, F_OK) != 0)
            return false;
        std::memcpy(result, c, n + 1);
        return true;
    };
    // Without a path the name is tried as given, relative to the current directory unless
    // absolute.
    if (path == nullptr)
        return found(name);
    // A candidate longer than any path is none: it is skipped, not cut.
    char candidate[PATH_MAX + 2];
    for (XutPqNode *n = path->dirs.head; n != nullptr; n = n->next) {
        const char *dir = static_cast<char *>(n->item);
        bool slash = *dir != '\0' && EndsWithSlash(dir);
        int len = std::snprintf(candidate, sizeof candidate, "%s%s%s", dir, slash ? "" : "/", name);
        // snprintf returns the length the full text would have had, so a value at or beyond the
        // buffer size means it was cut.
        if (len < 0 || static_cast<size_t>(len) >= sizeof candidate)
            continue;
        if (found(candidate))
            return true;
    }
    return false;
}

} // namespace

X_STR XutPathFindFile(XutPath path, X_CONST_STR name, X_STR result) {
    if (name == nullptr)
        return nullptr;
    // The caller's buffer must hold PATH_MAX + 1 bytes. When nothing is found it is left as an
    // empty string.
    if (result != nullptr)
        return FindOnPath(path, name, result, PATH_MAX + 1) ? result : nullptr;
    bool ok{};
    {
        plex::ut::ProcessLock lock;
        ok = FindOnPath(path, name, path_find_buf, sizeof path_find_buf);
    }
    return ok ? path_find_buf : nullptr;
}

// File names: building, splitting, short base names and the temporary directory.
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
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

namespace {

bool EndsWithSlash(const char *s) {
    size_t n = std::strlen(s);
    return n > 0 && s[n - 1] == '/';
}

X_STR CopyString(const char *s, size_t n) {
    auto *out = static_cast<X_STR>(X_MALLOC(n + 1));
    std::memcpy(out, s, n);
    out[n] = '\0';
    return out;
}

// dir "/" name ext into the caller's buffer; an empty or NULL dir adds nothing.
X_STR JoinInto(X_STR result, const char *dir, const char *name, const char *ext) {
    if (result == nullptr || name == nullptr) {
        XutErrNumSet(3);
        return nullptr;
    }
    std::string s;
    if (dir != nullptr && *dir != '\0') {
        s = dir;
        if (!EndsWithSlash(dir))
            s += '/';
    }
    s += name;
    if (ext != nullptr)
        s += ext;
    std::memcpy(result, s.c_str(), s.size() + 1);
    return result;
}

// Process-wide result of XutGetFileName with no buffer; grown as needed, never freed.
char *file_name_buf = nullptr;
size_t file_name_cap = 0;

} // namespace

X_STR XutBuildFileName(X_STR result, X_CONST_STR dir, X_CONST_STR base, X_CONST_STR ext) {
    return JoinInto(result, dir, base, ext);
}

X_STR XutBuildDirName(X_STR result, X_CONST_STR dir, X_CONST_STR subdir) {
    return JoinInto(result, dir, subdir, nullptr);
}

X_BOOL XutHasExtension(X_CONST_STR name, X_CONST_STR ext) {
    if (name == nullptr || ext == nullptr)
        return FALSE;
    size_t n = std::strlen(name), e = std::strlen(ext);
    if (e > n)
        return FALSE;
    return strcasecmp(name + n - e, ext) == 0 ? TRUE : FALSE;
}

X_STR XutGetFileName(X_CONST_STR path, X_STR result) {
    if (path == nullptr) {
        XutErrNumSet(3);
        return nullptr;
    }
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    size_t n = std::strlen(name);
    if (result != nullptr) {
        std::memcpy(result, name, n + 1);
        return result;
    }
    XutProcessMutexLock();
    if (file_name_cap < n + 1) {
        file_name_buf = static_cast<char *>(X_REALLOC(file_name_buf, n + 1));
        file_name_cap = n + 1;
    }
    std::memcpy(file_name_buf, name, n + 1);
    X_STR out = file_name_buf;
    XutProcessMutexUnlock();
    return out;
}

X_BOOL XutFileExplodeName(X_CONST_STR path, X_STR *out_dir, X_STR *out_base, X_STR *out_ext) {
    if (path == nullptr || out_dir == nullptr || out_base == nullptr || out_ext == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    std::string s(path);
    size_t slash = s.rfind('/');
    size_t dot = s.rfind('.');
    std::string ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        dot + 1 < s.size()) {
        ext = s.substr(dot + 1);
        s.erase(dot);
    }
    std::string dir, base;
    if (slash != std::string::npos) {
        base = s.substr(slash + 1);
        dir = slash == 0 ? std::string("/") : s.substr(0, slash);
    } else {
        dir = ".";
        base = s;
    }
    *out_dir = *out_base = *out_ext = nullptr;
    if (base.empty() || base == "." || base == "..")
        return FALSE;
    *out_dir = CopyString(dir.data(), dir.size());
    *out_base = CopyString(base.data(), base.size());
    *out_ext = CopyString(ext.data(), ext.size());
    return TRUE;
}

X_BOOL XutGetTmpFilePath(X_STR buffer) {
    if (buffer == nullptr) {
        XutErrNumSet(3);
        return FALSE;
    }
    const char *candidates[] = {std::getenv("TMPDIR"), std::getenv("TMP"), std::getenv("TEMP"),
                                "/tmp"};
    for (const char *dir : candidates) {
        if (dir == nullptr || *dir == '\0' || std::strlen(dir) + 2 > PATH_MAX)
            continue;
        struct stat st{};
        if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || !XutFileWritable(dir))
            continue;
        std::strcpy(buffer, dir);
        if (!EndsWithSlash(dir))
            std::strcat(buffer, "/");
        return TRUE;
    }
    return FALSE;
}

X_INT4 XutGetZbHomeDirectoryType(void) { return 0; }
X_INT4 XutMvsDirectoryType(X_CONST_STR /*name*/) { return 0; }
X_INT4 XutMvsAccess(X_CONST_STR /*name*/, X_INT4 /*mode*/) { return -1; }

// Plain C streams of the file layer.
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>

#include <cerrno>
#include <cstdio>

FILE *XutFOpen(X_CONST_STR name, X_CONST_STR mode) {
    if (name == nullptr || mode == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // Close-on-exec ("e") added to the caller's mode; a mode longer than any fopen knows
    // is refused as fopen would refuse it.
    char m[16];
    if (std::snprintf(m, sizeof m, "%se", mode) >= static_cast<int>(sizeof m)) {
        XutErrNumSetC(EINVAL);
        return nullptr;
    }
    FILE *fp = std::fopen(name, m);
    if (fp == nullptr)
        XutErrNumSetC(errno);
    return fp;
}

X_BOOL XutFlushFile(FILE *fp) {
    if (fp == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (std::fflush(fp) != 0) {
        XutErrNumSetC(errno);
        return FALSE;
    }
    return TRUE;
}

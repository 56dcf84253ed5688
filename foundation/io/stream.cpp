// Plain C streams of the file layer.
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>

#include <cerrno>
#include <cstdio>
#include <string>

FILE *XutFOpen(X_CONST_STR name, X_CONST_STR mode) {
    if (name == nullptr || mode == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    std::string m = std::string(mode) + "e";
    FILE *fp = std::fopen(name, m.c_str());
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

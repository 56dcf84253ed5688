// Short base names for names the file system cannot take, with their map files.
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/core/alloc.h"

namespace {

// Turns a base name that is too long or holds characters unfit for a file name into eight hex
// digits, and writes the base to a map file named after them. XutBuildBaseName starts from a plain
// copy and hashes when NeedsShortName asks for it. If a candidate's map file names another base,
// HashOn carries on from the last hash to give the next candidate.
constexpr long kDefaultMaxBaseName = 255;

// The limit above which a base gets a short name; a value that is not a whole number
// of at least 0 leaves the default.
long MaxBaseName() {
    const char *text = std::getenv("ZB_MAX_BASE_NAME");
    if (text == nullptr || *text == '\0')
        return kDefaultMaxBaseName;
    char *end = nullptr;
    // strtol reports overflow through errno, so it is cleared first. For "12k" the end pointer
    // stops at the k and the default applies.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 0)
        return kDefaultMaxBaseName;
    return v;
}

bool NeedsShortName(const char *base, long limit) {
    if (static_cast<long>(std::strlen(base)) > limit)
        return true;
    for (const char *p = base; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '\\' || c >= 0x80 || !std::isprint(c))
            return true;
    }
    return false;
}

// Taking the previous hash lets a second pass over the same base give a new value. From 0, "a/b"
// gives 97, then 97 * 27 + 47 = 2666, then 2666 * 27 + 98 = 72080, printed as 00011990. Characters
// count as signed: byte 0xE9 adds -23, modulo 2^32. Another formula would no longer find existing
// map files.
uint32_t HashOn(uint32_t h, const char *base) {
    for (const char *p = base; *p; ++p)
        h = h * 27u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return h;
}

// The map file's first line without its line end: 1, or 0 when it has none, or -1 with
// error 30 when the heap refuses (the file stays the caller's to close).
int ReadFirstLine(FILE *fp, std::string &line) try {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(fp)) != EOF) {
        any = true;
        if (c == '\n')
            return 1;
        line.push_back(static_cast<char>(c));
    }
    // A last line without a line end still counts; 0 means the file had no byte at all.
    return any ? 1 : 0;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(-1);
}

} // namespace

X_BOOL XutBuildBaseName(X_CONST_STR dir, X_CONST_STR base, X_STR *out_base, X_INT4 create) try {
    if (dir == nullptr || base == nullptr || out_base == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (create != 0 && create != 1) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    size_t len = std::strlen(base);
    // At least nine bytes, for eight digits and the terminator: "a/b" is shorter than its short
    // name.
    auto *out = static_cast<X_STR>(X_MALLOC(len < 9 ? 9 : len + 1));
    if (out == nullptr)
        return plex::core::OutOfMemory(FALSE);
    std::memcpy(out, base, len + 1);
    *out_base = out;
    if (!NeedsShortName(base, MaxBaseName()))
        return TRUE;

    uint32_t h = 0;
    std::string map_name, line;
    for (;;) {
        h = HashOn(h, base);
        std::snprintf(out, 9, "%08lx", static_cast<unsigned long>(h));
        map_name.assign(dir);
        if (!map_name.empty() && map_name.back() != '/')
            map_name += '/';
        map_name += out;
        map_name += ".nam";
        if (!XutFileExists(map_name.c_str())) {
            // With create 0 the caller gets the first unclaimed short name, and no map file is
            // written.
            if (create == 0)
                return TRUE;
            FILE *fp = XutOpenFile(map_name.c_str(), "w+b");
            if (fp == nullptr)
                break;
            std::fprintf(fp, "%s\n", base);
            if (!XutCloseFile(fp))
                break;
            return TRUE;
        }
        FILE *fp = XutOpenFile(map_name.c_str(), "r+b");
        if (fp == nullptr)
            break;
        int got = ReadFirstLine(fp, line);
        XutCloseFile(fp);
        if (got < 0)
            break;
        if (got == 0) {
            XutErrNumSet(X_ERR_FILE_CORRUPT);
            break;
        }
        if (line == base)
            return TRUE;
    }
    X_FREE(out);
    *out_base = nullptr;
    return FALSE;
} catch (const std::bad_alloc &) {
    // The string operations that can throw run after *out_base was set, so it holds the buffer
    // here.
    X_FREE(*out_base);
    *out_base = nullptr;
    return plex::core::RefusedByContainer(FALSE);
}

// Credentials: typed byte blocks made by the caller, cloned, or read from the auth data
// file. A block is wiped before it is freed, so no credential byte stays in the heap.
#include <plexcore/ipc/sm.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/core/alloc.h"

namespace {

// A record holding the block as its own; NULL with error 30 when the heap refuses, the
// block then left to the caller.
XsmCredentials Adopt(X_UINT4 type, X_UCHAR *data, X_INT4 length) {
    auto *record = static_cast<XsmCredentials>(X_CALLOC(sizeof(XsmCredentialsStruct)));
    if (record == nullptr)
        return plex::core::OutOfMemory<XsmCredentials>(nullptr);
    record->type = type;
    record->data = data;
    record->length = length;
    return record;
}

// A zeroed block of length bytes (one byte for an empty block, so that data is never
// NULL); NULL with error 30.
X_UCHAR *NewBlock(X_INT4 length) {
    auto *block = static_cast<X_UCHAR *>(X_CALLOC(length > 0 ? static_cast<size_t>(length) : 1));
    if (block == nullptr)
        return plex::core::OutOfMemory<X_UCHAR *>(nullptr);
    return block;
}

void WipeAndFree(X_UCHAR *block, X_INT4 length) {
    if (block == nullptr)
        return;
    explicit_bzero(block, length > 0 ? static_cast<size_t>(length) : 1);
    X_FREE(block);
}

// Reads exactly n bytes; false on a short read or an error.
bool ReadExactly(int fd, void *buffer, size_t n) {
    auto *at = static_cast<unsigned char *>(buffer);
    while (n > 0) {
        ssize_t got = read(fd, at, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The auth data file's name, NULL when the option has no value or an empty one.
const char *AuthDataFileName() {
    XutOption option = XutOptionLookup("_auth_data_file");
    X_STR name = nullptr;
    X_INT4 saved = XutErrNumGet();
    if (option == nullptr || !XutOptionGetStr(option, &name) || name == nullptr || *name == '\0') {
        XutErrNumSet(saved);
        return nullptr;
    }
    return name;
}

// Credentials read from the open file: its head (type, then length, both big-endian), then
// exactly length bytes and nothing after them. NULL with error 7 (30 when the heap
// refuses).
XsmCredentials ReadCredentials(int fd, const char *name) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    const char *unsafe = nullptr;
    if (!S_ISREG(st.st_mode))
        unsafe = "is not a regular file";
    else if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0)
        unsafe = "may be read or written by group or others";
    if (unsafe != nullptr) {
        XutWarning("The auth data file %s is not used: it %s.\n", name, unsafe);
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    uint32_t head[2];
    if (!ReadExactly(fd, head, sizeof head)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    X_UINT4 type = ntohl(head[0]);
    auto length = static_cast<X_INT4>(ntohl(head[1]));
    if (length < 0 || st.st_size != static_cast<off_t>(length) + 8) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    X_UCHAR *block = NewBlock(length);
    if (block == nullptr)
        return nullptr;
    // The file may have changed since fstat: one more byte read is one too many.
    unsigned char extra;
    if (!ReadExactly(fd, block, static_cast<size_t>(length)) || ReadExactly(fd, &extra, 1)) {
        WipeAndFree(block, length);
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    XsmCredentials made = Adopt(type, block, length);
    if (made == nullptr)
        WipeAndFree(block, length);
    return made;
}

} // namespace

X_BOOL XsmCredentialsCreate(X_UINT4 type, const void *data, X_INT4 length,
                            XsmCredentials *credentials) {
    if (credentials == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (length < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    X_UCHAR *block = NewBlock(length);
    if (block == nullptr)
        return FALSE;
    if (data != nullptr && length > 0)
        std::memcpy(block, data, static_cast<size_t>(length));
    XsmCredentials made = Adopt(type, block, length);
    if (made == nullptr) {
        WipeAndFree(block, length);
        return FALSE;
    }
    *credentials = made;
    return TRUE;
}

X_BOOL XsmCredentialsCreateFromOption(XsmCredentials *credentials) {
    if (credentials == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    *credentials = nullptr;
    const char *name = AuthDataFileName();
    if (name == nullptr)
        return TRUE; // no credentials, which is no error
    // The name is looked up once: what is checked is the file that is read. O_NONBLOCK
    // keeps a FIFO in its place from blocking the open.
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    XsmCredentials made = ReadCredentials(fd, name);
    close(fd);
    if (made == nullptr)
        return FALSE;
    *credentials = made;
    return TRUE;
}

X_BOOL XsmCredentialsClone(XsmCredentials credentials, XsmCredentials *copy) {
    if (copy == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (credentials == nullptr) {
        *copy = nullptr;
        return TRUE;
    }
    return XsmCredentialsCreate(credentials->type, credentials->data, credentials->length, copy);
}

X_BOOL XsmCredentialsDestroy(XsmCredentials *credentials) {
    if (credentials == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XsmCredentials record = *credentials;
    if (record != nullptr) {
        WipeAndFree(record->data, record->length);
        X_FREE(record);
        *credentials = nullptr;
    }
    return TRUE;
}

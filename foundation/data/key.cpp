// Key records: an owned copy of a key's bytes.
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>

#include <string.h>

#include <cstring>

XutKey XutKeyCreate(const void *bytes, X_INT4 length) {
    if (bytes == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (length < 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    auto *key = static_cast<XutKey>(
        XutMallocCheck(sizeof(XutKeyStruct), "encrypt_key", __FILE__, __LINE__));
    // At least one byte, so that an empty key still has bytes and compares equal to
    // another empty key.
    const X_SIZE room = length > 0 ? static_cast<X_SIZE>(length) : 1;
    key->key = static_cast<X_UCHAR *>(XutMallocCheck(room, "encrypt_key->key", __FILE__, __LINE__));
    std::memcpy(key->key, bytes, static_cast<X_SIZE>(length));
    key->length = length;
    return key;
}

X_BOOL XutKeyDestroy(XutKey key) {
    if (key == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Key bytes never linger in freed memory.
    explicit_bzero(key->key, static_cast<X_SIZE>(key->length));
    XutFreeCheck(key->key, "encrypt_key->key", __FILE__, __LINE__);
    XutFreeCheck(key, "encrypt_key", __FILE__, __LINE__);
    return TRUE;
}

X_BOOL XutKeyCompare(XutKey key1, XutKey key2) {
    if (key1 == nullptr || key2 == nullptr || key1->key == nullptr || key2->key == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (key1->length != key2->length)
        return FALSE;
    return std::memcmp(key1->key, key2->key, static_cast<X_SIZE>(key1->length)) == 0 ? TRUE : FALSE;
}

// The per-type key table: keys of message types, held transformed.
#include <plexcore/msg/mtkey.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>

#include <atomic>
#include <cstdint>

#include "foundation/core/alloc.h"
#include "messages/mt.h"
#include "messages/mt_key.h"

namespace {

// Keeps one record per message type number, with that type's key and a pair of function pointers,
// in a hash table made on first use. The setter, the function getters and the lookup by number
// take the key-table mutex first, then reach the record through Table and Lookup. A key is stored
// as a transformed copy, and XmsgMtSetKey turns the stored bytes back only while it compares them
// with a new key. The empty flag stands outside the mutex and changes once, when the table is
// created.
constexpr X_UCHAR kTransform = 0x5A;
constexpr X_INT4 kTableSize = 100;

XutHash key_table = nullptr;
// 1 until the table is made; read without a lock.
std::atomic<int32_t> table_empty{1};

// The table, made on first use; the caller holds the key-table mutex. NULL with 30.
XutHash Table() {
    if (key_table == nullptr) {
        key_table = XutHashCreateInt(kTableSize);
        if (key_table == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return nullptr;
        }
        // The release store pairs with the acquire load in XmsgMtIsEncryptTableEmpty. Making the
        // table is what clears the flag, so a mere lookup that makes it does so too, before a
        // record exists.
        table_empty.store(0, std::memory_order_release);
    }
    return key_table;
}

XmsgMtEncryptInfo Lookup(XutHash table, X_INT4 num) {
    // Saved and restored around the lookup, so a type without a record leaves the error state as
    // it was and the caller decides what to report.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // The type number itself, cast to pointer size, is the hash key; XmsgMtSetKey must insert with
    // the same cast.
    auto *info = static_cast<XmsgMtEncryptInfo>(
        XutHashLookup(table, reinterpret_cast<X_PTR>(static_cast<intptr_t>(num))));
    XutErrNumRestore(state);
    return info;
}

// Transforms the copy alone, so the caller's key keeps its bytes.
XutKey TransformedCopy(XutKey key) {
    XutKey copy = XutKeyCreate(key->key, key->length);
    if (copy != nullptr)
        XmsgMtEncryptKey(copy);
    return copy;
}

bool TypeNum(XmsgMt mt, X_INT4 *num) {
    if (mt == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    return XmsgMtGetNum(mt, num);
}

// A type without a record gives FALSE with *func null and sets no error here; the earlier exits
// leave *func unwritten.
X_BOOL GetFunc(XmsgMt mt, XmsgMtCryptFunc *func, bool encrypt) {
    X_INT4 num = 0;
    if (func == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!TypeNum(mt, &num))
        return FALSE;
    plex::msg::MutexHold hold(plex::msg::KeyTableMutex());
    XutHash table = Table();
    if (table == nullptr)
        return FALSE;
    XmsgMtEncryptInfo info = Lookup(table, num);
    *func = info == nullptr ? nullptr : encrypt ? info->encrypt_func : info->decrypt_func;
    return info != nullptr;
}

} // namespace

Xmsg msgDefaultEncryptFuncInternal(Xmsg, X_PTR) {
    XutFatalError("%s", "msgDefaultEncryptFuncInternal is no longer a supported function, please "
                        "contact Ombrix support for more information.\n");
    return nullptr;
}

Xmsg msgDefaultDecryptFuncInternal(Xmsg, X_PTR) {
    XutFatalError("%s", "msgDefaultDecryptFuncInternal is no longer a supported function, please "
                        "contact Ombrix support for more information.\n");
    return nullptr;
}

// A null key removes the stored one, but on a type without a record it makes a keyless record: two
// such calls on a new type give TRUE, then FALSE with already exists.
X_BOOL XmsgMtSetKey(XmsgMt mt, XutKey key) {
    X_INT4 num = 0;
    if (!TypeNum(mt, &num))
        return FALSE;
    plex::msg::MutexHold hold(plex::msg::KeyTableMutex());
    XutHash table = Table();
    if (table == nullptr)
        return FALSE;
    XmsgMtEncryptInfo info = Lookup(table, num);
    if (info == nullptr) {
        info = static_cast<XmsgMtEncryptInfo>(X_CALLOC(sizeof *info));
        if (info == nullptr) {
            XutErrNumSet(X_ERR_NO_MEMORY);
            return FALSE;
        }
        info->key = key != nullptr ? TransformedCopy(key) : nullptr;
        info->encrypt_func = msgDefaultEncryptFuncInternal;
        info->decrypt_func = msgDefaultDecryptFuncInternal;
        // The record is not in the table on either failure, so it and its key are freed directly.
        if ((key != nullptr && info->key == nullptr) ||
            !XutHashInsert(table, reinterpret_cast<X_PTR>(static_cast<intptr_t>(num)), info)) {
            if (info->key != nullptr)
                XutKeyDestroy(info->key);
            X_FREE(info);
            XutErrNumSet(X_ERR_NO_MEMORY);
            return FALSE;
        }
        return TRUE;
    }
    if (key == nullptr) {
        if (info->key == nullptr) {
            XutErrNumSet(X_ERR_ALREADY_EXISTS);
            return FALSE;
        }
        // Only the key goes; the record stays, so the function getters still succeed for this
        // type.
        XutKeyDestroy(info->key);
        info->key = nullptr;
        return TRUE;
    }
    if (info->key != nullptr) {
        // The bytes are turned back in place and must be transformed again before the early
        // return, or the next comparison would shift them twice.
        XmsgMtDecryptKey(info->key);
        bool same = XutKeyCompare(info->key, key);
        XmsgMtEncryptKey(info->key);
        if (same) {
            XutErrNumSet(X_ERR_ALREADY_EXISTS);
            return FALSE;
        }
    }
    // Made before the old key is destroyed, so a refused copy leaves the old key in place.
    XutKey fresh = TransformedCopy(key);
    if (fresh == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    if (info->key != nullptr)
        XutKeyDestroy(info->key);
    info->key = fresh;
    return TRUE;
}

X_BOOL XmsgMtGetEncryptInfoByNumInternal(X_INT4 num, XmsgMtEncryptInfo *info) {
    if (info == nullptr)
        return FALSE;
    plex::msg::MutexHold hold(plex::msg::KeyTableMutex());
    XutHash table = Table();
    XmsgMtEncryptInfo found = table != nullptr ? Lookup(table, num) : nullptr;
    // A record whose key was removed counts as not found.
    if (found == nullptr || found->key == nullptr) {
        *info = nullptr;
        return FALSE;
    }
    *info = found;
    return TRUE;
}

X_BOOL XmsgMtGetEncryptFunc(XmsgMt mt, XmsgMtCryptFunc *func) {
    return GetFunc(mt, func, true);
}

X_BOOL XmsgMtGetDecryptFunc(XmsgMt mt, XmsgMtCryptFunc *func) {
    return GetFunc(mt, func, false);
}

X_BOOL XmsgMtSetEncryptFunc(XmsgMt, XmsgMtCryptFunc, X_PTR) {
    XutFatalError("%s", "XmsgMtSetEncryptFunc is no longer a supported function, please contact "
                        "Ombrix support for more information.\n");
    return FALSE;
}

X_BOOL XmsgMtSetDecryptFunc(XmsgMt, XmsgMtCryptFunc, X_PTR) {
    XutFatalError("%s", "XmsgMtSetDecryptFunc is no longer a supported function, please contact "
                        "Ombrix support for more information.\n");
    return FALSE;
}

// Adds kTransform to each byte modulo 256, in place: 0xF0 becomes 0x4A, and XmsgMtDecryptKey
// brings it back to 0xF0. Calls must be paired, since a second one shifts the bytes again.
void XmsgMtEncryptKey(XutKey key) {
    if (key == nullptr || key->key == nullptr)
        return;
    for (X_INT4 i = 0; i < key->length; i++)
        key->key[i] = static_cast<X_UCHAR>(key->key[i] + kTransform);
}

void XmsgMtDecryptKey(XutKey key) {
    if (key == nullptr || key->key == nullptr)
        return;
    for (X_INT4 i = 0; i < key->length; i++)
        key->key[i] = static_cast<X_UCHAR>(key->key[i] - kTransform);
}

X_BOOL XmsgMtIsEncryptTableEmpty(void) {
    return table_empty.load(std::memory_order_acquire) != 0 ? TRUE : FALSE;
}

// The highest-sequence-number tables of a connection. This release keeps them in memory.
#include <plexcore/conn/spool.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/strutil.h>

#include <cstring>
#include <initializer_list>

#include "foundation/core/alloc.h"

namespace {

// The highest number accepted on one stream key.
struct HsnEntry {
    XconnHsn hsn;
    char *key;
    X_UINT4 number;
    X_REAL8 expiry;
    X_REAL8 last_modified;
    X_INT4 file_pos;
};

X_INT4 FreeEntry(X_PTR, X_PTR value, X_PTR) {
    auto *entry = static_cast<HsnEntry *>(value);
    if (entry->key != nullptr)
        X_FREE(entry->key);
    X_FREE(entry);
    return 0;
}

} // namespace

struct XconnHsnStruct {
    Xconn conn;
    char *name;
    char *full_name;
    XutHash entries;
    X_INT4 memory;
    X_REAL8 expiry;
};

XconnHsn XconnHsnCreate(Xconn conn, X_CONST_STR name, X_REAL8 expiry) {
    if (conn == nullptr || name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (XutStrCmpi(name, "memory") != 0) {
        XutErrNumSet(X_ERR_UNSUPPORTED);
        return nullptr;
    }
    auto hsn = static_cast<XconnHsn>(X_CALLOC(sizeof(XconnHsnStruct)));
    if (hsn == nullptr)
        return plex::core::OutOfMemory<XconnHsn>(nullptr);
    hsn->conn = conn;
    hsn->expiry = expiry;
    hsn->memory = 1;
    hsn->name = plex::core::CopyN(name, std::strlen(name));
    hsn->full_name = plex::core::CopyN(name, std::strlen(name));
    hsn->entries = XutHashCreateStri(4);
    if (hsn->name == nullptr || hsn->full_name == nullptr || hsn->entries == nullptr) {
        XconnHsnDestroy(hsn);
        return plex::core::OutOfMemory<XconnHsn>(nullptr);
    }
    return hsn;
}

X_BOOL XconnHsnDestroy(XconnHsn hsn) {
    if (hsn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (hsn->entries != nullptr)
        XutHashDestroy(hsn->entries, FreeEntry, nullptr);
    for (char *text : {hsn->name, hsn->full_name})
        if (text != nullptr)
            X_FREE(text);
    X_FREE(hsn);
    return TRUE;
}

// The message spool of a connection's guaranteed messages. This release keeps spools in
// memory: each entry holds a clone of the spooled message.
#include <plexcore/conn/spool.h>
#include <plexcore/msg/header.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/time.h>

#include <cstring>
#include <initializer_list>

#include "foundation/core/alloc.h"
#include "messages/msg.h"

namespace {

// One spooled message: its expiration (or minus the time it was spooled), its number and
// the spool's clone.
struct SpoolEntry {
    X_REAL8 time;
    X_UINT4 seq_num;
    Xmsg clone;
};

bool Fail(X_INT4 err) {
    XutErrNumSet(err);
    return false;
}

// What a message counts against the maximum size.
X_INT8 Estimate(Xmsg msg) {
    return static_cast<X_INT8>(msg->field_data_buf.size) + msg->variable_data_buf.size + 240;
}

} // namespace

struct XconnSpoolStruct {
    char *name;
    char *full_name;
    SpoolEntry *entries; // entries[0] is unused: entries run from 1 to count - 1
    X_INT4 capacity;
    X_INT4 count;
    X_INT4 memory;
    X_UINT4 hsn;
    X_INT8 size;
    X_INT4 max_size;
    X_REAL8 earliest_expiration;
};

XconnSpool XconnSpoolCreate(Xconn conn, X_CONST_STR name) {
    if (conn == nullptr || name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (XutStrCmpi(name, "memory") != 0) {
        XutErrNumSet(X_ERR_UNSUPPORTED);
        return nullptr;
    }
    auto spool = static_cast<XconnSpool>(X_CALLOC(sizeof(XconnSpoolStruct)));
    if (spool == nullptr)
        return plex::core::OutOfMemory<XconnSpool>(nullptr);
    spool->name = plex::core::CopyN(name, std::strlen(name));
    spool->full_name = plex::core::CopyN(name, std::strlen(name));
    spool->entries = static_cast<SpoolEntry *>(X_CALLOC(sizeof(SpoolEntry)));
    if (spool->name == nullptr || spool->full_name == nullptr || spool->entries == nullptr) {
        XconnSpoolDestroy(spool);
        return plex::core::OutOfMemory<XconnSpool>(nullptr);
    }
    spool->capacity = 1;
    spool->count = 1;
    spool->memory = 1;
    return spool;
}

X_BOOL XconnSpoolDestroy(XconnSpool spool) {
    if (spool == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    for (X_INT4 i = 1; i < spool->count; i++)
        if (spool->entries[i].clone != nullptr)
            XconnMsgDestroy(spool->entries[i].clone);
    for (char *text : {spool->name, spool->full_name})
        if (text != nullptr)
            X_FREE(text);
    if (spool->entries != nullptr)
        X_FREE(spool->entries);
    X_FREE(spool);
    return TRUE;
}

X_BOOL XconnSpoolMsgInsert(XconnSpool spool, Xmsg msg) {
    if (spool == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (msg->delivery_mode != 1 && msg->delivery_mode != 2)
        return Fail(X_ERR_VALUE_INVALID);
    if (msg->delivery_timeout < 0.0)
        msg->delivery_timeout = 0.0;
    X_INT8 estimate = Estimate(msg);
    if (spool->max_size > 0 && spool->size + estimate > spool->max_size)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    if (spool->count == spool->capacity) {
        X_INT4 capacity = spool->capacity * 2;
        auto *grown = static_cast<SpoolEntry *>(
            X_REALLOC(spool->entries, sizeof(SpoolEntry) * static_cast<size_t>(capacity)));
        if (grown == nullptr)
            return plex::core::OutOfMemory(FALSE);
        spool->entries = grown;
        spool->capacity = capacity;
    }
    X_UINT4 seq_num = spool->hsn + 1;
    if (seq_num == 0)
        seq_num = 1;
    X_UINT4 old = msg->seq_num;
    msg->seq_num = seq_num;
    Xmsg clone = XmsgClone(msg);
    if (clone == nullptr) {
        msg->seq_num = old;
        return FALSE;
    }
    spool->hsn = seq_num;
    X_REAL8 now = XutGetWallTime();
    SpoolEntry &entry = spool->entries[spool->count++];
    X_REAL8 timeout = msg->delivery_timeout;
    if (timeout != 0.0) {
        entry.time = now + timeout;
        if (spool->earliest_expiration == 0.0 || spool->earliest_expiration > entry.time)
            spool->earliest_expiration = entry.time;
    } else {
        entry.time = -now;
    }
    entry.seq_num = seq_num;
    entry.clone = clone;
    spool->size += estimate;
    return TRUE;
}

X_BOOL XconnSpoolMsgDelete(XconnSpool spool, X_UINT4 seq_num) {
    if (spool == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (seq_num == 0)
        return Fail(X_ERR_VALUE_INVALID);
    for (X_INT4 i = 1; i < spool->count; i++) {
        SpoolEntry &entry = spool->entries[i];
        if (entry.seq_num != seq_num)
            continue;
        spool->size -= Estimate(entry.clone);
        XconnMsgDestroy(entry.clone);
        std::memmove(&spool->entries[i], &spool->entries[i + 1],
                     sizeof(SpoolEntry) * static_cast<size_t>(spool->count - i - 1));
        spool->count--;
        return TRUE;
    }
    return Fail(X_ERR_NOT_FOUND);
}

X_BOOL XconnSpoolGetNumMsgs(XconnSpool spool, X_INT4 *count) {
    if (spool == nullptr || count == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *count = spool->count - 1;
    return TRUE;
}

X_BOOL XconnSpoolSetMaxSize(XconnSpool spool, X_INT4 bytes) {
    if (spool == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (bytes < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    spool->max_size = bytes;
    return TRUE;
}

X_BOOL XconnSpoolGetMaxSize(XconnSpool spool, X_INT4 *bytes) {
    if (spool == nullptr || bytes == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *bytes = spool->max_size;
    return TRUE;
}

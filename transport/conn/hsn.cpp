// The highest-sequence-number tables of a connection: per stream key, the highest number
// accepted, in memory or also in a ".hsn" file of records (key, NUL, 32-bit number,
// little-endian). New keys are appended; a number is rewritten in place. Nothing is
// synced: a lost update can only let a duplicate through, never lose a message.
#include <plexcore/conn/spool.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/time.h>
#include <plexcore/ut/trace.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/core/alloc.h"
#include "transport/conn/conn.h"
#include "transport/conn/gmd_dir.h"
#include "transport/conn/gmd_io.h"
#include "transport/conn/hsn.h"
#include "transport/conn/spool_map.h"

namespace {

// How far behind the stored number a resent record may lie and still count as a duplicate. At this
// distance or beyond, and for a negative distance, the record is taken as new.
constexpr X_INT4 kWrapWindow = 1000000000;

bool Fail(X_INT4 err) {
    return plex::conn::GmdFail(err);
}

bool FailC(int err) {
    return plex::conn::GmdFailC(err);
}

// The table's debug lines on the connection's trace.
enum class Event { kCreate, kInit, kDestroy, kExpire };

void Trace(XconnHsn hsn, Event event, const char *key, X_UINT4 number) {
    if (hsn->conn == nullptr)
        return;
    XutTraceRec trace = hsn->conn->trace;
    auto n = static_cast<long>(number);
    switch (event) {
    case Event::kCreate:
        XutTrace(trace, 9, "HSN ENTRY CREATE : {'%s', %ld}\n", key, n);
        break;
    case Event::kInit:
        XutTrace(trace, 9, "HSN ENTRY INIT : {'%s', %ld}\n", key, n);
        break;
    case Event::kDestroy:
        XutTrace(trace, 9, "HSN ENTRY DESTROY : {'%s', %ld}\n", key, n);
        break;
    case Event::kExpire:
        XutTrace(trace, 9, "HSN ENTRY EXPIRE : {'%s', %ld}\n", key, n);
        break;
    }
}

// The destroy line is traced through entry->hsn, so the table structure must still exist when an
// entry is freed.
void FreeEntry(XconnHsnEntry entry) {
    Trace(entry->hsn, Event::kDestroy, entry->key, entry->number);
    X_FREE(entry->key);
    X_FREE(entry);
}

X_INT4 FreeEntryCb(X_PTR, X_PTR value, X_PTR) {
    FreeEntry(static_cast<XconnHsnEntry>(value));
    return 0;
}

// The key is copied from len bytes and owned by the entry. The idle clock starts now, so an entry
// loaded from a file gets a full expiry period from the moment of loading, whatever its age on
// disk.
XconnHsnEntry NewEntry(XconnHsn hsn, const char *key, size_t len, X_UINT4 number, X_INT8 pos) {
    auto entry = static_cast<XconnHsnEntry>(X_CALLOC(sizeof(XconnHsnEntryStruct)));
    if (entry == nullptr)
        return plex::core::OutOfMemory<XconnHsnEntry>(nullptr);
    entry->key = plex::core::CopyN(key, len);
    if (entry->key == nullptr) {
        X_FREE(entry);
        return plex::core::OutOfMemory<XconnHsnEntry>(nullptr);
    }
    entry->hsn = hsn;
    entry->number = number;
    entry->expiry = hsn->expiry;
    entry->last_modified = XutGetWallTime();
    entry->file_pos = pos;
    return entry;
}

// The stream key of an acknowledgement record: its sender ("_null" without one), and
// for an ordered stream "." and the stream id.
std::string StreamKey(const XconnAck *ack) {
    std::string key = ack->sender != nullptr ? ack->sender : "_null";
    if (ack->sod_sid != nullptr) {
        key += '.';
        key += ack->sod_sid;
    }
    return key;
}

// The signed distance from the record's number back to the entry's.
X_INT4 Behind(const XconnHsnEntryStruct *entry, const XconnAck *ack) {
    // The subtraction wraps in 32 bits, so order holds across the overflow: stored 5 against
    // record 4294967290 gives 11 (behind), stored 4294967295 against record 2 gives -3 (ahead).
    return static_cast<X_INT4>(entry->number - ack->seq_num);
}

// Records of an ordered stream are compared with the stored number in every case, others only when
// flagged as resent. For the rest, the duplicate check answers no and the update stores the number
// without comparing.
bool Resent(const XconnAck *ack) {
    return ack->sod_sid != nullptr || ack->resend != 0;
}

// Parses a table file: records of key, NUL and a 4-byte number, with runs of NUL bytes
// before and between them. A record cut short is 24. A key met twice (in any letter
// case) keeps its later record.
bool LoadFile(XconnHsn hsn, const std::vector<unsigned char> &bytes) {
    size_t n = bytes.size(), i = 0;
    for (;;) {
        while (i < n && bytes[i] == 0)
            i++;
        if (i == n)
            return true;
        const unsigned char *nul =
            static_cast<const unsigned char *>(std::memchr(&bytes[i], 0, n - i));
        if (nul == nullptr)
            return Fail(X_ERR_FILE_CORRUPT);
        size_t end = static_cast<size_t>(nul - bytes.data());
        // memchr found the NUL inside the buffer, so end is below n and the subtraction can't
        // wrap.
        if (n - end - 1 < 4)
            return Fail(X_ERR_FILE_CORRUPT);
        X_UINT4 number = plex::conn::MapGet4(&bytes[end + 1]);
        auto pos = static_cast<X_INT8>(end + 1);
        const char *key = reinterpret_cast<const char *>(&bytes[i]);
        // The key can be used in place as a C string, because the NUL found above ends it.
        auto old = static_cast<XconnHsnEntry>(XutHashLookup(hsn->entries, const_cast<char *>(key)));
        // The position moves to the later record together with the number. Updates then rewrite
        // the record that the next load will prefer.
        if (old != nullptr) {
            old->number = number;
            old->file_pos = pos;
        } else {
            XconnHsnEntry entry = NewEntry(hsn, key, end - i, number, pos);
            if (entry == nullptr)
                return false;
            if (!XutHashInsert(hsn->entries, entry->key, entry)) {
                FreeEntry(entry);
                return plex::core::OutOfMemory(false);
            }
            Trace(hsn, Event::kInit, entry->key, number);
        }
        // Steps over the NUL and the four number bytes, so zero bytes inside a number aren't taken
        // for padding. With key "AB" at 0, the NUL is at 2, the number at 3 to 6, and the scan
        // goes on at 7.
        i = end + 5;
    }
}

// A failure may leave the name, the descriptor and some entries set in the table; XconnHsnCreate
// then releases them all through XconnHsnDestroy.
bool OpenFile(XconnHsn hsn) try {
    std::string path;
    if (!plex::conn::GmdFilePath(hsn->conn, hsn->name, ".hsn", true, &path))
        return false;
    hsn->full_name = plex::core::CopyN(path.c_str(), path.size());
    if (hsn->full_name == nullptr)
        return plex::core::OutOfMemory(false);
    // Decided before the open, since it is passed to it and later chooses between syncing a new
    // file and parsing an existing one.
    bool fresh = !plex::conn::GmdPathExists(path.c_str());
    hsn->fd = plex::conn::GmdOpenFile(path.c_str(), fresh);
    if (hsn->fd < 0)
        return false;
    if (fresh) {
        // Creation is made durable, both the file and its directory entry. If either sync fails,
        // FailC takes errno before unlink can change it, and the file is removed so that a later
        // create doesn't find a half-made one.
        if (plex::conn::GmdIoCurrent().fdatasync(hsn->fd) != 0 ||
            !plex::conn::GmdSyncParent(path.c_str())) {
            FailC(errno);
            plex::conn::GmdIoCurrent().unlink(path.c_str());
            return false;
        }
        return true;
    }
    struct stat st;
    if (fstat(hsn->fd, &st) != 0)
        return FailC(errno);
    if (st.st_size > INT_MAX)
        return FailC(EOVERFLOW);
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer(false);
    }
    // An existing file of length zero is a valid empty table and needs no read. A short read
    // leaves errno at 0 and is reported as corruption.
    if (!bytes.empty() && !plex::conn::GmdReadAll(hsn->fd, bytes.data(), bytes.size(), 0))
        return errno != 0 ? FailC(errno) : Fail(X_ERR_FILE_CORRUPT);
    // New records go after the whole existing content, including any NUL padding at its end.
    hsn->file_end = st.st_size;
    return LoadFile(hsn, bytes);
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(false);
}

} // namespace

XconnHsn XconnHsnCreate(Xconn conn, X_CONST_STR name, X_REAL8 expiry) {
    if (conn == nullptr || name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    auto hsn = static_cast<XconnHsn>(X_CALLOC(sizeof(XconnHsnStruct)));
    if (hsn == nullptr)
        return plex::core::OutOfMemory<XconnHsn>(nullptr);
    hsn->conn = conn;
    hsn->expiry = expiry;
    // Set before the first step that can fail: XconnHsnDestroy closes any descriptor from 0 up, so
    // a zeroed field would make it close descriptor 0.
    hsn->fd = -1;
    hsn->name = plex::core::CopyN(name, std::strlen(name));
    hsn->entries = XutHashCreateStri(4);
    if (hsn->name == nullptr || hsn->entries == nullptr) {
        XconnHsnDestroy(hsn);
        return plex::core::OutOfMemory<XconnHsn>(nullptr);
    }
    // The name "memory", in any letter case, selects a table without a file; XconnHsnFileDelete
    // applies the same test.
    if (XutStrCmpi(name, "memory") == 0) {
        hsn->memory = 1;
        hsn->full_name = plex::core::CopyN(name, std::strlen(name));
        if (hsn->full_name == nullptr) {
            XconnHsnDestroy(hsn);
            return plex::core::OutOfMemory<XconnHsn>(nullptr);
        }
        return hsn;
    }
    if (!OpenFile(hsn)) {
        // The cause of the failed open is kept across the clean-up, which could replace it.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XconnHsnDestroy(hsn);
        XutErrNumRestore(state);
        return nullptr;
    }
    return hsn;
}

// Also takes a partly built table from XconnHsnCreate, hence the check of each part. Entries go
// first, because freeing them still reads the table's connection for the trace.
X_BOOL XconnHsnDestroy(XconnHsn hsn) {
    if (hsn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (hsn->entries != nullptr)
        XutHashDestroy(hsn->entries, FreeEntryCb, nullptr);
    if (hsn->fd >= 0)
        close(hsn->fd);
    for (char *text : {hsn->name, hsn->full_name})
        if (text != nullptr)
            X_FREE(text);
    X_FREE(hsn);
    return TRUE;
}

// Finds the entry of the record's stream or creates it, appending a file record for a new key. The
// entry stays owned by the table and is valid until it expires or the table is destroyed.
X_BOOL XconnHsnGetEntry(XconnHsn hsn, XconnAck *ack, XconnHsnEntry *out) try {
    if (hsn == nullptr || ack == nullptr || out == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    std::string key = StreamKey(ack);
    X_INT4 state[X_ERR_STATE_WORDS];
    // A missing key is a normal case here, so whatever the lookup does to the caller's error state
    // is undone.
    XutErrNumSave(state);
    auto entry = static_cast<XconnHsnEntry>(XutHashLookup(hsn->entries, key.data()));
    XutErrNumRestore(state);
    if (entry != nullptr) {
        *out = entry;
        return TRUE;
    }
    // The number follows the key and its NUL: with file_end 100 and a key of 5 bytes it lies at
    // 106, and file_end becomes 110 once the entry is in.
    X_INT8 pos = hsn->memory ? 0 : hsn->file_end + static_cast<X_INT8>(key.size()) + 1;
    // Starting one below the record's number keeps this first record from counting as a duplicate:
    // for 7 the entry holds 6, a distance of -1. For 0 it wraps to 4294967295, and the distance is
    // still -1.
    entry = NewEntry(hsn, key.data(), key.size(), ack->seq_num - 1, pos);
    if (entry == nullptr)
        return FALSE;
    if (!hsn->memory) {
        std::string record = key;
        record += '\0';
        unsigned char number[4];
        plex::conn::MapPut4(number, entry->number);
        record.append(reinterpret_cast<const char *>(number), 4);
        // The record is written before the entry enters the hash, and file_end moves only after
        // both succeeded. A failed append therefore leaves the old end in force, and the next one
        // starts at the same place.
        if (!plex::conn::GmdWriteAll(hsn->fd, record.data(), record.size(),
                                     static_cast<off_t>(hsn->file_end))) {
            // Kept because the truncation below may change errno.
            int err = errno;
            // Cut back whatever part of the record reached the file.
            plex::conn::GmdIoCurrent().ftruncate(hsn->fd, static_cast<off_t>(hsn->file_end));
            X_FREE(entry->key);
            X_FREE(entry);
            return FailC(err);
        }
    }
    // The record is already in the file at this point, so it is cut off again to keep file and
    // memory in step. The entry is freed directly, without a destroy line, as its create line was
    // never traced.
    if (!XutHashInsert(hsn->entries, entry->key, entry)) {
        if (!hsn->memory)
            plex::conn::GmdIoCurrent().ftruncate(hsn->fd, static_cast<off_t>(hsn->file_end));
        X_FREE(entry->key);
        X_FREE(entry);
        return plex::core::OutOfMemory(FALSE);
    }
    if (!hsn->memory)
        hsn->file_end = pos + 4;
    Trace(hsn, Event::kCreate, entry->key, entry->number);
    *out = entry;
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(FALSE);
}

// Compares without changing the stored number; that is left to XconnHsnEntryUpdateHsn. The idle
// clock is refreshed even for a duplicate, so a stream that merely repeats itself doesn't expire.
X_BOOL XconnHsnEntryCheckDupMsg(XconnHsnEntry entry, XconnAck *ack, X_INT4 *duplicate) {
    if (entry == nullptr || ack == nullptr || duplicate == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *duplicate = 0;
    entry->last_modified = XutGetWallTime();
    if (!Resent(ack))
        return TRUE;
    X_INT4 d = Behind(entry, ack);
    // With 10 stored, a resent 10 or 8 is a duplicate (distance 0 or 2), while 11 gives -1 and is
    // new.
    if (d >= 0 && d < kWrapWindow) {
        XconnHsn hsn = entry->hsn;
        if (hsn->conn != nullptr)
            XutTrace(hsn->conn->trace, 9, "Duplicate ACK'ed message {'%s', '%s', %ld}\n",
                     ack->sender != nullptr ? ack->sender : "_null",
                     ack->sod_sid != nullptr ? ack->sod_sid : "NULL",
                     static_cast<long>(ack->seq_num));
        *duplicate = 1;
    }
    return TRUE;
}

X_BOOL XconnHsnEntryUpdateHsn(XconnHsnEntry entry, XconnAck *ack) {
    if (entry == nullptr || ack == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // A resent record that is not ahead succeeds without effect, so it can't move the number back.
    // A record that isn't resent is stored even when its number is lower.
    if (Resent(ack)) {
        X_INT4 d = Behind(entry, ack);
        if (d >= 0 && d < kWrapWindow)
            return TRUE;
    }
    X_UINT4 old = entry->number;
    entry->number = ack->seq_num;
    XconnHsn hsn = entry->hsn;
    if (hsn->memory)
        return TRUE;
    unsigned char number[4];
    plex::conn::MapPut4(number, entry->number);
    // Four bytes are overwritten in place, so the file doesn't grow. On failure the old number
    // returns to memory, and the caller can offer the record again.
    if (!plex::conn::GmdWriteAll(hsn->fd, number, 4, static_cast<off_t>(entry->file_pos))) {
        entry->number = old;
        return FailC(errno);
    }
    return TRUE;
}

X_BOOL XconnHsnEntryUpdateLmt(XconnHsnEntry entry, XconnAck *ack) {
    if (entry == nullptr || ack == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    entry->last_modified = XutGetWallTime();
    return TRUE;
}

// Drops idle entries from memory only. Their file records stay and load again with the next
// create; if the stream returns before that, XconnHsnGetEntry appends a second record, which
// LoadFile prefers. Entry pointers obtained earlier may dangle after this call.
X_BOOL XconnHsnCheckExpired(XconnHsn hsn) try {
    if (hsn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    struct Walk {
        X_REAL8 now;
        std::vector<XconnHsnEntry> idle;
    } walk{XutGetWallTime(), {}};
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // Idle entries are only collected here and deleted after the walk, so the hash isn't changed
    // while it is being traversed.
    X_INT4 refused = XutHashTraverse(
        hsn->entries,
        [](X_PTR, X_PTR value, X_PTR arg) -> X_INT4 {
            auto *w = static_cast<Walk *>(arg);
            auto entry = static_cast<XconnHsnEntry>(value);
            // An entry idle for exactly the expiry time stays; it has to exceed it.
            if (w->now - entry->last_modified <= entry->hsn->expiry)
                return 0;
            // The exception is caught here so that it doesn't pass through the hash library's
            // traversal. The nonzero result reports it, and entries collected so far are still
            // removed below.
            try {
                w->idle.push_back(entry);
            } catch (const std::bad_alloc &) {
                return 1;
            }
            return 0;
        },
        &walk);
    XutErrNumRestore(state);
    for (XconnHsnEntry entry : walk.idle) {
        Trace(hsn, Event::kExpire, entry->key, entry->number);
        // The hash entry goes first, because the key used to find it belongs to the entry freed
        // next.
        XutHashDelete(hsn->entries, entry->key);
        FreeEntry(entry);
    }
    if (refused != 0)
        return plex::core::RefusedByContainer(FALSE);
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(FALSE);
}

X_BOOL XconnHsnFileDelete(Xconn conn, X_CONST_STR name) try {
    if (conn == nullptr || name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // A memory table has no file, so there is nothing to delete and the call succeeds.
    if (XutStrCmpi(name, "memory") == 0)
        return TRUE;
    std::string path;
    if (!plex::conn::GmdFilePath(conn, name, ".hsn", false, &path))
        return FALSE;
    return plex::conn::GmdDeleteFile(path.c_str()) ? TRUE : FALSE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(FALSE);
}

X_BOOL XconnHsnPrint(XconnHsn hsn, XmsgPrintFunc print) {
    if (hsn == nullptr || print == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    print("Printing HSN table named <%s>.\n", hsn->name);
    print("full_name = <%s>\n", hsn->full_name);
    print("table\n");
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // The print function travels through the traversal's untyped argument and is cast back in the
    // callback, which captures nothing.
    XutHashTraverse(
        hsn->entries,
        [](X_PTR, X_PTR value, X_PTR arg) -> X_INT4 {
            auto entry = static_cast<XconnHsnEntry>(value);
            reinterpret_cast<XmsgPrintFunc>(arg)(
                "  stream key = %s,  hsn value = %ld, file pos = %ld\n", entry->key,
                static_cast<long>(entry->number), static_cast<long>(entry->file_pos));
            return 0;
        },
        reinterpret_cast<X_PTR>(print));
    XutErrNumRestore(state);
    print("memory_mode = %s\n", hsn->memory ? "TRUE" : "FALSE");
    print("file = %s\n", hsn->fd >= 0 ? "set" : "NULL");
    return TRUE;
}

// Hands out the table's own string, not a copy; it is valid until XconnHsnDestroy.
X_BOOL XconnHsnGetName(XconnHsn hsn, X_CONST_STR *name) {
    if (hsn == nullptr || name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *name = hsn->name;
    return TRUE;
}

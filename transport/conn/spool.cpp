// The message spool of a connection's guaranteed messages: in memory (a clone per entry)
// or in a pair of files in the GMD directory, a ".map" of 24-byte records and a ".msg"
// binary message file holding the packets in slots that are reused but never moved.
//
// A guaranteed insert returns only once its packet and the map record that points to it
// are on stable storage: the packet is written into its slot and synced first, then the
// map is written (with the in-use flag set, then the header cleared) and synced. A failed
// write or sync puts the spool in memory back as it was, so the next successful write
// leaves a map as if the failed call never happened.
#include <plexcore/conn/spool.h>
#include <plexcore/msg/file.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/print.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "foundation/core/alloc.h"
#include "messages/file.h"
#include "messages/msg.h"
#include "messages/packet/packet.h"
#include "transport/conn/gmd_dir.h"
#include "transport/conn/gmd_io.h"
#include "transport/conn/spool.h"
#include "transport/conn/spool_map.h"

namespace {

using plex::conn::GmdIoCurrent;
using plex::conn::MapRecord;

using plex::conn::SpoolEntry;

// Entry 1 starts here. A later entry starts where the one before it ends (pos + slot), the tiling
// that LoadMap checks and XconnSpoolMsgInsert keeps up.
constexpr X_INT8 kFirstSlot = 16;
// Highest allowed end of a slot. EncodeRecords narrows pos and slot to 32 bits, so LoadMap and
// XconnSpoolMsgInsert both refuse a slot that ends beyond this.
constexpr X_INT8 kSlotLimit = 0xffffffffLL;

bool Fail(X_INT4 err) {
    return plex::conn::GmdFail(err);
}

// Takes the errno value as an argument, so callers must pass it before another call can change it.
bool FailC(int err) {
    return plex::conn::GmdFailC(err);
}

// What a message counts against the maximum size.
X_INT8 Estimate(Xmsg msg) {
    // The cast comes first so that the sum is made in 64 bits and two large buffers cannot
    // overflow it.
    return static_cast<X_INT8>(msg->field_data_buf.size) + msg->variable_data_buf.size + 240;
}

} // namespace

namespace {

// The descriptor under the message file's stdio stream. Packets are read and written through it at
// explicit offsets, while the stream's record lends its buffer as work space.
int MsgFd(XconnSpool spool) {
    return fileno(spool->msg_file->file);
}

// Makes room for wanted entries, entry 0 included. It may move the array, so references into
// entries taken before the call must not be used after it. On failure the old array and capacity
// stay as they were. Added entries are not initialised.
bool Grow(XconnSpool spool, X_INT4 wanted) {
    if (wanted <= spool->capacity)
        return true;
    X_INT4 capacity = spool->capacity;
    // Doubling needs a capacity of at least 1, which XconnSpoolCreate sets. For wanted = 5 a
    // capacity of 4 becomes 8. Above 2^29 it goes straight to wanted, so that the doubling cannot
    // overflow 32 bits.
    while (capacity < wanted)
        capacity = capacity > (1 << 29) ? wanted : capacity * 2;
    auto *grown = static_cast<SpoolEntry *>(
        X_REALLOC(spool->entries, sizeof(SpoolEntry) * static_cast<size_t>(capacity)));
    if (grown == nullptr)
        return plex::core::OutOfMemory(false);
    spool->entries = grown;
    spool->capacity = capacity;
    return true;
}

// Encodes records [lo, hi) into bytes.
void EncodeRecords(XconnSpool spool, X_INT4 lo, X_INT4 hi, unsigned char *at) {
    for (X_INT4 i = lo; i < hi; i++, at += plex::conn::kMapRecordSize) {
        const SpoolEntry &e = spool->entries[i];
        // The casts lose nothing because a slot's end is kept within kSlotLimit.
        plex::conn::MapEncode(
            at, {e.time, e.seq_num, static_cast<X_UINT4>(e.pos), static_cast<X_UINT4>(e.slot)});
    }
}

// Writes the map records [lo, hi) that changed, and the header. An insert (flag) writes
// the header with the in-use flag set together with the records, then the header again
// with the flag cleared; a delete writes its records, then the header when it changed.
// The file is cut when it holds more records than the spool now has. After a failed
// write nothing on disk is trusted: the next write rewrites every record.
bool WriteMap(XconnSpool spool, bool flag, X_INT4 lo, X_INT4 hi) {
    // With a stale map the caller's range is not enough: records may have moved, or an earlier
    // write may have stopped halfway, so the range becomes the whole spool.
    if (spool->map_stale) {
        lo = 1;
        hi = spool->count;
    }
    // A delete that dropped trailing entries can pass a range past the end. With i = 7 and a count
    // now at 5, hi becomes 5, below lo, and no record is written: the header and the cut do the
    // work.
    hi = std::min(hi, spool->count);
    // Record 0 is the header, which is encoded separately.
    lo = std::max(lo, 1);
    std::vector<unsigned char> bytes;
    try {
        // One record more than the range, for the header that goes in front in the insert case: lo
        // = 1, hi = 4 gives 4 records, 96 bytes. Allocating before the first write means that a
        // refusal here leaves the file and map_stale untouched.
        bytes.resize(static_cast<size_t>(hi > lo ? hi - lo + 1 : 1) * plex::conn::kMapRecordSize);
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer(false);
    }
    int fd = spool->map_fd;
    const size_t rec = plex::conn::kMapRecordSize;
    unsigned char header[plex::conn::kMapRecordSize];
    auto count = static_cast<X_UINT4>(spool->count);
    // Must be worked out before map_stale is set below, or it would come out true on each call.
    bool header_changed =
        spool->map_stale || spool->count != spool->disk_count || spool->hsn != spool->disk_hsn;
    // Set ahead of the first write and cleared at the very end, so that an early return in between
    // leaves the map marked for a full rewrite.
    spool->map_stale = 1;
    if (flag) {
        // Header (flag set) and the records, in one write when they follow each other.
        plex::conn::MapEncodeHeader(bytes.data(), spool->hsn, 1, count);
        // Number of records in the first write, counting the header.
        size_t first = 1;
        if (lo == 1 && hi > lo) {
            EncodeRecords(spool, lo, hi, bytes.data() + rec);
            first += static_cast<size_t>(hi - lo);
        }
        if (!plex::conn::GmdWriteAll(fd, bytes.data(), first * rec, 0))
            return FailC(errno);
        // The records do not touch the header, so they need a write of their own: for lo = 5 and
        // hi = 6, 24 bytes at offset 120. The buffer is used again from its start, as the header
        // has already been written.
        if (lo > 1 && hi > lo) {
            EncodeRecords(spool, lo, hi, bytes.data());
            if (!plex::conn::GmdWriteAll(fd, bytes.data(), static_cast<size_t>(hi - lo) * rec,
                                         static_cast<off_t>(lo) * plex::conn::kMapRecordSize))
                return FailC(errno);
        }
        // The header on disk now carries the flag, and LoadMap refuses such a map, so the second
        // header write is needed even when count and hsn are unchanged.
        header_changed = true;
    } else if (hi > lo) {
        EncodeRecords(spool, lo, hi, bytes.data());
        if (!plex::conn::GmdWriteAll(fd, bytes.data(), static_cast<size_t>(hi - lo) * rec,
                                     static_cast<off_t>(lo) * plex::conn::kMapRecordSize))
            return FailC(errno);
    }
    if (header_changed) {
        plex::conn::MapEncodeHeader(header, spool->hsn, 0, count);
        if (!plex::conn::GmdWriteAll(fd, header, rec, 0))
            return FailC(errno);
    }
    // Comes after the header, so the header already holds the smaller count when the records
    // beyond it are cut off.
    if (spool->count < spool->disk_count &&
        GmdIoCurrent().ftruncate(fd, static_cast<off_t>(count) * plex::conn::kMapRecordSize) != 0)
        return FailC(errno);
    // Reached when the writes above have succeeded: from here on, disk_count and disk_hsn tell the
    // next call whether the header has to be written.
    spool->disk_count = spool->count;
    spool->disk_hsn = spool->hsn;
    spool->map_stale = 0;
    return true;
}

// Reads the packet of a file entry: it must lie within its slot and carry the entry's
// number (24 otherwise).
bool ReadPacket(XconnSpool spool, const SpoolEntry &e, Xmsg *msg) {
    // The same buffer serves XconnSpoolMsgInsert for encoding, so its earlier contents are lost
    // with each read.
    XutBuf buf = spool->msg_file->buf;
    // The packet's first word is its length. Reading it alone first lets the length be checked
    // before the buffer is grown and the whole packet read.
    unsigned char first[4];
    int fd = MsgFd(spool);
    // A failed read with errno at 0 is not a system error and is reported as a corrupt file.
    if (!plex::conn::GmdReadAll(fd, first, sizeof first, static_cast<off_t>(e.pos)))
        return errno != 0 ? FailC(errno) : Fail(X_ERR_FILE_CORRUPT);
    X_UINT4 length;
    std::memcpy(&length, first, 4);
    // The length may be below the slot size, since a reused slot keeps its full size: a 120-byte
    // packet in a 200-byte slot passes, a 208-byte one does not.
    if (length < static_cast<X_UINT4>(plex::msg::packet::kHeaderSize) || length % 8 != 0 ||
        length > e.slot)
        return Fail(X_ERR_FILE_CORRUPT);
    if (static_cast<X_INT4>(length) > buf->allocated_size &&
        !XutBufGrow(buf, static_cast<X_INT4>(length)))
        return false;
    if (!plex::conn::GmdReadAll(fd, buf->data, length, static_cast<off_t>(e.pos)))
        return errno != 0 ? FailC(errno) : Fail(X_ERR_FILE_CORRUPT);
    buf->size = static_cast<X_INT4>(length);
    buf->read_position = 0;
    Xmsg read = nullptr;
    if (!XmsgBufPacketToMsg(buf, &read, 0, nullptr, 0, 0)) {
        // Running out of memory says nothing about the file, so that error is passed on. Other
        // decoding errors are reported as a corrupt file.
        X_INT4 err = XutErrNumGet();
        return Fail(err == X_ERR_NO_MEMORY ? err : X_ERR_FILE_CORRUPT);
    }
    if (read->seq_num != e.seq_num) {
        XmsgDestroy(read);
        return Fail(X_ERR_FILE_CORRUPT);
    }
    *msg = read;
    return true;
}

// Gets the message of one entry, and optionally the time it was inserted. In memory mode the
// result is the spool's own clone, which a caller must not destroy; in file mode it is a new
// message that the caller owns. DestroyRead releases a result with that difference in mind.
bool ReadEntry(XconnSpool spool, X_INT4 index, Xmsg *msg, X_REAL8 *time) {
    const SpoolEntry &e = spool->entries[index];
    // A hole, left by a delete or by an insert that was undone.
    if (e.seq_num == 0)
        return Fail(X_ERR_MSG_INVALID);
    Xmsg got = e.clone;
    if (!spool->memory && !ReadPacket(spool, e, &got))
        return false;
    // Gives the insertion time in both cases. Without a timeout the entry holds the negated time:
    // -1000 gives 1000. With one it holds the expiration: 1030 less a timeout of 30 gives 1000 as
    // well.
    if (time != nullptr)
        *time = e.time < 0.0 ? -e.time : e.time - got->delivery_timeout;
    *msg = got;
    return true;
}

// Leaves clones alone in memory mode, because the entry still points to them.
void DestroyRead(XconnSpool spool, Xmsg msg) {
    if (!spool->memory && msg != nullptr)
        XmsgDestroy(msg);
}

// The map's records, checked against the files before any is used: slots tile the
// message file from byte 16 within its size, live numbers are distinct, times finite.
bool LoadMap(XconnSpool spool, X_INT8 msg_size) {
    struct stat st;
    if (fstat(spool->map_fd, &st) != 0)
        return FailC(errno);
    X_INT8 map_size = st.st_size;
    unsigned char header[plex::conn::kMapRecordSize];
    // The header takes one full record, so a shorter file cannot be a map.
    if (map_size < plex::conn::kMapRecordSize)
        return Fail(X_ERR_FILE_CORRUPT);
    if (!plex::conn::GmdReadAll(spool->map_fd, header, sizeof header, 0))
        return errno != 0 ? FailC(errno) : Fail(X_ERR_FILE_CORRUPT);
    X_UINT4 hsn, in_use, count;
    plex::conn::MapDecodeHeader(header, &hsn, &in_use, &count);
    // A set in-use flag means that an insert stopped before its second header write. The count
    // includes the header, so it is at least 1, and the product is made in 64 bits so that a large
    // count cannot wrap and pass. A file longer than the count needs is accepted.
    if (in_use != 0 || count < 1 ||
        static_cast<X_INT8>(count) * plex::conn::kMapRecordSize > map_size)
        return Fail(X_ERR_FILE_CORRUPT);
    std::vector<unsigned char> bytes;
    std::vector<X_UINT4> numbers;
    try {
        // The count has been checked against the file size by now, so a damaged header cannot ask
        // for more memory than the map file is long.
        bytes.resize(static_cast<size_t>(count) * plex::conn::kMapRecordSize);
        numbers.reserve(count);
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer(false);
    }
    // The first 24 bytes of the buffer stay unused, so that record i is found at i * 24, as in the
    // file.
    if (count > 1 && !plex::conn::GmdReadAll(spool->map_fd, bytes.data() + sizeof header,
                                             bytes.size() - sizeof header, sizeof header))
        return errno != 0 ? FailC(errno) : Fail(X_ERR_FILE_CORRUPT);
    if (!Grow(spool, static_cast<X_INT4>(count)))
        return false;
    X_INT8 next = kFirstSlot;
    X_INT8 size = 0;
    X_REAL8 earliest = 0.0;
    for (X_UINT4 i = 1; i < count; i++) {
        MapRecord r = plex::conn::MapDecode(bytes.data() + static_cast<size_t>(i) * 24);
        // Each slot must begin exactly where the one before it ended. Slots of 120 and 80 bytes
        // must have pos 16 and 136, and leave next at 216. Holes are held to the same rule, as
        // they take up room in the file too.
        if (r.slot < plex::msg::packet::kHeaderSize || r.slot % 8 != 0 || r.pos != next ||
            next + r.slot > msg_size || next + r.slot > kSlotLimit || !std::isfinite(r.time))
            return Fail(X_ERR_FILE_CORRUPT);
        next += r.slot;
        SpoolEntry &e = spool->entries[i];
        e = {r.time, r.seq_num, nullptr, r.pos, r.slot};
        // Holes are loaded as entries but count neither towards the size nor in the check for
        // duplicates, where their shared number 0 would clash.
        if (r.seq_num != 0) {
            numbers.push_back(r.seq_num);
            size += r.slot;
            // Negative times mark messages without a timeout and must not be taken for an early
            // expiration. An earliest of 0.0 means that none has been found yet.
            if (r.time > 0.0 && (earliest == 0.0 || r.time < earliest))
                earliest = r.time;
        }
    }
    // Sorting brings equal numbers next to each other, so one pass over neighbours finds a
    // duplicate.
    std::sort(numbers.begin(), numbers.end());
    if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end())
        return Fail(X_ERR_FILE_CORRUPT);
    // Set once the checks have passed, so a refused map leaves the spool with its initial count.
    spool->count = static_cast<X_INT4>(count);
    spool->disk_count = static_cast<X_INT4>(count);
    spool->disk_hsn = hsn;
    spool->hsn = hsn;
    spool->size = size;
    spool->earliest_expiration = earliest;
    return true;
}

// The message file must be a binary file of this host's formats.
bool LocalBinary(XmsgFile file) {
    X_INT4 real = XutGetRealFormat();
    return file->binary && file->int_format == XutGetIntFormat() && file->real_format == real &&
           file->char_format == (real == 3 ? 37 : 437);
}

// Opens the ".msg" record over the file that was checked at fd (same device and inode).
bool OpenMsgFile(XconnSpool spool, const std::string &path, int fd) {
    // Opens the path a second time, so the path could by then lead to another file than fd. Hence
    // the comparison of device and inode below.
    XmsgFile file = XmsgFileCreate(path.c_str(), X_MSG_FILE_APPEND);
    if (file == nullptr) {
        X_INT4 err = XutErrNumGet();
        return Fail(err == X_ERR_TYPE_INVALID || err == X_ERR_MSG_CORRUPT ? X_ERR_FILE_CORRUPT
                                                                          : err);
    }
    // Stored before the checks, so that XconnSpoolDestroy closes the file when one of them fails.
    spool->msg_file = file;
    struct stat checked, opened;
    if (fstat(fd, &checked) != 0 || fstat(fileno(file->file), &opened) != 0)
        return FailC(errno);
    if (checked.st_dev != opened.st_dev || checked.st_ino != opened.st_ino)
        return FailC(EPERM);
    if (!LocalBinary(file))
        return Fail(X_ERR_FILE_CORRUPT);
    return true;
}

// A file spool: both files made, or both reopened with every entry restored. A failed
// create removes the files it made itself.
bool OpenFiles(XconnSpool spool, Xconn conn, const char *name) try {
    std::string base;
    if (!plex::conn::GmdFilePath(conn, name, "", true, &base))
        return false;
    std::string map_path = base + ".map", msg_path = base + ".msg";
    bool map_exists = plex::conn::GmdPathExists(map_path.c_str());
    bool msg_exists = plex::conn::GmdPathExists(msg_path.c_str());
    // One file without the other cannot be restored, and creating the missing one would pair it
    // with unrelated contents.
    if (map_exists != msg_exists)
        return Fail(X_ERR_FILE_CORRUPT);
    spool->full_name = plex::core::CopyN(base.c_str(), base.size());
    if (spool->full_name == nullptr)
        return plex::core::OutOfMemory(false);
    bool fresh = !map_exists;
    // Stays -1 until the message file has been opened. The cleanup below reads it as a sign of how
    // far the call got.
    int msg_fd = -1;
    bool ok = false;
    // Runs once; the loop is there so that a failing step can break out to the shared cleanup.
    do {
        spool->map_fd = plex::conn::GmdOpenFile(map_path.c_str(), fresh);
        if (spool->map_fd < 0)
            break;
        msg_fd = plex::conn::GmdOpenFile(msg_path.c_str(), fresh);
        if (msg_fd < 0)
            break;
        if (fresh) {
            // Opened for writing and closed at once, so that the file has its binary header before
            // OpenMsgFile reads and checks it.
            XmsgFile header = XmsgFileCreate(msg_path.c_str(), X_MSG_FILE_WRITE_BINARY);
            if (header == nullptr)
                break;
            XmsgFileDestroy(header);
        }
        if (!OpenMsgFile(spool, msg_path, msg_fd))
            break;
        if (fresh) {
            spool->disk_count = 0; // nothing on disk yet: the header is written
            // The empty range writes no records. The header is written because count is 1 and
            // disk_count is 0.
            if (!WriteMap(spool, false, 1, 1))
                break;
            if (GmdIoCurrent().fdatasync(spool->map_fd) != 0 ||
                GmdIoCurrent().fdatasync(MsgFd(spool)) != 0) {
                FailC(errno);
                break;
            }
            // Syncing the files does not cover their names in the directory, so the directory is
            // synced as well.
            if (!plex::conn::GmdSyncParent(map_path.c_str()))
                break;
        } else {
            struct stat st;
            if (fstat(msg_fd, &st) != 0) {
                FailC(errno);
                break;
            }
            if (!LoadMap(spool, st.st_size))
                break;
        }
        ok = true;
    } while (false);
    // This descriptor was needed for the identity check and the size. Later reads and writes use
    // the one in msg_file.
    if (msg_fd >= 0)
        close(msg_fd);
    if (!ok && fresh) {
        // Only what this call made: a file another process made meanwhile stays.
        X_INT4 state[X_ERR_STATE_WORDS];
        // The unlink calls could overwrite the error that made the create fail, so it is saved and
        // put back around them.
        XutErrNumSave(state);
        if (spool->map_fd >= 0)
            GmdIoCurrent().unlink(map_path.c_str());
        // msg_fd is already closed here and merely tells that the file had been opened.
        if (msg_fd >= 0)
            GmdIoCurrent().unlink(msg_path.c_str());
        XutErrNumRestore(state);
    }
    return ok;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(false);
}

} // namespace

// Builds the spool in steps that XconnSpoolDestroy can take down from any point, then either marks
// it as a memory spool or lets OpenFiles attach the two files. Returns null with the error set on
// failure. The name is copied.
XconnSpool XconnSpoolCreate(Xconn conn, X_CONST_STR name) {
    if (conn == nullptr || name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    auto spool = static_cast<XconnSpool>(X_CALLOC(sizeof(XconnSpoolStruct)));
    if (spool == nullptr)
        return plex::core::OutOfMemory<XconnSpool>(nullptr);
    // The zeroed structure would hold 0 here, which is a valid descriptor that XconnSpoolDestroy
    // would close.
    spool->map_fd = -1;
    spool->name = plex::core::CopyN(name, std::strlen(name));
    spool->entries = static_cast<SpoolEntry *>(X_CALLOC(sizeof(SpoolEntry)));
    if (spool->name == nullptr || spool->entries == nullptr) {
        XconnSpoolDestroy(spool);
        return plex::core::OutOfMemory<XconnSpool>(nullptr);
    }
    spool->capacity = 1;
    // Entry 0 stands for the map's header and holds no message. An empty spool therefore has a
    // count of 1, and loops over entries start at 1.
    spool->count = 1;
    spool->disk_count = 1;
    if (XutStrCmpi(name, "memory") == 0) {
        spool->memory = 1;
        spool->full_name = plex::core::CopyN(name, std::strlen(name));
        if (spool->full_name == nullptr) {
            XconnSpoolDestroy(spool);
            return plex::core::OutOfMemory<XconnSpool>(nullptr);
        }
        return spool;
    }
    if (!OpenFiles(spool, conn, name)) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XconnSpoolDestroy(spool);
        XutErrNumRestore(state);
        return nullptr;
    }
    return spool;
}

// Also takes a half-built spool, which is why each part is tested before it is released. The
// spool's files stay on disk, where XconnSpoolCreate can reopen them; XconnSpoolFileDelete removes
// them.
X_BOOL XconnSpoolDestroy(XconnSpool spool) {
    if (spool == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (spool->memory)
        for (X_INT4 i = 1; i < spool->count; i++)
            if (spool->entries[i].clone != nullptr)
                XconnMsgDestroy(spool->entries[i].clone);
    if (spool->msg_file != nullptr)
        XmsgFileDestroy(spool->msg_file);
    if (spool->map_fd >= 0)
        close(spool->map_fd);
    for (char *text : {spool->name, spool->full_name})
        if (text != nullptr)
            X_FREE(text);
    if (spool->entries != nullptr)
        X_FREE(spool->entries);
    X_FREE(spool);
    return TRUE;
}

// Gives the message the next number and stores it as a clone or as a packet in a slot. On success
// the message keeps its new number; on failure the undo function below restores it. The message
// itself stays with the caller.
X_BOOL XconnSpoolMsgInsert(XconnSpool spool, Xmsg msg) {
    if (spool == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (msg->delivery_mode != 1 && msg->delivery_mode != 2)
        return Fail(X_ERR_VALUE_INVALID);
    // Changes the caller's message: a negative timeout becomes 0, which means no expiration.
    if (msg->delivery_timeout < 0.0)
        msg->delivery_timeout = 0.0;
    X_INT8 estimate = Estimate(msg);
    // A max_size of 0 means no limit.
    if (spool->max_size > 0 && spool->size + estimate > spool->max_size)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    X_UINT4 seq_num = spool->hsn + 1;
    // 0 marks a hole, so it cannot be a message number: after 0xffffffff comes 1.
    if (seq_num == 0)
        seq_num = 1;
    X_UINT4 old_num = msg->seq_num;
    // Set before the clone or packet is made, since ReadPacket compares the number in the packet
    // with the one in the map.
    msg->seq_num = seq_num;
    // What the call puts back when it fails.
    X_UINT4 old_hsn = spool->hsn;
    X_INT4 old_count = spool->count;
    X_REAL8 old_earliest = spool->earliest_expiration;
    // An index of 0 means that no entry was touched. An index below old_count was a hole and
    // becomes one again, with its slot kept. An appended entry has the index old_count and
    // disappears when the count is cut back.
    auto undo = [&](X_INT4 index) {
        msg->seq_num = old_num;
        spool->hsn = old_hsn;
        spool->earliest_expiration = old_earliest;
        if (index > 0 && index < old_count) {
            spool->entries[index].seq_num = 0;
            spool->entries[index].time = 0.0;
        }
        spool->count = std::min(spool->count, old_count);
        return FALSE;
    };

    X_INT4 index = 0;
    X_INT8 length = 0;
    X_PTR packet = nullptr;
    Xmsg clone = nullptr;
    if (spool->memory) {
        clone = XmsgClone(msg);
        if (clone == nullptr || !Grow(spool, spool->count + 1)) {
            if (clone != nullptr)
                XmsgDestroy(clone);
            return undo(0);
        }
    } else {
        XutBuf buf = spool->msg_file->buf;
        buf->size = 0;
        buf->read_position = 0;
        X_INT4 len = 0;
        if (!XmsgBufMsgSerializeEx(buf, msg, nullptr, 0, &packet, &len))
            return undo(0);
        length = len;
        // Goes through the whole spool even after a place is found, because the new number may
        // still turn up further on: after a wrap, an old message can hold it.
        for (X_INT4 i = 1; i < spool->count; i++) {
            SpoolEntry &e = spool->entries[i];
            if (e.seq_num == seq_num) {
                XutErrNumSet(X_ERR_ALREADY_EXISTS);
                return undo(0);
            }
            if (e.seq_num != 0 || index != 0)
                continue;
            // A hole too small takes in the holes that follow it, until it fits.
            while (e.slot < length && i + 1 < spool->count && spool->entries[i + 1].seq_num == 0) {
                // Holes of 80 and 64 bytes become one of 144, enough for a 120-byte packet. The
                // position stays the same and the next entry still starts at pos + slot.
                e.slot += spool->entries[i + 1].slot;
                std::memmove(&spool->entries[i + 1], &spool->entries[i + 2],
                             sizeof(SpoolEntry) * static_cast<size_t>(spool->count - i - 2));
                spool->count--;
                // A merge is not undone, so the count to return to shrinks with it. With 6 entries
                // and one merge, a new entry goes to index 5. Were old_count still 6, undo would
                // take it for a reused hole and keep it.
                old_count--;
                spool->map_stale = 1; // records moved: the next write rewrites them all
            }
            if (e.slot >= length)
                index = i;
        }
        if (index == 0 && !Grow(spool, spool->count + 1))
            return undo(0);
    }
    // No hole was large enough, or this is a memory spool, where deletes close the gap and leave
    // no holes.
    if (index == 0) {
        index = spool->count;
        SpoolEntry &e = spool->entries[index];
        // Assigned as a whole because Grow does not clear the entries it adds.
        e = {0.0, 0, nullptr, 0, 0};
        if (!spool->memory) {
            const SpoolEntry &prev = spool->entries[index - 1];
            // Entry 0 has no slot, so the first message cannot take its position from the entry
            // before it.
            e.pos = index == 1 ? kFirstSlot : prev.pos + prev.slot;
            e.slot = length;
            if (e.pos + e.slot > kSlotLimit) {
                XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
                return undo(0);
            }
        }
        spool->count++;
    }
    SpoolEntry &entry = spool->entries[index];
    X_REAL8 now = XutGetWallTime();
    X_REAL8 timeout = msg->delivery_timeout;
    if (timeout != 0.0) {
        entry.time = now + timeout;
        if (spool->earliest_expiration == 0.0 || spool->earliest_expiration > entry.time)
            spool->earliest_expiration = entry.time;
    } else {
        // The sign tells the two kinds of time apart: an expiration is positive, while a message
        // without a timeout keeps its negated insertion time.
        entry.time = -now;
    }
    entry.seq_num = seq_num;
    spool->hsn = seq_num;
    if (spool->memory) {
        clone->seq_num = seq_num;
        entry.clone = clone;
        spool->size += estimate;
        return TRUE;
    }
    if (!plex::conn::GmdWriteAll(MsgFd(spool), packet, static_cast<size_t>(length),
                                 static_cast<off_t>(entry.pos)) ||
        GmdIoCurrent().fdatasync(MsgFd(spool)) != 0) {
        FailC(errno);
        return undo(index);
    }
    spool->in_use = 1;
    // Names the one record that changed. WriteMap widens the range by itself if merged holes have
    // made the map stale.
    bool written = WriteMap(spool, true, index, index + 1);
    spool->in_use = 0;
    if (!written)
        return undo(index);
    if (GmdIoCurrent().fdatasync(spool->map_fd) != 0) {
        FailC(errno);
        return undo(index);
    }
    // Counts the whole slot, not the packet's length, to match what LoadMap adds up and what a
    // delete takes off.
    spool->size += entry.slot;
    return TRUE;
}

// Removes one message by number. A memory spool closes the gap, so later entries move down by one
// index. A file spool turns the entry into a hole, because slots in the message file do not move.
X_BOOL XconnSpoolMsgDelete(XconnSpool spool, X_UINT4 seq_num) {
    if (spool == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (seq_num == 0)
        return Fail(X_ERR_VALUE_INVALID);
    X_INT4 i = 1;
    while (i < spool->count && spool->entries[i].seq_num != seq_num)
        i++;
    if (i == spool->count)
        return Fail(X_ERR_NOT_FOUND);
    SpoolEntry &entry = spool->entries[i];
    if (spool->memory) {
        spool->size -= Estimate(entry.clone);
        XconnMsgDestroy(entry.clone);
        std::memmove(&spool->entries[i], &spool->entries[i + 1],
                     sizeof(SpoolEntry) * static_cast<size_t>(spool->count - i - 1));
        spool->count--;
        return TRUE;
    }
    // Needed to put the entry back if the map cannot be written.
    SpoolEntry saved = entry;
    X_INT4 old_count = spool->count;
    entry.seq_num = 0;
    entry.time = 0.0;
    // Holes at the end are dropped, which lets the map be cut. If entry 2 is a hole and entry 3,
    // the last, is deleted, the count falls from 4 to 2. Entry 0 has number 0 as well, so the loop
    // has to stop at 1.
    while (spool->count > 1 && spool->entries[spool->count - 1].seq_num == 0)
        spool->count--;
    if (!WriteMap(spool, false, i, i + 1)) {
        // The dropped records are still in the array: only the count moves back.
        spool->count = old_count;
        spool->entries[i] = saved;
        return FALSE;
    }
    spool->size -= saved.slot;
    return TRUE;
}

// Valid positions run from 1 to count - 1, and a hole among them gives X_ERR_MSG_INVALID. A
// position is not a lasting name for a message, as deletes and merged holes shift entries.
// ReadEntry decides who owns the result.
X_BOOL XconnSpoolMsgReadByPos(XconnSpool spool, X_INT4 index, Xmsg *msg, X_REAL8 *time) {
    if (spool == nullptr || msg == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (index < 1 || index >= spool->count)
        return Fail(X_ERR_VALUE_INVALID);
    return ReadEntry(spool, index, msg, time) ? TRUE : FALSE;
}

X_BOOL XconnSpoolMsgRead(XconnSpool spool, X_UINT4 seq_num, Xmsg *msg, X_REAL8 *time) {
    if (spool == nullptr || msg == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (seq_num == 0)
        return Fail(X_ERR_VALUE_INVALID);
    for (X_INT4 i = 1; i < spool->count; i++)
        if (spool->entries[i].seq_num == seq_num)
            return ReadEntry(spool, i, msg, time) ? TRUE : FALSE;
    return Fail(X_ERR_NOT_FOUND);
}

// Returns the live messages in an array that the caller must free. The messages in it follow the
// ownership rule of ReadEntry: clones still belong to a memory spool, while those of a file spool
// belong to the caller.
X_BOOL XconnSpoolMsgReadSort(XconnSpool spool, Xmsg **msgs, X_INT4 *count) {
    if (spool == nullptr || msgs == nullptr || count == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Sending order: the distance back from the highest number, largest first, so that
    // numbers that wrapped past 2^32 (or straddle 2^31) stay in the order they were sent.
    std::vector<std::pair<X_UINT4, X_INT4>> order;
    try {
        // Unsigned subtraction wraps as the numbers do. With hsn = 2, the numbers 0xfffffffe, 1
        // and 2 give distances of 4, 1 and 0, and so come out in that order.
        for (X_INT4 i = 1; i < spool->count; i++)
            if (spool->entries[i].seq_num != 0)
                order.emplace_back(spool->hsn - spool->entries[i].seq_num, i);
        // Map order breaks ties, as a stable sort would, without its spare buffer.
        std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer(FALSE);
    }
    size_t n = order.size();
    // Room for at least one pointer, so that an empty spool also yields a real array with a count
    // of 0.
    auto *array = static_cast<Xmsg *>(
        XutMallocCheck(sizeof(Xmsg) * (n == 0 ? 1 : n), "msg_array", __FILE__, __LINE__));
    if (array == nullptr)
        return plex::core::OutOfMemory(FALSE);
    for (size_t k = 0; k < n; k++) {
        if (!ReadEntry(spool, order[k].second, &array[k], nullptr)) {
            // Entry k itself was not read, so the release starts at the one before it. The
            // caller's msgs and count have not been set at this point.
            while (k > 0)
                DestroyRead(spool, array[--k]);
            X_FREE(array);
            return FALSE;
        }
    }
    *msgs = array;
    *count = static_cast<X_INT4>(n);
    return TRUE;
}

X_BOOL XconnSpoolGetNumMsgs(XconnSpool spool, X_INT4 *count) {
    if (spool == nullptr || count == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    X_INT4 live = 0;
    // Adds 1 for a message and 0 for a hole, so the result can be lower than count - 1.
    for (X_INT4 i = 1; i < spool->count; i++)
        live += spool->entries[i].seq_num != 0;
    *count = live;
    return TRUE;
}

// Takes effect at the next insert. Messages already stored stay, even if they exceed the new
// limit, and 0 lifts the limit.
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

// Hands out the spool's own string, which is freed by XconnSpoolDestroy and must not be freed by
// the caller.
X_BOOL XconnSpoolGetName(XconnSpool spool, X_CONST_STR *name) {
    if (spool == nullptr || name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *name = spool->name;
    return TRUE;
}

X_BOOL XconnSpoolFileLookup(Xconn conn, X_CONST_STR name) try {
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // A memory spool has no files to look up, so its name is refused, not reported as missing.
    if (XutStrCmpi(name, "memory") == 0)
        return Fail(X_ERR_TYPE_MISMATCH);
    std::string base;
    if (!plex::conn::GmdFilePath(conn, name, "", false, &base))
        return FALSE;
    try {
        // Both files must exist, as OpenFiles does not accept half a pair.
        if (!plex::conn::GmdPathExists((base + ".map").c_str()) ||
            !plex::conn::GmdPathExists((base + ".msg").c_str()))
            return Fail(X_ERR_NOT_FOUND);
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer(FALSE);
    }
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(FALSE);
}

X_BOOL XconnSpoolFileDelete(Xconn conn, X_CONST_STR name) try {
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Nothing to delete for a memory spool, which counts as success.
    if (XutStrCmpi(name, "memory") == 0)
        return TRUE;
    std::string base;
    if (!plex::conn::GmdFilePath(conn, name, "", false, &base))
        return FALSE;
    try {
        // The map goes first, and the message file is left alone if that fails.
        return plex::conn::GmdDeleteFile((base + ".map").c_str()) &&
                       plex::conn::GmdDeleteFile((base + ".msg").c_str())
                   ? TRUE
                   : FALSE;
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer(FALSE);
    }
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(FALSE);
}

X_BOOL XconnSpoolPrint(XconnSpool spool, XmsgPrintFunc print) try {
    if (spool == nullptr || print == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    const char *yes = "TRUE", *no = "FALSE";
    char real[256];
    XutRealToStrCopy(spool->earliest_expiration, real);
    print("Printing spool named <%s>.\n", spool->name);
    print("full_name = <%s>\n", spool->full_name);
    print("memory_mode = %s\n", spool->memory ? yes : no);
    print("next_expiration = %s\n", real);
    print("msg_file = %s\n", spool->msg_file != nullptr ? "set" : "NULL");
    print("map_file = %s\n", spool->map_fd >= 0 ? "set" : "NULL");
    print("in_use = %s\n", spool->in_use ? yes : no);
    print("num_entries = %ld\n", static_cast<long>(spool->count));
    print("max_entries = %ld\n", static_cast<long>(spool->capacity));
    print("hsn = %ld\n", static_cast<long>(spool->hsn));
    print("size = %ld\n", static_cast<long>(spool->size));
    print("max_size = %ld\n", static_cast<long>(spool->max_size));
    for (X_INT4 i = 1; i < spool->count; i++) {
        const SpoolEntry &e = spool->entries[i];
        std::string when = "<not set>";
        // A negative time is an insertion time without a timeout, so there is no expiration to
        // show.
        if (e.time >= 0.0) {
            X_STR text = XutTimeNumToStr(e.time);
            when = text != nullptr ? text : "";
        }
        print("map[%ld]: %s: expiration_time = %s, seq_num = %ld", static_cast<long>(i),
              e.seq_num != 0 ? "msg" : "hole", when.c_str(), static_cast<long>(e.seq_num));
        if (spool->memory)
            print("\n");
        else
            print(", pos = %ld, size = %ld\n", static_cast<long>(e.pos), static_cast<long>(e.slot));
        Xmsg msg = nullptr;
        // A message that cannot be read is left out and the listing goes on with the next entry.
        if (e.seq_num != 0 && ReadEntry(spool, i, &msg, nullptr)) {
            XmsgTestPrint(msg, print);
            DestroyRead(spool, msg);
        }
    }
    return TRUE;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer(FALSE);
}

// Reading a connection: the internal read, cutting the read buffer into packets, the
// steps every received message goes through, and the receive queue ordered by priority.
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mtkey.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/print.h>
#include <plexcore/msg/propext.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/time.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/err.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"
#include "transport/link/link.h"

namespace cat = plex::ut::msg;

namespace {

using plex::conn::BadTimeout;
using plex::conn::ReadHold;

constexpr X_UINT4 kProbe = 0xdeadbeefu;
constexpr X_INT4 kHeaderSize = 40;

struct FilterRecord {
    XconnMsgFilterFunc function;
    X_PTR argument;
};

using plex::ut::Fail;

X_UINT4 Swap32(X_UINT4 v) {
    return __builtin_bswap32(v);
}

X_INT2 PriorityAt(const XutPqNode *node) {
    return static_cast<Xmsg>(node->item)->priority;
}

// Links a message into the queue on a node the caller allocated, by priority (position -1,
// equal priorities in arrival order) or after the first position messages; its index.
X_INT4 Enqueue(Xconn conn, Xmsg msg, X_INT4 position, XutPqNode *node) {
    XutPq &q = conn->queue;
    node->item = msg;
    node->next = nullptr;
    if (position == -1) {
        if (q.head == nullptr || msg->priority <= PriorityAt(q.tail))
            position = conn->num_queued;
        else if (msg->priority > PriorityAt(q.head))
            position = 0;
    }
    if (position == 0) {
        node->next = q.head;
        q.head = node;
        if (q.tail == nullptr)
            q.tail = node;
        return 0;
    }
    if (position == conn->num_queued) {
        q.tail->next = node;
        q.tail = node;
        return position;
    }
    XutPqNode *prev = q.head;
    X_INT4 index = 1;
    if (position == -1) {
        // Before the first message of lower priority.
        while (prev->next != nullptr && PriorityAt(prev->next) >= msg->priority) {
            prev = prev->next;
            index++;
        }
    } else {
        for (; index < position; index++)
            prev = prev->next;
    }
    node->next = prev->next;
    prev->next = node;
    if (node->next == nullptr)
        q.tail = node;
    return index;
}

// At most this many nodes of taken messages wait for reuse on a connection.
constexpr X_INT4 kMaxSpareNodes = 64;

// A queue node: one a taken message left, or a new one. Under the read lock.
XutPqNode *NewNode(Xconn conn) {
    if (XutPqNode *node = conn->spare_nodes) {
        conn->spare_nodes = node->next;
        conn->num_spare_nodes--;
        return node;
    }
    return static_cast<XutPqNode *>(X_MALLOC(sizeof(XutPqNode)));
}

// Gives back a node no message uses any more, kept for reuse while there is room.
void DropNode(Xconn conn, XutPqNode *node) {
    if (conn->num_spare_nodes >= kMaxSpareNodes) {
        X_FREE(node);
        return;
    }
    node->item = nullptr;
    node->next = conn->spare_nodes;
    conn->spare_nodes = node;
    conn->num_spare_nodes++;
}

// The filter that applies to a message, or NULL.
FilterRecord *FilterOf(Xconn conn, Xmsg msg) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    auto *rec = static_cast<FilterRecord *>(XutHashLookupInt(conn->filter_table, msg->type_num));
    if (rec == nullptr)
        rec = static_cast<FilterRecord *>(XutHashLookupInt(conn->filter_table, 0));
    XutErrNumRestore(state);
    return rec;
}

bool SameSender(const char *a, const char *b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    return XutStrCmpi(a, b) == 0;
}

// Step m: a guaranteed message gets its acknowledgement record; false when it is a second
// copy of one not acknowledged yet (already destroyed then).
bool KeepGuaranteed(Xconn conn, Xmsg msg) {
    if (conn->gmd_hsn == nullptr && conn->spool == nullptr) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XconnGmdFileCreate(conn);
        XutErrNumRestore(state);
    }
    auto *ack = static_cast<XconnAck *>(X_CALLOC(sizeof(XconnAck)));
    char *sender = nullptr;
    if (msg->sender != nullptr)
        sender = plex::core::CopyN(msg->sender, std::strlen(msg->sender));
    {
        plex::conn::AckListHold hold(conn);
        for (XutDqNode *n = conn->ack_list->right; n != conn->ack_list; n = n->right) {
            auto *rec = reinterpret_cast<XconnAck *>(n);
            if (rec->seq_num == msg->seq_num && SameSender(rec->sender, msg->sender)) {
                if (ack != nullptr)
                    X_FREE(ack);
                if (sender != nullptr)
                    X_FREE(sender);
                XmsgDestroy(msg);
                return false;
            }
        }
        if (ack == nullptr || (msg->sender != nullptr && sender == nullptr)) {
            // No record: the message is delivered, but it cannot be acknowledged.
            if (ack != nullptr)
                X_FREE(ack);
            return true;
        }
        ack->conn = conn;
        ack->msg = msg;
        ack->sender = sender;
        ack->seq_num = msg->seq_num;
        ack->resend = msg->resend_mode;
        XutDqRightInsert(&ack->links, conn->ack_list->left);
    }
    plex::msg::SetConnAck(msg, ack);
    if (conn->gmd_hsn != nullptr) {
        // A copy resent after its acknowledgement: acknowledged again and dropped.
        X_INT4 duplicate = 0;
        {
            X_INT4 state[X_ERR_STATE_WORDS];
            XutErrNumSave(state);
            plex::conn::SeqTableHold hold(conn);
            XconnHsnEntry entry = nullptr;
            if (XconnHsnGetEntry(conn->gmd_hsn, ack, &entry))
                XconnHsnEntryCheckDupMsg(entry, ack, &duplicate);
            XutErrNumRestore(state);
        }
        if (duplicate != 0) {
            XconnMsgDestroy(msg);
            return false;
        }
    }
    return true;
}

// The stream id of an ordered message (header property -99), or NULL when it has none or
// its text does not end inside the message's own header buffer.
const char *StreamId(Xmsg msg) {
    X_INT4 type = 0;
    X_STR text = nullptr;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    bool found = XmsgPropExtGet(msg, -99, &type, &text, nullptr) && type == 3 && text != nullptr;
    XutErrNumRestore(state);
    if (!found)
        return nullptr;
    const X_UCHAR *begin = msg->header_ext_buf.data;
    const auto *at = reinterpret_cast<const X_UCHAR *>(text);
    if (begin == nullptr || at < begin || at >= begin + msg->header_ext_buf.size)
        return nullptr;
    X_SIZE room = static_cast<X_SIZE>(begin + msg->header_ext_buf.size - at);
    return std::memchr(at, 0, room) != nullptr ? text : nullptr;
}

// Step l: an ordered message already seen on its stream; false when it is such a
// duplicate (destroyed then).
bool KeepOrdered(Xconn conn, Xmsg msg) {
    if (conn->sod_hsn == nullptr) {
        X_REAL8 expiry = 900.0;
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        if (XutOption opt = XutOptionLookup("_sod_publish_timeout"))
            XutOptionGetNum(opt, &expiry);
        conn->sod_hsn = XconnHsnCreate(conn, "memory", expiry);
        XutErrNumRestore(state);
        if (conn->sod_hsn == nullptr)
            return true; // without a table every message counts as new
    }
    XconnAck ack{};
    ack.conn = conn;
    ack.msg = msg;
    ack.sender = msg->sender; // the record lives only for this call
    ack.sod_sid = StreamId(msg);
    ack.seq_num = msg->seq_num;
    ack.resend = 0;
    X_INT4 duplicate = 0;
    {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        plex::conn::SeqTableHold hold(conn);
        XconnHsnEntry entry = nullptr;
        if (XconnHsnGetEntry(conn->sod_hsn, &ack, &entry) &&
            XconnHsnEntryCheckDupMsg(entry, &ack, &duplicate) && duplicate == 0)
            XconnHsnEntryUpdateHsn(entry, &ack);
        XutErrNumRestore(state);
    }
    if (duplicate != 0) {
        XmsgDestroy(msg);
        return false;
    }
    return true;
}

// Step n: a "gmd_ack" deletes its number from the spool.
void ConsumeGmdAck(Xconn conn, Xmsg msg) {
    plex::ut::MutexHold hold(conn->write_lock);
    plex::msg::Rewind(msg);
    X_INT4 value = 0;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    bool shaped = msg->num_fields == 1 && XmsgNextInt4(msg, &value);
    if (shaped && conn->spool != nullptr)
        XconnSpoolMsgDelete(conn->spool, static_cast<X_UINT4>(value));
    XutErrNumRestore(state);
    if (!shaped) {
        if (plex::ut::CatalogWants(2))
            XutOutCat(2, cat::kConnGmdAckBadForm);
        XmsgTestPrint(msg, XutOut);
        XutErrNumRestore(state);
    }
    XmsgDestroy(msg);
}

// The steps after deserialisation; true when the message was queued on node, false when
// it was dropped (node unused).
bool Receive(Xconn conn, Xmsg msg, X_INT4 len, X_REAL8 now, XutPqNode *node) {
    msg->arrival_timestamp = now;
    plex::conn::TrafficAdd(&conn->msg_traffic->msgs_recv, 1);
    plex::conn::TrafficAdd(&conn->msg_traffic->bytes_recv, len);
    XconnReadCbCall(conn, msg, len);
    if (conn->filter_table != nullptr) {
        FilterRecord *rec = FilterOf(conn, msg);
        if (rec != nullptr && rec->function(conn, msg, rec->argument) == 0) {
            XconnMsgDestroy(msg);
            return false;
        }
    }
    if (!XmsgMtIsEncryptTableEmpty()) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XmsgMtEncryptInfo info = nullptr;
        bool required = XmsgCheckIfDecryptionRequired(msg, &info);
        XutErrNumRestore(state);
        if (required) {
            // Message decryption is gone: fatal. When the fatal path returns, the message
            // is dropped, never queued.
            XmsgDecrypt(msg);
            XutTrace(conn->trace, 1, "dropped a message of type %ld that needs decryption\n",
                     static_cast<long>(msg->type_num));
            XmsgDestroy(msg);
            return false;
        }
    }
    if (msg->delivery_mode == 3 && conn->auto_sod && !KeepOrdered(conn, msg))
        return false;
    if ((msg->delivery_mode == 1 || msg->delivery_mode == 2) && conn->auto_gmd &&
        !KeepGuaranteed(conn, msg))
        return false;
    if (msg->type_num == -11 && conn->auto_gmd) {
        ConsumeGmdAck(conn, msg);
        return false;
    }
    X_INT4 index = Enqueue(conn, msg, -1, node);
    conn->num_queued++;
    XconnQueueCbCall(conn, msg, 1, index);
    return true;
}

// A corrupt packet closes the connection's input.
bool Corrupt(Xconn conn) {
    conn->read_buf.size = 0;
    conn->read_buf.read_position = 0;
    conn->input_closed.store(1, std::memory_order_release);
    XutErrNumSet(X_ERR_MSG_CORRUPT);
    return false;
}

// One packet in buf (read position on it): converted, deserialised; NULL when corrupt.
Xmsg Parse(Xconn conn, XutBuf buf) {
    if (!XmsgBufPacketSwap(buf, conn->peer_int_format, conn->peer_real_format,
                           conn->peer_char_format, XutGetIntFormat(), XutGetRealFormat(),
                           XutGetCharFormat()))
        return nullptr;
    X_UINT4 probe = 0;
    std::memcpy(&probe, buf->data + buf->read_position + 4, 4);
    if (probe != kProbe)
        return nullptr;
    Xmsg msg = XmsgBufMsgDeserializeEx(buf, 0, &conn->hdr_tables, conn->protocol_version, 0);
    if (msg == nullptr && XutErrNumGet() == X_ERR_NO_MEMORY && conn->peer_int_format != -1)
        // The packet waits for the next read in the peer's formats, as it came.
        XmsgBufPacketSwap(buf, XutGetIntFormat(), XutGetRealFormat(), XutGetCharFormat(),
                          conn->peer_int_format, conn->peer_real_format, conn->peer_char_format);
    return msg;
}

// Drops the bytes before offset from read_buf.
void Compact(XutBufRec &rb, X_INT8 offset) {
    if (offset > 0) {
        X_INT8 rest = rb.size - offset;
        if (rest > 0)
            std::memmove(rb.data, rb.data + offset, static_cast<size_t>(rest));
        rb.size = static_cast<X_INT4>(rest);
    }
    rb.read_position = 0;
}

// Cuts the whole packets out of read_buf, each arriving at now (the time of the read);
// false with X_ERR_MSG_CORRUPT (input closed) or X_ERR_NO_MEMORY (the packet stays).
bool Cut(Xconn conn, X_REAL8 now) {
    XutBufRec &rb = conn->read_buf;
    const bool decode = plex::conn::CbTypeIfMade(plex::conn::kCbDecode) != nullptr;
    const X_INT8 minimum = decode ? 4 : 8;
    const X_INT8 max = plex::conn::MaxPacketSize();
    const X_INT4 host = XutGetIntFormat();
    X_INT8 offset = 0;
    while (static_cast<X_INT8>(rb.size) - offset >= minimum) {
        X_UCHAR *at = rb.data + offset;
        X_UINT4 len_word = 0;
        X_UINT4 probe = 0;
        std::memcpy(&len_word, at, 4);
        if (!decode)
            std::memcpy(&probe, at + 4, 4);
        if (conn->peer_int_format == -1) {
            // The probe tells the order; with decoding there is none and the word is ours.
            if (!decode && probe != kProbe) {
                len_word = Swap32(len_word);
                probe = Swap32(probe);
            }
        } else if (conn->peer_int_format != host) {
            len_word = Swap32(len_word);
            probe = Swap32(probe);
        }
        const X_INT8 len = static_cast<int32_t>(len_word);
        if (decode ? (len < 4 || len > max)
                   : (len < kHeaderSize || len % 8 != 0 || len > max || probe != kProbe))
            return Corrupt(conn);
        if (static_cast<X_INT8>(rb.size) - offset < len)
            break;
        X_PTR data = at;
        X_INT4 data_len = static_cast<X_INT4>(len);
        if (decode) {
            XconnDecodeCbCall(conn, at, data_len, &data, &data_len);
            if (data == nullptr)
                data = at, data_len = static_cast<X_INT4>(len);
            if (data_len < kHeaderSize || data_len % 8 != 0 || data_len > max)
                return Corrupt(conn);
        }
        // The queue's node comes first: a message, once made, is never lost for memory.
        XutPqNode *node = NewNode(conn);
        if (node == nullptr) {
            Compact(rb, offset);
            return plex::core::OutOfMemory(false);
        }
        Xmsg msg = nullptr;
        if (data == at && offset % 8 == 0) {
            // In place: the deserialiser reads at the read position.
            rb.read_position = static_cast<X_INT4>(offset);
            msg = Parse(conn, &rb);
        } else {
            XutBufRec wrap{static_cast<X_UCHAR *>(data), 0, data_len, data_len, 1};
            msg = Parse(conn, &wrap);
        }
        if (msg == nullptr) {
            DropNode(conn, node);
            if (XutErrNumGet() != X_ERR_NO_MEMORY)
                return Corrupt(conn);
            // Refused memory is no fault of the peer: the packet stays for the next read.
            Compact(rb, offset);
            return false;
        }
        offset += len;
        if (!Receive(conn, msg, static_cast<X_INT4>(len), now, node))
            DropNode(conn, node);
    }
    Compact(rb, offset);
    return true;
}

// Makes room for one more read by the growth rule; false with X_ERR_NO_MEMORY.
bool Room(Xconn conn) {
    XutBufRec &rb = conn->read_buf;
    X_INT8 need = static_cast<X_INT8>(rb.size) + conn->read_size;
    if (need <= rb.allocated_size)
        return true;
    X_REAL8 factor = XutBufGetResizeFactor();
    X_INT8 max = static_cast<X_INT8>((factor / std::log10(static_cast<X_REAL8>(need)) + 1.0) *
                                     static_cast<X_REAL8>(need)) +
                 15;
    max &= ~static_cast<X_INT8>(15);
    const X_INT8 limit = 0x7ffffff0;
    if (max > limit)
        max = limit;
    if (max < need)
        return plex::core::OutOfMemory(false);
    auto *data = static_cast<X_UCHAR *>(X_REALLOC(rb.data, static_cast<X_SIZE>(max)));
    if (data == nullptr)
        return plex::core::OutOfMemory(false);
    rb.data = data;
    rb.allocated_size = static_cast<X_INT4>(max);
    return true;
}

// Packets a read kept when memory was refused are cut before the link is asked again:
// 1 that queued some, 0 the link is to be read, -1 failed (error callbacks run).
int CutHeld(Xconn conn) {
    X_INT4 queued = conn->num_queued;
    conn->reading = 1;
    bool ok = Cut(conn, XutGetWallTime());
    conn->reading = 0;
    if (!ok) {
        X_INT4 err = XutErrNumGet();
        XconnErrorCbCall(conn);
        XutErrNumSet(err);
        return -1;
    }
    return conn->num_queued > queued ? 1 : 0;
}

// Read once: false with the error; report runs the error callbacks for a link error.
bool ReadOnce(Xconn conn, bool report) {
    conn->reading = 1;
    X_INT4 n = 0;
    bool more = false;
    do {
        more = false;
        if (!Room(conn)) {
            conn->reading = 0;
            return false;
        }
        XutBufRec &rb = conn->read_buf;
        n = XipcLinkRecv(conn->link, rb.data + rb.size, conn->read_size);
        if (n < 0 && XutErrNumGet() == X_ERR_RECF_QUEUED_IN_DRIVER) {
            n = conn->read_size;
            more = true;
        }
        if (n > 0) {
            X_REAL8 now = XutGetWallTime();
            conn->last_read_time = now;
            rb.size += n;
            if (!Cut(conn, now)) {
                X_INT4 err = XutErrNumGet();
                conn->reading = 0;
                if (err == X_ERR_MSG_CORRUPT) {
                    XconnErrorCbCall(conn);
                    XutErrNumSet(err);
                }
                return false;
            }
            X_INT4 state[X_ERR_STATE_WORDS];
            XutErrNumSave(state);
            XconnGmdCheck(conn, now);
            XutErrNumRestore(state);
        }
    } while (more);
    if (n < 0 && report) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XconnErrorCbCall(conn);
        XutErrNumRestore(state);
    }
    conn->reading = 0;
    return n >= 1;
}

// Reads until the queue grows past q or a read fails: 1 bytes came, 0 a failure other than
// would-block (error callbacks run), -1 would block.
int ReadWhileComing(Xconn conn, X_INT4 q) {
    if (ReadOnce(conn, false)) {
        while (conn->num_queued <= q && ReadOnce(conn, false)) {
        }
        return 1;
    }
    X_INT4 err = XutErrNumGet();
    if (err == X_ERR_WOULD_BLOCK)
        return -1;
    if (err != X_ERR_MSG_CORRUPT) {
        XconnErrorCbCall(conn);
        XutErrNumSet(err);
    }
    return 0;
}

bool ReadNonBlocking(Xconn conn, X_REAL8 timeout) {
    X_INT4 q = conn->num_queued;
    int first = ReadWhileComing(conn, q);
    if (first >= 0)
        return first > 0;
    if (conn->read_timeout == 0.0 && timeout == 0.0)
        return Fail(X_ERR_TIMEOUT);
    X_REAL8 start = XutGetWallTime();
    X_REAL8 left = timeout;
    X_INT4 s = conn->read_buf.size;
    for (;;) {
        if (timeout != -1.0 && left < 0.0)
            return Fail(X_ERR_TIMEOUT);
        bool c = plex::conn::CheckRead(conn, timeout == -1.0 ? -1.0 : left);
        if (conn->num_queued > q || conn->read_buf.size > s)
            return true;
        if (!c)
            return false;
        q = conn->num_queued;
        int again = ReadWhileComing(conn, q);
        if (again >= 0)
            return again > 0;
        left = timeout - (XutGetWallTime() - start);
    }
}

} // namespace

namespace plex::conn {

bool FlushBeforeRead(Xconn conn) noexcept {
    if (conn->auto_flush_size == -1 || conn->write_size.load(std::memory_order_relaxed) == 0)
        return true;
    if (conn->write_lock != nullptr && !XutMutexLock(conn->write_lock, 0.0))
        return true;
    bool ok = XconnFlush(conn);
    if (ok)
        XconnWriteBufferChangeCbCall(conn, nullptr, 0);
    if (conn->write_lock != nullptr)
        XutMutexUnlock(conn->write_lock);
    return ok;
}

bool Read(Xconn conn, X_REAL8 timeout) noexcept {
    if (conn->reading) {
        XutErrNumSet(X_ERR_IN_PROGRESS);
        XconnErrorCbCall(conn);
        XutErrNumSet(X_ERR_IN_PROGRESS);
        return false;
    }
    if (conn->input_closed.load(std::memory_order_acquire))
        return Fail(X_ERR_MSG_CORRUPT);
    if (!FlushBeforeRead(conn))
        return false;
    if (conn->link == nullptr)
        return Fail(X_ERR_TYPE_MISMATCH);
    if (conn->read_buf.size > 0) {
        int held = CutHeld(conn);
        if (held != 0)
            return held > 0;
    }
    if (conn->link->block_mode == 1) {
        if (timeout != -1.0 && !CheckRead(conn, timeout))
            return false;
        return ReadOnce(conn, true);
    }
    return ReadNonBlocking(conn, timeout);
}

} // namespace plex::conn

X_BOOL XconnRead(Xconn conn, X_REAL8 timeout) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (BadTimeout(timeout))
        return Fail(X_ERR_VALUE_TOO_SMALL);
    if (conn->link == nullptr)
        return Fail(X_ERR_TYPE_MISMATCH);
    ReadHold hold(conn, timeout);
    if (!hold.held())
        return FALSE;
    return plex::conn::Read(conn, timeout);
}

Xmsg XconnMsgNext(Xconn conn, X_REAL8 timeout) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (BadTimeout(timeout)) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    ReadHold hold(conn, timeout);
    if (!hold.held())
        return nullptr;
    // A read that failed after it queued messages (a corrupt packet behind them) still
    // lets them be taken.
    while (conn->queue.head == nullptr)
        if (!plex::conn::Read(conn, timeout) && conn->queue.head == nullptr)
            return nullptr;
    XutPqNode *head = conn->queue.head;
    auto msg = static_cast<Xmsg>(head->item);
    conn->queue.head = head->next;
    if (conn->queue.head == nullptr)
        conn->queue.tail = nullptr;
    DropNode(conn, head);
    conn->num_queued--;
    XconnQueueCbCall(conn, msg, 0, 0);
    plex::msg::Rewind(msg);
    return msg;
}

X_BOOL XconnMsgInsert(Xconn conn, Xmsg msg, X_INT4 position) {
    if (conn == nullptr || msg == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    plex::ut::MutexHold hold(conn->read_lock);
    if (position < -1 || position > conn->num_queued)
        return Fail(X_ERR_VALUE_INVALID);
    XutPqNode *node = NewNode(conn);
    if (node == nullptr)
        return plex::core::OutOfMemory(FALSE);
    X_INT4 index = Enqueue(conn, msg, position, node);
    conn->num_queued++;
    XconnQueueCbCall(conn, msg, 1, index);
    return TRUE;
}

X_BOOL XconnMsgFilterCreate(Xconn conn, X_INT4 type_num, XconnMsgFilterFunc function,
                            X_PTR argument) {
    if (conn == nullptr || function == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::conn::ConnHold hold(conn);
    if (conn->filter_table == nullptr) {
        conn->filter_table = XutHashCreateInt(4);
        if (conn->filter_table == nullptr)
            return plex::core::OutOfMemory(FALSE);
    }
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    bool exists = XutHashLookupInt(conn->filter_table, type_num) != nullptr;
    XutErrNumRestore(state);
    if (exists)
        return Fail(X_ERR_ALREADY_EXISTS);
    auto *rec = static_cast<FilterRecord *>(X_MALLOC(sizeof(FilterRecord)));
    if (rec == nullptr)
        return plex::core::OutOfMemory(FALSE);
    *rec = {function, argument};
    if (!XutHashInsert(conn->filter_table, reinterpret_cast<X_PTR>(static_cast<intptr_t>(type_num)),
                       rec)) {
        X_FREE(rec);
        return plex::core::OutOfMemory(FALSE);
    }
    return TRUE;
}

X_BOOL XconnMsgFilterDestroy(Xconn conn, X_INT4 type_num) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    plex::conn::ConnHold hold(conn);
    if (conn->filter_table == nullptr)
        return TRUE;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    X_PTR rec =
        XutHashDelete(conn->filter_table, reinterpret_cast<X_PTR>(static_cast<intptr_t>(type_num)));
    XutErrNumRestore(state);
    if (rec != nullptr)
        X_FREE(rec);
    return TRUE;
}

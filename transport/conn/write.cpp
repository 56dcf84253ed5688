// Sending on a connection: packets serialised straight into write buffers, buffers on a
// free list, the flush pass over the link, and discarding queued packets.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mtkey.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/propext.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/time.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"
#include "transport/conn/init_names.h"
#include "transport/link/link.h"

namespace {

// Socket error of a send too long for the link, and the chunk size the halving stops at.
constexpr X_INT4 kMessageTooLong = 10040;
constexpr X_INT4 kSmallestChunk = 2048;

using plex::ut::Fail;

X_INT4 PacketLength(const X_UCHAR *at) {
    X_INT4 length;
    std::memcpy(&length, at, sizeof length);
    return length;
}

XconnWbufNode *FirstBuffer(Xconn conn) {
    return static_cast<XconnWbufNode *>(XutDqFirst(conn->wbufs));
}
XconnWbufNode *LastBuffer(Xconn conn) {
    return static_cast<XconnWbufNode *>(XutDqLast(conn->wbufs));
}

// A write buffer appended to the list: the first of the free list, emptied, or a new one
// of the capacity.
XconnWbufNode *NewBuffer(Xconn conn, X_INT4 capacity) {
    auto *node = static_cast<XconnWbufNode *>(XutDqPop(conn->free_list));
    if (node != nullptr) {
        conn->free_list_len--;
    } else {
        node = static_cast<XconnWbufNode *>(X_CALLOC(sizeof(XconnWbufNode)));
        if (node == nullptr)
            return plex::core::OutOfMemory<XconnWbufNode *>(nullptr);
        node->wbuf.data = static_cast<X_UCHAR *>(X_MALLOC(static_cast<X_SIZE>(capacity)));
        if (node->wbuf.data == nullptr) {
            X_FREE(node);
            return plex::core::OutOfMemory<XconnWbufNode *>(nullptr);
        }
        node->wbuf.allocated_size = capacity;
    }
    node->wbuf.read_position = 0;
    node->wbuf.size = 0;
    node->packet_start = 0;
    XutDqRightInsert(node, conn->wbufs->left);
    return node;
}

bool Empty(const XconnWbufNode *node) {
    return node->wbuf.read_position >= node->wbuf.size;
}

// Moves packet_start past the packets that were sent whole.
void AdvancePacketStart(XconnWbufNode *node) {
    XutBufRec &buf = node->wbuf;
    while (node->packet_start < buf.read_position && buf.size - node->packet_start >= 4) {
        X_INT4 length = PacketLength(buf.data + node->packet_start);
        if (length <= 0 || length > buf.read_position - node->packet_start)
            break;
        node->packet_start += length;
    }
}

// Moves the packet holding the first unsent byte to the start of the data, its sent head
// included, so that the packet stays whole in the buffer. Only once the bytes sent before
// it are at least as many as those from it on: a backlog that drains a little at each
// pass is then moved a bounded number of times per byte, not once per pass.
void Compact(XconnWbufNode *node) {
    XutBufRec &buf = node->wbuf;
    AdvancePacketStart(node);
    X_INT4 start = node->packet_start;
    if (start == 0 || start < buf.size - start)
        return;
    std::memmove(buf.data, buf.data + start, static_cast<size_t>(buf.size - start));
    buf.size -= start;
    buf.read_position -= start;
    node->packet_start = 0;
}

void ReleaseIfEmpty(Xconn conn, XconnWbufNode *node) {
    if (Empty(node))
        plex::conn::WbufRelease(conn, node, true);
}

void SubtractQueued(Xconn conn, X_INT4 n) {
    conn->write_size.store(conn->write_size.load(std::memory_order_relaxed) - n,
                           std::memory_order_relaxed);
}

// One flush pass: hands the queued bytes to the link in order. budget (NULL: none) is
// lowered by what was handed over; report runs the error callbacks on a failure.
bool FlushPass(Xconn conn, bool report, X_INT4 *budget) {
    XipcLink link = conn->link;
    if (conn->send_queued.load(std::memory_order_relaxed) != 0) {
        if (XipcLinkSendQueued(link) != TRUE)
            return false;
        conn->send_queued.store(0, std::memory_order_relaxed);
        conn->last_write_time = XutGetWallTime();
    }
    X_INT4 max_chunk = INT_MAX;
    while (conn->write_size.load(std::memory_order_relaxed) > 0) {
        XconnWbufNode *node = FirstBuffer(conn);
        if (budget != nullptr && *budget <= 0) {
            if (node != nullptr) {
                Compact(node);
                ReleaseIfEmpty(conn, node);
            }
            return Fail(X_ERR_OPERATION_PENDING);
        }
        while (node != nullptr && Empty(node)) {
            plex::conn::WbufRelease(conn, node, true);
            node = FirstBuffer(conn);
        }
        if (node == nullptr) // cannot happen while the queued count is right
            return Fail(X_ERR_INVALID_STATE);
        XutBufRec &buf = node->wbuf;
        X_INT4 chunk = conn->write_size.load(std::memory_order_relaxed);
        chunk = std::min(chunk, buf.size - buf.read_position);
        chunk = std::min(chunk, max_chunk);
        if (budget != nullptr)
            chunk = std::min(chunk, *budget);
        X_INT4 n = XipcLinkSend(link, buf.data + buf.read_position, chunk);
        if (n > 0) {
            conn->last_write_time = XutGetWallTime();
            SubtractQueued(conn, n);
            buf.read_position += n;
            if (budget != nullptr)
                *budget -= n;
            AdvancePacketStart(node);
            ReleaseIfEmpty(conn, node);
            continue;
        }
        X_INT4 err = XutErrNumGet();
        if (n == -1 && err == X_ERR_SOCKET && XutErrNumGetSocket() == kMessageTooLong) {
            // Too long for the link: halve the chunk down to the smallest the link
            // must take.
            if (chunk <= kSmallestChunk)
                return false;
            max_chunk = chunk / 2;
            continue;
        }
        if (n == -1 && err == X_ERR_SEND_QUEUED_IN_DRIVER) {
            // The driver took the whole chunk into its own queue.
            conn->send_queued.store(1, std::memory_order_relaxed);
            conn->last_write_time = XutGetWallTime();
            SubtractQueued(conn, chunk);
            buf.read_position += chunk;
            if (budget != nullptr)
                *budget -= chunk;
            Compact(node);
            ReleaseIfEmpty(conn, node);
            XutErrNumSet(X_ERR_WOULD_BLOCK);
            if (report)
                XconnErrorCbCall(conn);
            return false;
        }
        Compact(node);
        if (err == X_ERR_WOULD_BLOCK)
            return false;
        if (report)
            XconnErrorCbCall(conn);
        return false;
    }
    return true;
}

bool Blocking(Xconn conn) {
    return conn->link->block_mode == 1 || conn->write_timeout == 0.0;
}

X_BOOL Flush(Xconn conn, X_INT4 *budget) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (conn->link == nullptr)
        return Fail(X_ERR_TYPE_MISMATCH);
    if (conn->write_size.load(std::memory_order_relaxed) == 0 &&
        conn->send_queued.load(std::memory_order_relaxed) == 0)
        return TRUE;
    plex::ut::MutexHold hold(conn->write_lock);
    if (Blocking(conn))
        return FlushPass(conn, true, budget);
    while (!FlushPass(conn, false, budget)) {
        X_INT4 err = XutErrNumGet();
        if (budget != nullptr && err == X_ERR_OPERATION_PENDING)
            return TRUE;
        if (err != X_ERR_WOULD_BLOCK) {
            XconnErrorCbCall(conn);
            return FALSE;
        }
        if (!plex::conn::CheckWrite(conn, -1.0))
            return FALSE;
    }
    return TRUE;
}

// The buffer the next packet goes into, made when the last one cannot take an average
// packet within the maximum size.
XconnWbufNode *ChooseBuffer(Xconn conn, bool *made) {
    XconnWbufNode *last = LastBuffer(conn);
    *made = false;
    if (last == nullptr) {
        *made = true;
        return NewBuffer(conn, conn->write_buf_initial);
    }
    if (static_cast<X_INT8>(conn->avg_packet_size) >
        static_cast<X_INT8>(conn->write_buf_max) - last->wbuf.size) {
        *made = true;
        X_INT8 capacity = 2 * static_cast<X_INT8>(conn->avg_packet_size);
        if (capacity < conn->write_buf_initial)
            capacity = conn->write_buf_initial;
        if (capacity > (1 << 30))
            capacity = 1 << 30;
        return NewBuffer(conn, static_cast<X_INT4>(capacity));
    }
    return last;
}

// Undoes a packet that cannot be queued: the buffer cut back to where it started (a
// buffer made for it released) and its spool entry deleted; the error stays.
bool Withdraw(Xconn conn, XconnWbufNode *node, X_INT4 start, bool made, Xmsg msg, bool spooled) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (node != nullptr) {
        node->wbuf.size = start;
        if (made && node->wbuf.size == 0)
            plex::conn::WbufRelease(conn, node, true);
    }
    if (spooled)
        XconnSpoolMsgDelete(conn->spool, msg->seq_num);
    XutErrNumRestore(state);
    return false;
}

// Serialises the packet into the buffer at start (a multiple of 8 is used and the packet
// moved down over the gap) and runs the encode callbacks; the packet's length, or -1.
X_INT4 Serialise(Xconn conn, XconnWbufNode *node, Xmsg msg) {
    XutBufRec &buf = node->wbuf;
    X_INT4 start = buf.size;
    X_INT4 aligned = (start + 7) & ~7;
    if (aligned != start) {
        if (aligned > buf.allocated_size && !XutBufGrow(&buf, aligned))
            return -1;
        buf.size = aligned;
    }
    X_PTR packet = nullptr;
    X_INT4 length = 0;
    if (!XmsgBufMsgSerializeEx(&buf, msg, &conn->hdr_tables, conn->protocol_version, &packet,
                               &length)) {
        buf.size = start;
        return -1;
    }
    if (aligned != start) {
        std::memmove(buf.data + start, buf.data + aligned, static_cast<size_t>(length));
        buf.size = start + length;
        packet = buf.data + start;
    }
    X_PTR data = packet;
    X_INT4 data_length = length;
    XconnEncodeCbCall(conn, packet, length, &data, &data_length, msg);
    if (data == packet)
        return length;
    buf.size = start;
    if (data_length < 0 || data_length > INT_MAX - 4) {
        XutErrNumSet(data_length < 0 ? X_ERR_VALUE_TOO_SMALL : X_ERR_VALUE_TOO_LARGE);
        return -1;
    }
    X_INT4 framed = data_length + 4;
    if (static_cast<X_INT8>(start) + framed > buf.allocated_size &&
        !XutBufGrow(&buf, start + framed))
        return -1;
    std::memcpy(buf.data + start, &framed, sizeof framed);
    std::memcpy(buf.data + start + 4, data, static_cast<size_t>(data_length));
    buf.size = start + framed;
    return framed;
}

// The stream id of ordered messages, made on the first one.
bool NumberOrdered(Xconn conn, Xmsg msg) {
    if (conn->sod_sid[0] == '\0') {
        // The GUID record is the checked allocator's: XutDestroyGuid frees it.
        auto *guid = static_cast<XutGuid *>(X_MALLOC(sizeof(XutGuid)));
        if (guid == nullptr)
            return plex::core::OutOfMemory(false);
        if (!XutCreateGuid(guid)) {
            X_FREE(guid);
            return false;
        }
        XutGuidToGuidStr(guid, conn->sod_sid);
        XutDestroyGuid(guid);
    }
    if (!XmsgPropExtSet(msg, -99, 3, conn->sod_sid, 0))
        return false;
    conn->sod_seq_num++;
    msg->seq_num = conn->sod_seq_num;
    return true;
}

X_BOOL SendLocked(Xconn conn, Xmsg msg) {
    if (!XmsgMtIsEncryptTableEmpty()) {
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XmsgMtEncryptInfo info = nullptr;
        bool required = XmsgCheckIfEncryptionRequired(msg, &info);
        XutErrNumRestore(state);
        if (required) {
            XconnEncryptCbCall(conn, msg);
            // Message encryption is gone: this is fatal, and a message whose type has a
            // key never goes out in the clear.
            XmsgEncrypt(msg);
            return Fail(X_ERR_UNSUPPORTED);
        }
    }
    XconnWriteCbCall(conn, msg);
    if (msg->delivery_mode == 3 && conn->auto_sod && !NumberOrdered(conn, msg))
        return FALSE;
    bool spooled = false;
    if ((msg->delivery_mode == 1 || msg->delivery_mode == 2) && conn->auto_gmd &&
        msg->resend_mode == 0) {
        if (msg->delivery_timeout == X_MSG_DELIVERY_TIMEOUT_UNKNOWN)
            msg->delivery_timeout = conn->delivery_timeout;
        if (conn->spool == nullptr)
            return Fail(X_ERR_NULL_POINTER);
        if (!XconnSpoolMsgInsert(conn->spool, msg))
            return FALSE;
        spooled = true;
    }
    bool made = false;
    XconnWbufNode *node = ChooseBuffer(conn, &made);
    if (node == nullptr) {
        if (spooled)
            Withdraw(conn, nullptr, 0, false, msg, true);
        return FALSE;
    }
    X_INT4 start = node->wbuf.size;
    X_INT4 length = Serialise(conn, node, msg);
    if (length < 0)
        return Withdraw(conn, node, start, made, msg, spooled);
    X_INT4 queued = conn->write_size.load(std::memory_order_relaxed);
    if (length > INT_MAX - queued) {
        XutErrNumSet(X_ERR_VALUE_TOO_LARGE);
        return Withdraw(conn, node, start, made, msg, spooled);
    }
    conn->avg_packet_size =
        static_cast<X_INT4>((1.0 - conn->write_scaling) * length +
                            conn->write_scaling * static_cast<X_REAL8>(conn->avg_packet_size));
    conn->write_size.store(queued + length, std::memory_order_relaxed);
    plex::conn::TrafficAdd(&conn->msg_traffic->msgs_sent, 1);
    plex::conn::TrafficAdd(&conn->msg_traffic->bytes_sent, length);
    if (conn->auto_flush_size != -1 && queued + length > conn->auto_flush_size)
        return XconnFlush(conn);
    return TRUE;
}

} // namespace

namespace plex::conn {

void WbufRelease(Xconn conn, XconnWbufNode *node, bool unlink) noexcept {
    if (unlink)
        XutDqDetach(conn->wbufs, node);
    if (conn->free_list != nullptr && conn->free_list_len < conn->free_list_max) {
        node->wbuf.read_position = 0;
        node->wbuf.size = 0;
        node->packet_start = 0;
        XutDqRightInsert(node, conn->free_list->left);
        conn->free_list_len++;
        return;
    }
    if (node->wbuf.data != nullptr)
        X_FREE(node->wbuf.data);
    X_FREE(node);
}

bool QueuePacket(Xconn conn, const X_UCHAR *packet, X_INT4 length) noexcept {
    if (conn == nullptr || packet == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (length < 4 || PacketLength(packet) != length)
        return Fail(X_ERR_VALUE_INVALID);
    plex::ut::MutexHold hold(conn->write_lock);
    X_INT4 queued = conn->write_size.load(std::memory_order_relaxed);
    if (length > INT_MAX - queued)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    bool made = false;
    XconnWbufNode *node = ChooseBuffer(conn, &made);
    if (node == nullptr)
        return false;
    XutBufRec &buf = node->wbuf;
    if (static_cast<X_INT8>(buf.size) + length > buf.allocated_size &&
        !XutBufGrow(&buf, buf.size + length)) {
        if (made && buf.size == 0)
            WbufRelease(conn, node, true);
        return false;
    }
    std::memcpy(buf.data + buf.size, packet, static_cast<size_t>(length));
    buf.size += length;
    conn->avg_packet_size =
        static_cast<X_INT4>((1.0 - conn->write_scaling) * length +
                            conn->write_scaling * static_cast<X_REAL8>(conn->avg_packet_size));
    conn->write_size.store(queued + length, std::memory_order_relaxed);
    TrafficAdd(&conn->msg_traffic->msgs_sent, 1);
    TrafficAdd(&conn->msg_traffic->bytes_sent, length);
    return true;
}

} // namespace plex::conn

X_BOOL XconnMsgSend(Xconn conn, Xmsg msg) {
    if (conn != nullptr && msg != nullptr && msg->magic == X_MSG_MAGIC && conn->auto_gmd == 1 &&
        msg->resend_mode != 0)
        msg->resend_mode = 0;
    return XconnMsgSendInternal(conn, msg);
}

X_BOOL XconnMsgSendInternal(Xconn conn, Xmsg msg) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    if (conn->input_closed.load(std::memory_order_acquire))
        return Fail(X_ERR_MSG_CORRUPT);
    if ((msg->delivery_mode == 1 || msg->delivery_mode == 2) && conn->auto_gmd &&
        conn->spool == nullptr) {
        plex::conn::ConnHold hold(conn);
        if (conn->spool == nullptr && !XconnGmdFileCreate(conn))
            return FALSE;
    }
    plex::ut::MutexHold hold(conn->write_lock);
    return SendLocked(conn, msg);
}

X_BOOL XconnFlush(Xconn conn) {
    return Flush(conn, nullptr);
}

X_BOOL XconnFlushEx(Xconn conn, X_INT4 max_bytes) {
    X_INT4 budget = max_bytes;
    return Flush(conn, max_bytes == -1 ? nullptr : &budget);
}

void XconnSetWriteSize(Xconn conn, X_INT4 count) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return;
    }
    if (count < 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return;
    }
    plex::ut::MutexHold hold(conn->write_lock);
    if (conn->write_size.load(std::memory_order_relaxed) <= count)
        return;
    // The last packet boundary at which no more than count bytes are kept: at the first
    // buffer's first unsent byte (nothing kept), or where a packet ends.
    XconnWbufNode *cut_node = FirstBuffer(conn);
    X_INT4 cut_at = cut_node != nullptr ? cut_node->wbuf.read_position : 0;
    X_INT8 kept = 0;
    for (XutDqNode *n = conn->wbufs->right; n != conn->wbufs; n = n->right) {
        auto *node = reinterpret_cast<XconnWbufNode *>(n);
        XutBufRec &buf = node->wbuf;
        X_INT4 at = node->packet_start;
        bool over = false;
        while (at < buf.size && buf.size - at >= 4) {
            X_INT4 length = PacketLength(buf.data + at);
            if (length <= 0 || length > buf.size - at)
                break;
            at += length;
            if (at <= buf.read_position)
                continue;
            X_INT8 total = kept + (at - buf.read_position);
            if (total > count) {
                over = true;
                break;
            }
            cut_node = node;
            cut_at = at;
        }
        if (over)
            break;
        kept += buf.size - buf.read_position;
    }
    // Everything after the cut goes.
    while (XconnWbufNode *last = LastBuffer(conn)) {
        XutBufRec &buf = last->wbuf;
        X_INT4 end = last == cut_node ? cut_at : buf.read_position;
        if (end < buf.read_position)
            end = buf.read_position;
        SubtractQueued(conn, buf.size - end);
        buf.size = end;
        bool is_cut = last == cut_node;
        if (Empty(last))
            plex::conn::WbufRelease(conn, last, true);
        if (is_cut)
            break;
    }
}

bool plex::conn::FlushOnce(Xconn conn) noexcept {
    plex::ut::MutexHold hold(conn->write_lock);
    if (conn->write_size.load(std::memory_order_relaxed) == 0 &&
        conn->send_queued.load(std::memory_order_relaxed) == 0)
        return true;
    return FlushPass(conn, false, nullptr);
}

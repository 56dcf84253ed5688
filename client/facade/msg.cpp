// The calls of the message facade that do more than forward: reference counts in
// thread-safe mode, destroy and the receive connection through the connection layer, and
// packets written or read in a connection's peer context.
#include <plexcore/conn/conn.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/msg.h>
#include <plexcore/msg/lists.h>
#include <plexcore/msg/packet.h>
#include <plexcore/ut/err.h>

#include <cstdarg>
#include <cstring>

#include "foundation/core/alloc.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace {

X_BOOL Fail(X_INT4 error) {
    XutErrNumSet(error);
    return FALSE;
}

// The header-string tables and protocol version a packet for conn's peer is written or
// read with; none and 0 without a connection.
struct PeerContext {
    explicit PeerContext(Xconn conn) noexcept
        : tables(conn != nullptr ? &conn->hdr_tables : nullptr),
          version(conn != nullptr ? conn->protocol_version : 0) {}
    XmsgHeaderStrTables *tables;
    X_INT4 version;
};

// In thread-safe mode a message gets its count lock before its count is used; a message
// that cannot take one (read-only) is counted as it is, and the error stays the caller's.
void ProtectWhenSwitched(Xmsg msg) {
    if (!XipcThreadEnabled() || msg->ref_mutex != nullptr)
        return;
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XmsgProtectRefCount(msg, TRUE);
    XutErrNumRestore(state);
}

// A buffer record over the caller's memory: used bytes and capacity as given.
XutBufRec StaticBuffer(X_PTR memory, X_INT4 used, X_INT4 capacity) {
    XutBufRec buffer{};
    buffer.data = static_cast<X_UCHAR *>(memory);
    buffer.size = used;
    buffer.allocated_size = capacity;
    buffer.is_static = 1;
    return buffer;
}

} // namespace

X_BOOL XipcMsgIncrRefCount(Xmsg msg) {
    if (msg == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (plex::msg::Valid(msg))
        ProtectWhenSwitched(msg);
    return XmsgIncrRefCount(msg);
}

X_BOOL XipcMsgGetRefCount(Xmsg msg, X_INT2 *count) {
    if (msg == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (plex::msg::Valid(msg))
        ProtectWhenSwitched(msg);
    return XmsgGetRefCount(msg, count);
}

X_BOOL XipcMsgDestroy(Xmsg msg) {
    return XconnMsgDestroy(msg);
}

X_BOOL XipcMsgGetRecvConn(Xmsg msg, Xconn *conn) {
    if (msg == nullptr || conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    auto *rec = static_cast<XconnAck *>(plex::msg::ConnAck(msg));
    *conn = rec != nullptr ? rec->conn : nullptr;
    return TRUE;
}

X_BOOL XipcMsgSetRecvConn(Xmsg msg, Xconn conn) {
    if (!plex::msg::Writable(msg))
        return FALSE;
    // The new record is made first, so that a refused allocation keeps the old one.
    XconnAck *rec = nullptr;
    if (conn != nullptr) {
        rec = static_cast<XconnAck *>(X_CALLOC(sizeof(XconnAck)));
        if (rec == nullptr)
            return plex::core::OutOfMemory<X_BOOL>(FALSE);
        if (msg->sender != nullptr) {
            rec->sender = plex::core::CopyN(msg->sender, std::strlen(msg->sender));
            if (rec->sender == nullptr) {
                X_FREE(rec);
                return plex::core::OutOfMemory<X_BOOL>(FALSE);
            }
        }
        rec->conn = conn;
        rec->msg = msg;
        rec->seq_num = msg->seq_num;
    }
    plex::conn::AckUnlink(msg);
    if (rec == nullptr)
        return TRUE;
    {
        plex::conn::AckListHold hold(conn);
        XutDqRightInsert(&rec->links, conn->ack_list->left);
    }
    plex::msg::SetConnAck(msg, rec);
    return TRUE;
}

X_BOOL XipcMsgWrite(Xmsg msg, ...) {
    va_list list;
    va_start(list, msg);
    X_BOOL written = XmsgWriteVa(msg, list);
    va_end(list);
    return written;
}

X_BOOL XipcMsgRead(Xmsg msg, ...) {
    va_list list;
    va_start(list, msg);
    X_BOOL read = XmsgReadVa(msg, list);
    va_end(list);
    return read;
}

X_BOOL XipcBufMsgInsertRecursive(XutBuf buffer, Xmsg msg, Xconn conn, X_PTR *packet,
                                 X_INT4 *length) {
    PeerContext peer(conn);
    return XmsgBufMsgSerializeEx(buffer, msg, peer.tables, peer.version, packet, length);
}

X_BOOL XipcBufMsgNextInternal(XutBuf buffer, Xmsg *msg, Xconn conn, X_INT4 refer) {
    if (msg == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    PeerContext peer(conn);
    *msg = XmsgBufMsgDeserializeEx(buffer, refer, peer.tables, peer.version, 0);
    return *msg != nullptr ? TRUE : FALSE;
}

X_BOOL XipcBufPacketToMsg(XutBuf buffer, Xmsg *msg, X_INT4 refer, Xconn conn, X_INT4 own) {
    PeerContext peer(conn);
    return XmsgBufPacketToMsg(buffer, msg, refer, peer.tables, peer.version, own);
}

X_BOOL XipcMsgGetPacketSize(Xmsg msg, X_INT4 *size) {
    if (size == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    XutBuf buffer = XutBufCreate(0);
    if (buffer == nullptr)
        return FALSE;
    X_BOOL made = XmsgBufMsgSerializeEx(buffer, msg, nullptr, 0, nullptr, nullptr);
    if (made)
        *size = buffer->size;
    XutBufDestroy(buffer);
    return made;
}

X_BOOL XipcMsgToPacket(Xmsg msg, X_PTR memory, X_INT4 size) {
    if (memory == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (size < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    XutBufRec buffer = StaticBuffer(memory, 0, size);
    return XmsgBufMsgSerializeEx(&buffer, msg, nullptr, 0, nullptr, nullptr);
}

X_BOOL XipcPacketToMsg(X_PTR packet, Xmsg *msg) {
    if (packet == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    X_INT4 length = 0;
    std::memcpy(&length, packet, sizeof length);
    if (length < 0)
        return Fail(X_ERR_MSG_CORRUPT);
    XutBufRec buffer = StaticBuffer(packet, length, length);
    return XipcBufPacketToMsg(&buffer, msg, 0, nullptr, 0);
}

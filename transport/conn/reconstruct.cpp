// Rebuilding the messages still unsent in a connection's write buffers, for a connection
// that moves its output to a new link.
#include <plexcore/conn/conn.h>
#include <plexcore/msg/packet.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/list.h>

#include <cstring>

#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace {

constexpr X_UINT4 kProbe = 0xdeadbeefu;
constexpr X_INT4 kHeaderSize = 40;

X_INT4 WordAt(const X_UCHAR *at) {
    X_INT4 word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Where the packet holding the buffer's first unsent byte starts; -1 when the packets
// before it do not add up (nothing of that buffer can be trusted then).
X_INT4 FirstUnsentPacket(const XconnWbufNode *node) {
    const XutBufRec &buf = node->wbuf;
    X_INT4 at = node->packet_start;
    if (at < 0 || at > buf.read_position)
        return -1;
    while (at < buf.read_position) {
        if (buf.size - at < 4)
            return -1;
        X_INT4 length = WordAt(buf.data + at);
        if (length <= 0 || length > buf.size - at)
            return -1;
        if (length > buf.read_position - at)
            break; // the packet under way
        at += length;
    }
    return at;
}

// Whether the bytes at at hold a whole plain packet this process wrote: at least a
// header, a multiple of 8 and the byte-order probe. Encoded packets are not.
bool PlainAt(const XutBufRec &buf, X_INT4 at) {
    if (at % 8 != 0 || buf.size - at < kHeaderSize)
        return false;
    X_INT4 length = WordAt(buf.data + at);
    X_UINT4 probe;
    std::memcpy(&probe, buf.data + at + 4, sizeof probe);
    return length >= kHeaderSize && length % 8 == 0 && length <= buf.size - at && probe == kProbe;
}

void DestroyAppended(XutDq list, XutDqNode *before_last) {
    while (list->left != before_last) {
        auto *msg = static_cast<Xmsg>(XutDqDetach(list, list->left));
        XmsgDestroy(msg);
    }
}

enum class Outcome { kGoOn, kStop, kFailed };

// Appends a copy of each plain packet of one buffer from its first unsent packet on.
Outcome RebuildBuffer(Xconn conn, const XconnWbufNode *node, XutDq list) {
    X_INT4 at = FirstUnsentPacket(node);
    if (at < 0)
        return Outcome::kStop;
    // A view of the buffer: the buffer's own read position never moves.
    XutBufRec view = node->wbuf;
    view.is_static = 1;
    while (at < view.size) {
        if (!PlainAt(view, at))
            return Outcome::kStop;
        view.read_position = at;
        Xmsg msg = nullptr;
        if (!XmsgBufPacketToMsg(&view, &msg, 0, &conn->hdr_tables, conn->protocol_version, 1))
            return XutErrNumGet() == X_ERR_NO_MEMORY ? Outcome::kFailed : Outcome::kStop;
        XutDqRightInsert(msg, list->left);
        at += WordAt(view.data + at);
    }
    return Outcome::kGoOn;
}

} // namespace

X_BOOL XconnReconstructMsgs(Xconn conn, XutDq list) {
    if (conn == nullptr || list == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::MutexHold hold(conn->write_lock);
    XutDqNode *before = list->left;
    for (XutDqNode *n = conn->wbufs->right; n != conn->wbufs; n = n->right) {
        Outcome outcome = RebuildBuffer(conn, reinterpret_cast<XconnWbufNode *>(n), list);
        if (outcome == Outcome::kFailed) {
            X_INT4 state[X_ERR_STATE_WORDS];
            XutErrNumSave(state);
            DestroyAppended(list, before);
            XutErrNumRestore(state);
            return FALSE;
        }
        if (outcome == Outcome::kStop)
            break;
    }
    return TRUE;
}

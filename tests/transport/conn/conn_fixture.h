// Shared pieces of the connection tests: a connection over the scripted link, and the
// invariants of its write buffers.
#pragma once

#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/ut/err.h>

#include "tests/support/script_link.h"
#include "transport/conn/conn.h"

namespace plex::test {

// A connection, with a scripted link when asked.
struct ConnOnScript {
    Xconn conn = nullptr;
    XipcLink link = nullptr;
    ScriptDevice *device = nullptr;

    explicit ConnOnScript(bool linked = true) {
        conn = XconnCreate();
        if (linked && conn != nullptr) {
            link = ScriptLinkCreate(&device);
            XconnSetLink(conn, link);
        }
    }
    ~ConnOnScript() {
        if (conn != nullptr)
            XconnDestroy(conn);
    }
    ConnOnScript(const ConnOnScript &) = delete;
    ConnOnScript &operator=(const ConnOnScript &) = delete;
};

// The write buffers' invariants: the queued count is the sum of the unsent bytes, no
// empty buffer stays in the list, the free list keeps to its bound, and each buffer's
// packet start lies on a packet boundary before its first unsent byte.
inline ::testing::AssertionResult WriteBuffersSound(Xconn conn) {
    long long unsent = 0;
    for (XutDqNode *n = conn->wbufs->right; n != conn->wbufs; n = n->right) {
        auto *node = reinterpret_cast<XconnWbufNode *>(n);
        const XutBufRec &buf = node->wbuf;
        if (buf.read_position >= buf.size)
            return ::testing::AssertionFailure() << "an empty buffer in the list";
        if (node->packet_start > buf.read_position)
            return ::testing::AssertionFailure() << "packet start past the unsent bytes";
        unsent += buf.size - buf.read_position;
    }
    if (unsent != conn->write_size.load())
        return ::testing::AssertionFailure()
               << "queued " << conn->write_size.load() << " but unsent " << unsent;
    long long free_len = 0;
    for (XutDqNode *n = conn->free_list->right; n != conn->free_list; n = n->right)
        free_len++;
    if (free_len != conn->free_list_len || free_len > conn->free_list_max)
        return ::testing::AssertionFailure() << "free list of " << free_len;
    return ::testing::AssertionSuccess();
}

} // namespace plex::test

#include <plexcore/msg/field.h>
#include <plexcore/msg/hdrstr.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/packet.h>
#include <plexcore/ut/hash.h>

#include <cstring>
#include <string>
#include <vector>

namespace plex::test {

// A message type of one str field, made once.
inline XmsgMt StrType() {
    XmsgMt mt = XmsgMtLookup("conn_test_str");
    return mt != nullptr ? mt : XmsgMtCreate("conn_test_str", 7001, "str");
}

// A message of that type whose field holds size bytes of text.
inline Xmsg StrMsg(size_t size, char fill = 'x') {
    Xmsg msg = XmsgCreate(StrType());
    std::string text(size, fill);
    if (msg != nullptr)
        XmsgAppendStr(msg, text.c_str());
    return msg;
}

// The bytes of a stream cut at each packet's length word (host order); whole is false
// when the stream ends inside a packet or a length word is impossible.
inline std::vector<std::string> SplitPackets(const std::string &stream, bool *whole) {
    std::vector<std::string> packets;
    size_t at = 0;
    *whole = true;
    while (at < stream.size()) {
        X_INT4 length = 0;
        if (stream.size() - at < 4) {
            *whole = false;
            break;
        }
        std::memcpy(&length, stream.data() + at, 4);
        if (length < 8 || static_cast<size_t>(length) > stream.size() - at) {
            *whole = false;
            break;
        }
        packets.push_back(stream.substr(at, static_cast<size_t>(length)));
        at += static_cast<size_t>(length);
    }
    return packets;
}

inline bool PlainPacket(const std::string &packet) {
    X_UINT4 probe = 0;
    if (packet.size() < 40)
        return false;
    std::memcpy(&probe, packet.data() + 4, 4);
    return probe == 0xdeadbeefu;
}

// The receiving side's header-string tables, for reading a connection's packets back.
struct PeerTables {
    X_INT4 count = 0;
    XmsgHeaderStrTables tables{XutHashCreateInt(4), XutHashCreateStri(4), XutHashCreateInt(4),
                               &count};
    ~PeerTables() {
        XutHashDestroyFreeValue(tables.in_num_to_name);
        XutHashDestroyFreeKey(tables.out_name_to_num);
        XutHashDestroy(tables.out_num_to_name, nullptr, nullptr);
    }
    // The message of one plain packet, or NULL.
    Xmsg Read(const std::string &packet) {
        std::vector<X_UCHAR> copy(packet.begin(), packet.end());
        XutBuf buf = XutBufCreateStatic(copy.data(), static_cast<X_INT4>(copy.size()));
        XutBufSetSize(buf, static_cast<X_INT4>(copy.size()));
        Xmsg msg = XmsgBufMsgDeserializeEx(buf, 0, &tables, 78, 0);
        XutBufDestroy(buf);
        return msg;
    }
};

} // namespace plex::test

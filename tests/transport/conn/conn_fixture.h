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

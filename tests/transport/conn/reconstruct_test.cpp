// Rebuilding unsent messages from the write buffers: the copies are whole, in order, equal
// to what was sent and the caller's own, and the buffers stay exactly as they were.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/list.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/core/alloc.h"
#include "messages/msg.h"
#include "tests/support/msgdump.h"
#include "tests/support/output.h"
#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::ConnOnScript;
using plex::test::SendStep;

XmsgMt MixedType() {
    // The type is registered by name for the whole process. Looking it up first lets every message
    // share one type, however many tests have run before.
    XmsgMt mt = XmsgMtLookup("conn_rebuild_mixed");
    return mt != nullptr ? mt : XmsgMtCreate("conn_rebuild_mixed", 7101, "str int4 real8 binary");
}

// Message i of a run: its fields say which one it is, with a text of size bytes.
Xmsg NumberedMsg(int i, size_t size) {
    Xmsg msg = XmsgCreate(MixedType());
    // The letter depends on i, so neighbouring messages differ through the whole text: message 0
    // is all 'a', message 1 all 'b'.
    std::string text(size, static_cast<char>('a' + i % 26));
    const unsigned char bytes[5] = {1, 2, 3, static_cast<unsigned char>(i), 0xff};
    XmsgAppendStr(msg, text.c_str());
    XmsgAppendInt4(msg, 1000 + i);
    // Quarters have an exact binary form (3 gives 0.75), so the dumps compare equal without any
    // tolerance.
    XmsgAppendReal8(msg, i / 4.0);
    XmsgAppendBinary(msg, bytes, sizeof bytes);
    // Priorities cycle through 0, 1, 2. The copies are expected in sending order, so a rebuild
    // that sorted them by priority would be noticed.
    XmsgSetPriority(msg, static_cast<X_INT2>(i % 3));
    return msg;
}

// Every byte of the write buffers with their positions, and the queued count.
std::string BufferState(Xconn conn) {
    std::string s = std::to_string(conn->write_size.load()) + "|";
    // The buffers form a ring with wbufs itself as its head, so the walk ends when it comes back
    // there, and an empty ring gives no turn at all. Each buffer adds its read position, size and
    // packet start as well as its bytes, so a moved position shows even when the bytes are the
    // same.
    for (XutDqNode *n = conn->wbufs->right; n != conn->wbufs; n = n->right) {
        auto *node = reinterpret_cast<XconnWbufNode *>(n);
        s += std::to_string(node->wbuf.read_position) + "," + std::to_string(node->wbuf.size) +
             "," + std::to_string(node->packet_start) + ":";
        s.append(reinterpret_cast<const char *>(node->wbuf.data),
                 static_cast<size_t>(node->wbuf.size));
        s += "|";
    }
    return s;
}

size_t BufferCount(Xconn conn) {
    size_t count = 0;
    for (XutDqNode *n = conn->wbufs->right; n != conn->wbufs; n = n->right)
        count++;
    return count;
}

// Static storage, because the connection receives a pointer to these bytes. sizeof counts the
// closing zero, so 20 bytes are sent.
char other[] = "not a packet at all";
// -1 never matches, as encode_seen counts up from 0. Both are shared by all rows and must be reset
// before the sends of each.
int encode_at = -1;
int encode_seen = 0;
// Replaces the packet of the encode_at-th send by other bytes.
void EncodeOne(X_PTR, X_PTR call_data, X_PTR) {
    // The counter moves on for every send, including those left unchanged. With encode_at = 2 the
    // third message is the one replaced.
    if (encode_seen++ != encode_at)
        return;
    auto *data = static_cast<XconnEncodeCbData *>(call_data);
    data->data = other;
    data->length = sizeof other;
}

// One scenario: what is sent, how much the link accepts, and which messages must come back. The
// copies expected are those from index first onwards, without gaps.
struct Row {
    const char *what;
    int sends;
    size_t text;
    X_INT4 buf_max;    // 0: as configured
    int sent_packets;  // whole packets the link takes before it blocks (-1: no flush)
    int sent_extra;    // and this many bytes of the next one
    int encoded;       // the send replaced by an encode callback, -1 none
    int first, copies; // the messages expected back
    size_t min_buffers;
};

TEST(ConnReconstruct, CopiesOfTheUnsentMessagesInOrder) {
    // A packet counts as unsent until its last byte is gone: with 1 packet and 10 bytes taken out
    // of 5, the copies are messages 1 to 4, message 1 complete. Replaced bytes cannot be turned
    // back into a message, and the rebuild ends there: with the third of 5 replaced only 2 copies
    // come back, though two good packets follow.
    const Row rows[] = {
        {"nothing queued", 0, 10, 0, -1, 0, -1, 0, 0, 0},
        {"one buffer", 3, 40, 0, -1, 0, -1, 0, 3, 1},
        {"three messages across buffers", 3, 300, 600, -1, 0, -1, 0, 3, 2},
        {"many buffers", 12, 200, 700, -1, 0, -1, 0, 12, 4},
        {"all sent", 4, 40, 0, 4, 0, -1, 0, 0, 0},
        {"partly sent: the packet under way whole", 5, 40, 0, 1, 10, -1, 1, 4, 1},
        {"partly sent on a packet boundary", 5, 40, 0, 2, 0, -1, 2, 3, 1},
        {"partly sent across buffers", 8, 300, 700, 3, 7, -1, 3, 5, 2},
        {"stops at an encoded packet", 5, 40, 0, -1, 0, 2, 0, 2, 1},
        {"an encoded first packet gives nothing", 3, 40, 0, -1, 0, 0, 0, 0, 1},
        {"stops in a later buffer", 8, 300, 700, -1, 0, 5, 0, 5, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ConnOnScript on;
        // Automatic flushing is switched off so that everything sent stays in the write buffers
        // until the test flushes.
        XconnSetAutoFlushSize(on.conn, -1);
        // A small maximum spreads the messages over several buffers, so the rebuild has to go from
        // one to the next.
        if (row.buf_max != 0)
            on.conn->write_buf_max = row.buf_max;
        encode_seen = 0;
        encode_at = row.encoded;
        if (row.encoded >= 0) {
            ASSERT_NE(XconnEncodeCbCreate(on.conn, EncodeOne, nullptr), nullptr);
        }
        std::vector<Xmsg> sent;
        std::vector<X_INT4> lengths;
        for (int i = 0; i < row.sends; i++) {
            // The growth of write_size is the length of this packet in the buffers, which the link
            // script below needs to stop at an exact byte.
            X_INT4 before = on.conn->write_size.load();
            sent.push_back(NumberedMsg(i, row.text));
            ASSERT_TRUE(XconnMsgSend(on.conn, sent.back()));
            lengths.push_back(on.conn->write_size.load() - before);
        }
        if (row.sent_packets >= 0) {
            // One send a packet, so that the link stops exactly where the row says.
            X_INT4 take = row.sent_extra;
            on.device->steps.clear();
            for (int i = 0; i < row.sent_packets; i++) {
                take += lengths[static_cast<size_t>(i)];
                // For one packet and 10 bytes the script is: take the first length, take 10, then
                // block. The total is checked afterwards, since a row whose link stopped elsewhere
                // would test nothing.
                on.device->steps.push_back({SendStep::kTake, lengths[static_cast<size_t>(i)]});
            }
            if (row.sent_extra > 0)
                on.device->steps.push_back({SendStep::kTake, row.sent_extra});
            on.device->steps.push_back({SendStep::kWouldBlock});
            XconnFlush(on.conn);
            ASSERT_EQ(on.device->sent.size(), static_cast<size_t>(take));
        }
        // Guards the row itself: were the packets to fit in fewer buffers, the crossing it is
        // meant to cover would not happen.
        EXPECT_GE(BufferCount(on.conn), row.min_buffers);
        // Taken after the partial flush, so it includes the position within a half-sent packet.
        // The rebuild must not move it.
        const std::string before = BufferState(on.conn);

        XutDq list = nullptr;
        ASSERT_TRUE(XutDqOpen(&list));
        Xmsg marker = NumberedMsg(99, 1); // the list's own element stays first
        // An element already on the list must still be first afterwards, which shows that the
        // copies are added behind it and the list is not cleared.
        XutDqRightInsert(marker, list->left);
        ASSERT_TRUE(XconnReconstructMsgs(on.conn, list));
        EXPECT_EQ(BufferState(on.conn), before);
        ASSERT_EQ(XutDqPop(list), marker);
        XmsgDestroy(marker);
        int got = 0;
        while (auto *copy = static_cast<Xmsg>(XutDqPop(list))) {
            size_t index = static_cast<size_t>(row.first + got);
            got++;
            ASSERT_LT(index, sent.size());
            EXPECT_EQ(plex::test::DumpMsg(copy), plex::test::DumpMsg(sent[index])) << index;
            EXPECT_EQ(copy->priority, sent[index]->priority);
            // A rebuilt message is an ordinary one that belongs to the caller: it can be changed,
            // and the caller destroys it.
            EXPECT_FALSE(copy->read_only);
            EXPECT_TRUE(XmsgSetPriority(copy, 9)) << "the copy is writable";
            EXPECT_TRUE(XmsgDestroy(copy));
        }
        EXPECT_EQ(got, row.copies);
        XutDqClose(&list);
        // The output still goes out whole after the rebuild.
        on.device->steps.clear();
        // With the script cleared the flush runs to the end. write_size falling to 0 shows that
        // the rebuild left the counters and positions fit for sending.
        EXPECT_TRUE(XconnFlush(on.conn));
        EXPECT_EQ(on.conn->write_size.load(), 0);
        for (Xmsg m : sent)
            XmsgDestroy(m);
    }
}

TEST(ConnReconstruct, CopiesOutliveTheBuffers) {
    // The copies hold their own bytes: flushing and reusing the buffers leaves them intact.
    ConnOnScript on;
    XconnSetAutoFlushSize(on.conn, -1);
    Xmsg msg = NumberedMsg(1, 64);
    ASSERT_TRUE(XconnMsgSend(on.conn, msg));
    XutDq list = nullptr;
    ASSERT_TRUE(XutDqOpen(&list));
    ASSERT_TRUE(XconnReconstructMsgs(on.conn, list));
    ASSERT_TRUE(XconnFlush(on.conn));
    // The second message has the same size, so it is likely to lie where the first one was. It
    // differs in every field ('c' against 'b', 1002 against 1001), so a copy that still pointed
    // into the buffers would show the wrong contents.
    Xmsg filler = NumberedMsg(2, 64);
    ASSERT_TRUE(XconnMsgSend(on.conn, filler));
    auto *copy = static_cast<Xmsg>(XutDqPop(list));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(plex::test::DumpMsg(copy), plex::test::DumpMsg(msg));
    XmsgDestroy(copy);
    XutDqClose(&list);
    XmsgDestroy(msg);
    XmsgDestroy(filler);
}

TEST(ConnReconstruct, ArgumentsAndBrokenBookkeeping) {
    XutDq list = nullptr;
    ASSERT_TRUE(XutDqOpen(&list));
    EXPECT_FALSE(XconnReconstructMsgs(nullptr, list));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ConnOnScript on;
    EXPECT_FALSE(XconnReconstructMsgs(on.conn, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // Length words that do not add up are never followed past the buffer.
    XconnSetAutoFlushSize(on.conn, -1);
    Xmsg msg = NumberedMsg(3, 40);
    ASSERT_TRUE(XconnMsgSend(on.conn, msg));
    // The same message twice gives two packets in the buffer, so there is something behind the
    // first one that a false length could lead to.
    ASSERT_TRUE(XconnMsgSend(on.conn, msg));
    auto *node = static_cast<XconnWbufNode *>(XutDqFirst(on.conn->wbufs));
    X_INT4 saved;
    // memcpy rather than a cast, because the data is a byte buffer and an integer pointer into it
    // could break alignment and aliasing rules.
    std::memcpy(&saved, node->wbuf.data, 4);
    // Each word would mislead a walk in its own way: 0 never advances, -8 steps backwards, 41 is
    // off the 8-byte grid, 48 is on it but ends inside the packet, size + 8 leaves the buffer, and
    // 0x7ffffff8 overflows when added to a position. The call still succeeds and appends nothing.
    for (X_INT4 word : {0, -8, 41, 48, node->wbuf.size + 8, 0x7ffffff8}) {
        SCOPED_TRACE(word);
        std::memcpy(node->wbuf.data, &word, 4);
        EXPECT_TRUE(XconnReconstructMsgs(on.conn, list));
        EXPECT_EQ(XutDqFirst(list), nullptr);
    }
    // The true length goes back before the connection is torn down, so that its cleanup meets a
    // buffer in order.
    std::memcpy(node->wbuf.data, &saved, 4);
    XutDqClose(&list);
    XmsgDestroy(msg);
}

TEST(ConnReconstructAlloc, NothingIsAppendedWhenMemoryIsRefused) {
    ConnOnScript on;
    XconnSetAutoFlushSize(on.conn, -1);
    Xmsg msg = NumberedMsg(4, 40);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(XconnMsgSend(on.conn, msg));
    XutDq list = nullptr;
    ASSERT_TRUE(XutDqOpen(&list));
    // Set only for the sweep and removed after it, so that other tests in the process do not
    // inherit it.
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    plex::test::OutputCapture quiet;
    int failures = 0;
    // Fails the first allocation, then the second, and so on, each time with a complete rebuild.
    // The loop ends at the first n that the call never reaches, so it needs no knowledge of how
    // many allocations there are.
    for (long n = 1;; n++) {
        plex::core::FailNthAllocation(n);
        X_BOOL ok = XconnReconstructMsgs(on.conn, list);
        // Passing 0 disarms the fault before the checks allocate for themselves. A false result is
        // taken to mean that the chosen allocation was reached and refused.
        bool refused = !plex::core::FailNthAllocation(0);
        int count = 0;
        // Emptying the list after each attempt keeps the counts apart. Only 3 with success or 0
        // with failure is accepted, so copies finished before the refusal have to be taken back.
        while (auto *copy = static_cast<Xmsg>(XutDqPop(list))) {
            count++;
            XmsgDestroy(copy);
        }
        if (ok) {
            EXPECT_EQ(count, 3) << "allocation " << n;
        } else {
            failures++;
            EXPECT_EQ(XutErrNumGet(), X_ERR_NO_MEMORY) << "allocation " << n;
            EXPECT_EQ(count, 0) << "allocation " << n;
        }
        if (!refused)
            break;
    }
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
    // Without this the test would also pass if no allocation had ever been refused.
    EXPECT_GT(failures, 0);
    XutDqClose(&list);
    XmsgDestroy(msg);
}

} // namespace

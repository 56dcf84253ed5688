// Sending through write buffers: numbering and spooling by delivery mode, buffer sizing,
// the auto flush, the flush pass against every answer of the link, the budgets of
// XconnFlushEx, the write timeout, and a stream that stays whole through failed sends,
// encoded packets and cuts.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mtkey.h>
#include <plexcore/msg/propext.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/ident.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/msg.h"
#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::ConnOnScript;
using plex::test::PeerTables;
using plex::test::SendStep;
using plex::test::SplitPackets;
using plex::test::StrMsg;
using plex::test::WriteBuffersSound;

// The sequence numbers of the packets a connection put on its link, in order; every
// packet must be whole and plain.
std::vector<X_UINT4> SentSeqNums(const std::string &stream, size_t *count = nullptr) {
    bool whole = false;
    std::vector<std::string> packets = SplitPackets(stream, &whole);
    EXPECT_TRUE(whole);
    PeerTables peer;
    std::vector<X_UINT4> nums;
    for (const std::string &p : packets) {
        Xmsg msg = peer.Read(p);
        EXPECT_NE(msg, nullptr);
        // A packet the peer can't read has already failed the test at this point. Skipping it
        // avoids touching a null message, and the result then holds fewer numbers than there are
        // packets.
        if (msg == nullptr)
            continue;
        X_UINT4 n = 0;
        XmsgGetSeqNum(msg, &n);
        nums.push_back(n);
        XmsgDestroy(msg);
    }
    // This counts the packets split from the stream, read or not, so a caller can tell a missing
    // packet from one that was there but unreadable.
    if (count != nullptr)
        *count = packets.size();
    return nums;
}

// ---- numbering and spooling, one table

struct SendCase {
    X_INT4 mode;
    X_INT4 auto_gmd;
    X_INT4 resend;
    X_INT4 auto_sod;
    bool internal; // XconnMsgSendInternal (keeps the resend mode)
};

// Runs all 64 combinations, each on a fresh connection, so the numbering starts over every time.
// sod_start is the number before the first ordered send: with 1000, the first ordered message goes
// out as 1001.
void RunSendTable(X_UINT4 sod_start) {
    for (X_INT4 mode = 0; mode <= 3; mode++)
        for (X_INT4 auto_gmd = 0; auto_gmd <= 1; auto_gmd++)
            for (X_INT4 resend = 0; resend <= 1; resend++)
                for (X_INT4 auto_sod = 0; auto_sod <= 1; auto_sod++)
                    for (bool internal : {false, true}) {
                        SendCase c{mode, auto_gmd, resend, auto_sod, internal};
                        ConnOnScript on;
                        on.conn->auto_gmd = c.auto_gmd;
                        on.conn->auto_sod = c.auto_sod;
                        // With -1 nothing is flushed by itself, so both packets stay queued until
                        // the explicit flush below.
                        XconnSetAutoFlushSize(on.conn, -1);
                        Xmsg msg = StrMsg(16);
                        ASSERT_TRUE(XmsgSetDeliveryMode(msg, c.mode));
                        ASSERT_TRUE(XmsgSetResendMode(msg, c.resend));
                        // The same message is sent twice on purpose. The second send must
                        // overwrite the number the first one left in it, while the packet already
                        // queued keeps its own.
                        for (int i = 0; i < 2; i++)
                            ASSERT_TRUE(c.internal ? XconnMsgSendInternal(on.conn, msg)
                                                   : XconnMsgSend(on.conn, msg));
                        // With auto_gmd on, the public send clears the resend mode, so a message
                        // marked as a resend is spooled like a new one. The internal send leaves
                        // the mark alone, and a marked message then skips the spool.
                        X_INT4 effective_resend = (!c.internal && c.auto_gmd) ? 0 : c.resend;
                        bool spooled =
                            (c.mode == 1 || c.mode == 2) && c.auto_gmd && effective_resend == 0;
                        bool ordered = c.mode == 3 && c.auto_sod;
                        std::string what =
                            "mode " + std::to_string(c.mode) + " gmd " +
                            std::to_string(c.auto_gmd) + " resend " + std::to_string(c.resend) +
                            " sod " + std::to_string(c.auto_sod) + (c.internal ? " internal" : "");
                        X_INT4 pending = 0;
                        XconnGetGmdNumPending(on.conn, &pending);
                        EXPECT_EQ(pending, spooled ? 2 : 0) << what;
                        X_UINT4 seq = 0;
                        XmsgGetSeqNum(msg, &seq);
                        // The message carries the number of its last send. Spooled numbers start
                        // at 1 on each connection, so two sends leave 2. Ordered ones go on from
                        // sod_start, so 1000 leaves 1002. In the other cases the number stays 0.
                        X_UINT4 want = spooled ? 2 : ordered ? sod_start + 2 : 0;
                        EXPECT_EQ(seq, want) << what;
                        X_INT4 type = 0;
                        X_PTR value = nullptr;
                        X_INT4 count = 0;
                        // Only an ordered message gets property -99. It must hold the sender id of
                        // this connection as a string that parses as a GUID.
                        bool has_sid = XmsgPropExtGet(msg, -99, &type, &value, &count);
                        EXPECT_EQ(has_sid, ordered) << what;
                        if (has_sid) {
                            XutGuid guid;
                            EXPECT_TRUE(XutGuidStrToGuid(static_cast<char *>(value), &guid))
                                << what;
                            EXPECT_STREQ(static_cast<char *>(value), on.conn->sod_sid);
                        }
                        ASSERT_TRUE(XconnFlush(on.conn));
                        std::vector<X_UINT4> sent = SentSeqNums(on.device->sent);
                        std::vector<X_UINT4> expect_sent =
                            spooled   ? std::vector<X_UINT4>{1, 2}
                            : ordered ? std::vector<X_UINT4>{sod_start + 1, sod_start + 2}
                                      : std::vector<X_UINT4>{0, 0};
                        EXPECT_EQ(sent, expect_sent) << what;
                        XmsgDestroy(msg);
                    }
}

TEST(ConnSend, NumberingAndSpoolingByDeliveryMode) {
    // A value inherited from the environment would shift every ordered number, so the variable is
    // cleared before the first connection is made.
    unsetenv("ZBSODSNO");
    RunSendTable(0);
}

TEST(ConnSend, NumberingStartsFromZbsodsno) {
    setenv("ZBSODSNO", "1000", 1);
    RunSendTable(1000);
    unsetenv("ZBSODSNO");
}

TEST(ConnSend, GuaranteedMessageTakesTheConnectionsDeliveryTimeout) {
    ConnOnScript on;
    ASSERT_TRUE(XconnSetTimeout(on.conn, X_CONN_TIMEOUT_DELIVERY, 12.5));
    Xmsg msg = StrMsg(8);
    XmsgSetDeliveryMode(msg, 2);
    ASSERT_TRUE(XconnMsgSend(on.conn, msg));
    // The send writes the connection's timeout into the caller's own message. 12.5 has an exact
    // binary form, so comparing for equality is sound.
    X_REAL8 timeout = 0;
    XmsgGetDeliveryTimeout(msg, &timeout);
    EXPECT_EQ(timeout, 12.5);
    XmsgDestroy(msg);
}

TEST(ConnSend, ArgumentsAreChecked) {
    ConnOnScript on;
    Xmsg msg = StrMsg(8);
    EXPECT_FALSE(XconnMsgSend(nullptr, msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XconnMsgSend(on.conn, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgDestroy(msg); // the record is dead now
    EXPECT_FALSE(XconnMsgSend(on.conn, msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
}

TEST(ConnSend, AFullSpoolQueuesNothing) {
    ConnOnScript on;
    // The field alone is 400 bytes, so the message can never fit a spool of 100. The send must
    // fail before anything reaches the write buffers, because a packet sent without its spool
    // entry could not be resent.
    ASSERT_TRUE(XconnSetGmdMaxSize(on.conn, 100));
    Xmsg msg = StrMsg(400);
    XmsgSetDeliveryMode(msg, 1);
    EXPECT_FALSE(XconnMsgSend(on.conn, msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    X_INT4 queued = -1;
    XconnGetWriteSize(on.conn, &queued);
    EXPECT_EQ(queued, 0);
    XmsgDestroy(msg);
}

// ---- encryption

XmsgMt KeyedType() {
    // Message types outlive the test that creates them, so the type is looked up first and created
    // only once per process.
    XmsgMt mt = XmsgMtLookup("conn_test_keyed");
    if (mt == nullptr) {
        mt = XmsgMtCreate("conn_test_keyed", 7002, "str");
        XutKey key = XutKeyCreate("k3y", 3);
        XmsgMtSetKey(mt, key); // the type keeps a copy
        XutKeyDestroy(key);
    }
    return mt;
}

TEST(ConnSendDeathTest, AMessageWhoseTypeHasAKeyIsFatal) {
    // In this style the child runs the test binary afresh instead of going on from a fork. The
    // environment and the error file are set inside the statement, so they change only the child,
    // and stderr is where the expected text is looked for.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            setenv("ZB_FATAL_ERROR_ABORT", "1", 1);
            XutSetFatalErrorFile(stderr);
            ConnOnScript on;
            Xmsg msg = XmsgCreate(KeyedType());
            XconnMsgSend(on.conn, msg);
        },
        "XmsgEncrypt is no longer a supported function");
}

TEST(ConnSend, AKeyedMessageIsNeverSentInTheClear) {
    // With this variable set, the fatal error comes back as a failed send instead of ending the
    // process, so the connection and the message can be examined afterwards.
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    ConnOnScript on;
    Xmsg msg = XmsgCreate(KeyedType());
    XmsgAppendStr(msg, "secret");
    EXPECT_FALSE(XconnMsgSend(on.conn, msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_UNSUPPORTED);
    EXPECT_TRUE(XconnFlush(on.conn));
    EXPECT_TRUE(on.device->sent.empty());
    // The failed attempt must leave the caller's message as it was, with its one field still in
    // place.
    X_INT4 fields = 0;
    XmsgGetNumFields(msg, &fields);
    EXPECT_EQ(fields, 1);
    XmsgDestroy(msg);
    unsetenv("ZB_FATAL_ERROR_CONTINUE");
}

// ---- buffers

// The packet length of a message of a str field of n bytes, as a connection writes it.
X_INT4 PacketSize(size_t n) {
    // Measures the length instead of computing it: on a fresh connection with no auto flush, the
    // queued count after one send is exactly that packet. The connection under test is not
    // touched.
    ConnOnScript on;
    XconnSetAutoFlushSize(on.conn, -1);
    Xmsg msg = StrMsg(n);
    XconnMsgSend(on.conn, msg);
    XmsgDestroy(msg);
    return on.conn->write_size.load();
}

TEST(ConnBuffers, SizingFollowsTheAveragePacket) {
    struct Row {
        std::vector<size_t> fields; // str field sizes sent in order
        size_t buffers;             // buffers in the list afterwards
    };
    // With the defaults: initial 8192, maximum 100000, scaling 0.5.
    const std::vector<Row> rows = {
        {{100}, 1},
        {{100, 100, 100}, 1},
        {{60000}, 1},
        {{60000, 60000}, 1},        // the average is still half a packet
        {{60000, 60000, 60000}, 2}, // now it no longer fits beside the others
        {{30000, 30000, 30000}, 1}, // 3 x 30 KB fit under 100000
        {{30000, 30000, 30000, 30000}, 2},
    };
    for (const Row &row : rows) {
        ConnOnScript on;
        XconnSetAutoFlushSize(on.conn, -1);
        // Follows the connection's running average from the same start of 0, so each step below
        // can predict what the next send will do.
        X_INT8 avg = 0;
        for (size_t n : row.fields) {
            Xmsg msg = StrMsg(n);
            X_INT4 length = PacketSize(n);
            XconnWbufNode *last = static_cast<XconnWbufNode *>(XutDqLast(on.conn->wbufs));
            // A new buffer is made when the average no longer fits under the maximum beside what
            // the last buffer holds. With 60000-byte fields, ignoring the packet overhead, the
            // average is 30000 after one send and 40000 bytes are free, so the second shares the
            // buffer. Then the average is 45000 and the buffer is past 100000, so the third gets a
            // new one.
            bool new_buffer = last == nullptr || avg > 100000 - last->wbuf.size;
            X_INT8 want_capacity = last == nullptr ? 8192 : std::max<X_INT8>(2 * avg, 8192);
            ASSERT_TRUE(XconnMsgSend(on.conn, msg));
            if (new_buffer) {
                auto *made = static_cast<XconnWbufNode *>(XutDqLast(on.conn->wbufs));
                // The capacity planned from the average is only a lower bound. A packet longer
                // than that, such as a first one of 60000 bytes against 8192, must still fit in
                // one piece.
                EXPECT_GE(made->wbuf.allocated_size, std::max<X_INT8>(want_capacity, length));
            }
            // The cast drops the fraction at every step. The connection's average is compared for
            // equality, so a different rounding here would drift away from it.
            avg = static_cast<X_INT8>(0.5 * length + 0.5 * static_cast<double>(avg));
            EXPECT_EQ(on.conn->avg_packet_size, avg);
            XmsgDestroy(msg);
            ASSERT_TRUE(WriteBuffersSound(on.conn));
        }
        size_t buffers = 0;
        // The list is a ring whose head holds no buffer, so the walk ends on coming back to the
        // head.
        for (XutDqNode *n = on.conn->wbufs->right; n != on.conn->wbufs; n = n->right)
            buffers++;
        EXPECT_EQ(buffers, row.buffers) << row.fields.size() << " x " << row.fields[0];
    }
}

TEST(ConnBuffers, AutoFlushOnlyAboveTheSize) {
    ConnOnScript on;
    X_INT4 length = PacketSize(100);
    // The limit is exactly two packets. The third send brings the queue to three, and the flush
    // then sends all three, not just the part above the limit.
    ASSERT_TRUE(XconnSetAutoFlushSize(on.conn, 2 * length));
    Xmsg msg = StrMsg(100);
    ASSERT_TRUE(XconnMsgSend(on.conn, msg));
    ASSERT_TRUE(XconnMsgSend(on.conn, msg)); // exactly the size: queued
    EXPECT_TRUE(on.device->sent.empty());
    X_INT4 queued = 0;
    XconnGetWriteSize(on.conn, &queued);
    EXPECT_EQ(queued, 2 * length);
    ASSERT_TRUE(XconnMsgSend(on.conn, msg)); // above: flushed
    EXPECT_EQ(on.device->sent.size(), static_cast<size_t>(3 * length));
    XconnGetWriteSize(on.conn, &queued);
    EXPECT_EQ(queued, 0);
    XmsgDestroy(msg);
    EXPECT_TRUE(WriteBuffersSound(on.conn));
}

TEST(ConnBuffers, FreeListKeepsToItsMaximum) {
    ConnOnScript on;
    XconnSetAutoFlushSize(on.conn, -1);
    // After the first send the average is at least 450, while a buffer holding a 900-byte field
    // has less than 100 bytes left under this maximum. Each later send therefore opens a new
    // buffer, and the flush empties 15 of them, of which the free list keeps 10.
    on.conn->write_buf_max = 1000; // every message gets a buffer of its own
    Xmsg msg = StrMsg(900);
    for (int i = 0; i < 15; i++)
        ASSERT_TRUE(XconnMsgSend(on.conn, msg));
    ASSERT_TRUE(XconnFlush(on.conn));
    EXPECT_EQ(on.conn->free_list_len, 10);
    EXPECT_TRUE(WriteBuffersSound(on.conn));
    XmsgDestroy(msg);
    EXPECT_EQ(SentSeqNums(on.device->sent).size(), 15u);
}

// ---- the flush pass against the link's answers

// A connection with messages of distinct contents queued, and the stream a link that
// takes everything at once gets for them: what every flush must end up sending.
struct Flushed {
    ConnOnScript on;
    ConnOnScript twin;
    X_INT4 packet = 0;
    // Each message is filled with its own letter, so a chunk that is lost, repeated or out of
    // order shows up when the two streams are compared. All have the same size, so one packet
    // length serves for every message.
    explicit Flushed(int messages, size_t size = 100) {
        XconnSetAutoFlushSize(on.conn, -1);
        for (int i = 0; i < messages; i++) {
            Xmsg msg = StrMsg(size, static_cast<char>('a' + i));
            XconnMsgSend(on.conn, msg);
            XconnMsgSend(twin.conn, msg);
            XmsgDestroy(msg);
        }
        XconnFlush(twin.conn);
        packet = PacketSize(size);
    }
    // Every packet exactly once and in order.
    bool StreamWhole() const { return on.device->sent == twin.device->sent; }
    X_INT4 Queued() const { return on.conn->write_size.load(); }
};

TEST(ConnFlush, PartialSendsGoOnUntilEverythingIsOut) {
    // Seventeen bytes at a time end in the middle of headers and fields. One flush call has to
    // carry on from each such place by itself, without skipping or repeating a byte.
    Flushed f(3);
    for (int i = 0; i < 20; i++)
        f.on.device->steps.push_back({SendStep::kTake, 17});
    ASSERT_TRUE(XconnFlush(f.on.conn));
    EXPECT_EQ(f.Queued(), 0);
    EXPECT_EQ(SentSeqNums(f.on.device->sent).size(), 3u);
    EXPECT_TRUE(f.StreamWhole());
    EXPECT_TRUE(WriteBuffersSound(f.on.conn));
}

TEST(ConnFlush, WouldBlockKeepsTheRestAndASecondFlushEndsIt) {
    Flushed f(3);
    // The 50 bytes taken lie within the first packet, so the queue must shrink by exactly 50 and
    // the second flush must start at byte 51 of that packet.
    f.on.device->steps = {{SendStep::kTake, 50}, {SendStep::kWouldBlock}};
    EXPECT_FALSE(XconnFlushEx(f.on.conn, -1)); // blocking link: one pass
    EXPECT_EQ(XutErrNumGet(), X_ERR_WOULD_BLOCK);
    EXPECT_EQ(f.Queued(), 3 * f.packet - 50);
    EXPECT_TRUE(WriteBuffersSound(f.on.conn));
    ASSERT_TRUE(XconnFlush(f.on.conn));
    EXPECT_EQ(SentSeqNums(f.on.device->sent).size(), 3u);
    EXPECT_TRUE(f.StreamWhole());
}

TEST(ConnFlush, SendQueuedInTheDriverIsFinishedByTheNextFlush) {
    Flushed f(2);
    int errors = 0;
    XconnErrorCbCreate(
        f.on.conn, [](X_PTR, X_PTR, X_PTR a) { ++*static_cast<int *>(a); }, &errors);
    f.on.device->steps = {{SendStep::kQueued}};
    EXPECT_FALSE(XconnFlush(f.on.conn));
    EXPECT_EQ(XutErrNumGet(), X_ERR_WOULD_BLOCK);
    EXPECT_EQ(errors, 1); // a blocking link's pass reports
    // The driver has accepted the bytes, so they leave the write buffers, but the send isn't
    // complete. send_queued is what remembers this, and an empty queue alone doesn't mean that the
    // flush is done.
    EXPECT_EQ(f.Queued(), 0);
    EXPECT_EQ(f.on.conn->send_queued.load(), 1);
    EXPECT_TRUE(WriteBuffersSound(f.on.conn));
    // Nothing queued, but the driver still holds bytes: the flush finishes them.
    ASSERT_TRUE(XconnFlush(f.on.conn));
    EXPECT_EQ(f.on.device->send_queued_calls, 1);
    EXPECT_EQ(f.on.conn->send_queued.load(), 0);
    EXPECT_EQ(SentSeqNums(f.on.device->sent).size(), 2u);
    EXPECT_TRUE(f.StreamWhole());
    // A send_queued that fails fails the flush, without callbacks.
    Xmsg msg = StrMsg(10);
    f.on.device->steps = {{SendStep::kQueued}};
    XconnMsgSend(f.on.conn, msg);
    // This flush only puts the connection back in the state where the driver holds bytes. It may
    // report an error of its own, so the counter is reset before the flush that matters.
    XconnFlush(f.on.conn);
    f.on.device->send_queued_fails = true;
    errors = 0;
    EXPECT_FALSE(XconnFlush(f.on.conn));
    EXPECT_EQ(errors, 0);
    XmsgDestroy(msg);
}

TEST(ConnFlush, TooLongForTheLinkHalvesTheChunk) {
    Flushed f(1, 20000);
    // The link refuses chunks above 3000 bytes. Halving from about 20000 gives 10000, 5000 and
    // 2500, the first size it takes.
    f.on.device->steps = {{SendStep::kTooLong, 3000}};
    ASSERT_TRUE(XconnFlush(f.on.conn));
    EXPECT_EQ(SentSeqNums(f.on.device->sent).size(), 1u);
    EXPECT_TRUE(f.StreamWhole());
    // Once reduced, the chunk size must not grow again within the flush, or the link would refuse
    // the next chunk as well.
    for (size_t i = 1; i < f.on.device->chunks.size(); i++)
        EXPECT_LE(f.on.device->chunks[i], f.on.device->chunks[i - 1]);
    EXPECT_LE(f.on.device->chunks.back(), 3000);
    // At 2048 bytes or below the link's refusal fails the flush without callbacks.
    Flushed small(1, 20000);
    int errors = 0;
    XconnErrorCbCreate(
        small.on.conn, [](X_PTR, X_PTR, X_PTR a) { ++*static_cast<int *>(a); }, &errors);
    // A limit of 100 can't be met before the halving stops, so the link never takes a byte and the
    // whole packet must remain queued.
    small.on.device->steps = {{SendStep::kTooLong, 100}};
    EXPECT_FALSE(XconnFlush(small.on.conn));
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(small.Queued(), small.packet);
    EXPECT_TRUE(WriteBuffersSound(small.on.conn));
}

TEST(ConnFlush, OtherErrorsReportOnlyWhenAsked) {
    // Both kinds of link must report the error exactly once. The non-blocking one is given a write
    // timeout, so its flush goes the way that waits for the link.
    for (bool blocking : {true, false}) {
        Flushed f(2);
        int errors = 0;
        XconnErrorCbCreate(
            f.on.conn, [](X_PTR, X_PTR, X_PTR a) { ++*static_cast<int *>(a); }, &errors);
        if (!blocking) {
            XconnSetBlockMode(f.on.conn, 0);
            XconnSetTimeout(f.on.conn, X_CONN_TIMEOUT_WRITE, 5.0);
        }
        f.on.device->steps = {{SendStep::kTake, 30}, {SendStep::kError, X_ERR_SOCKET}};
        EXPECT_FALSE(XconnFlush(f.on.conn));
        EXPECT_EQ(XutErrNumGet(), X_ERR_SOCKET);
        EXPECT_EQ(XutErrNumGetSocket(), 10054);
        EXPECT_EQ(errors, 1) << blocking;
        // The 30 bytes taken before the error are gone from the queue for good. Queueing them
        // again would repeat them in the stream and break the packet for the peer.
        EXPECT_EQ(f.Queued(), 2 * f.packet - 30);
        EXPECT_TRUE(WriteBuffersSound(f.on.conn));
        // The sent head of the packet stays in the buffer, the rest goes out next time.
        ASSERT_TRUE(XconnFlush(f.on.conn));
        EXPECT_EQ(SentSeqNums(f.on.device->sent).size(), 2u);
        EXPECT_TRUE(f.StreamWhole());
    }
}

TEST(ConnFlush, BudgetsOfFlushEx) {
    // Blocking link: one pass with the budget, FALSE with 4001 when it runs out.
    Flushed f(3);
    // A budget of 100 is less than one packet, so the flush stops in the middle of the first one.
    // The device counts bytes over all calls, which is why the next flush brings it to 200.
    EXPECT_FALSE(XconnFlushEx(f.on.conn, 100));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OPERATION_PENDING);
    EXPECT_EQ(f.on.device->bytes, 100);
    EXPECT_TRUE(WriteBuffersSound(f.on.conn));
    // Non-blocking link with a write timeout: TRUE with 4001.
    XconnSetBlockMode(f.on.conn, 0);
    XconnSetTimeout(f.on.conn, X_CONN_TIMEOUT_WRITE, 5.0);
    // The call above left the same error number behind. Without this reset the check after the
    // next flush would pass even if that flush set nothing.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_TRUE(XconnFlushEx(f.on.conn, 100));
    EXPECT_EQ(XutErrNumGet(), X_ERR_OPERATION_PENDING);
    EXPECT_EQ(f.on.device->bytes, 200);
    // A budget that covers the rest empties the buffers.
    EXPECT_TRUE(XconnFlushEx(f.on.conn, 100000));
    EXPECT_EQ(f.Queued(), 0);
    EXPECT_EQ(SentSeqNums(f.on.device->sent).size(), 3u);
    EXPECT_TRUE(f.StreamWhole());
    EXPECT_TRUE(WriteBuffersSound(f.on.conn));
}

TEST(ConnFlush, NonBlockingLinkWaitsForWritability) {
    Flushed f(2);
    XconnSetBlockMode(f.on.conn, 0);
    XconnSetTimeout(f.on.conn, X_CONN_TIMEOUT_WRITE, 5.0);
    // Each refusal must lead to one wait for the link and then another try, so two refusals give
    // two checks within a single flush.
    f.on.device->steps = {{SendStep::kWouldBlock}, {SendStep::kWouldBlock}};
    ASSERT_TRUE(XconnFlush(f.on.conn));
    EXPECT_EQ(f.on.device->checks.size(), 2u);
    EXPECT_EQ(SentSeqNums(f.on.device->sent).size(), 2u);
    EXPECT_TRUE(f.StreamWhole());
}

TEST(ConnFlush, AnExpiredWriteTimeoutIsAFailureDetected) {
    Flushed f(2);
    int errors = 0;
    XconnErrorCbCreate(
        f.on.conn, [](X_PTR, X_PTR, X_PTR a) { ++*static_cast<int *>(a); }, &errors);
    XconnSetBlockMode(f.on.conn, 0);
    XconnSetTimeout(f.on.conn, X_CONN_TIMEOUT_WRITE, 0.5);
    // The link never becomes writable, so the wait after the first refusal uses up the timeout.
    // Nothing was taken, and both packets must still be queued at the end.
    f.on.device->ready = false;
    f.on.device->steps = {{SendStep::kWouldBlock}};
    EXPECT_FALSE(XconnFlush(f.on.conn));
    EXPECT_EQ(XutErrNumGet(), X_ERR_FAILURE_DETECTED);
    EXPECT_EQ(errors, 1);
    X_INT4 close = -1;
    XconnGetBlockingClose(f.on.conn, &close);
    EXPECT_EQ(close, 0);
    ASSERT_EQ(f.on.device->checks.size(), 1u);
    EXPECT_LE(f.on.device->checks[0], 0.5); // what was left of the write timeout
    EXPECT_EQ(f.Queued(), 2 * f.packet);
}

TEST(ConnFlush, NothingQueuedSucceedsWithoutALink) {
    // Without a link the flush fails even though nothing is queued. With one, an empty queue
    // succeeds, leaves the error number alone and never calls the link's send.
    ConnOnScript unlinked(false);
    EXPECT_FALSE(XconnFlush(unlinked.conn));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    ConnOnScript on;
    XutErrNumSet(X_ERR_NONE);
    EXPECT_TRUE(XconnFlush(on.conn));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NONE);
    EXPECT_TRUE(on.device->chunks.empty());
}

// ---- the stream stays whole

TEST(ConnStream, AFailedSendLeavesNoPartOfItsPacket) {
    ConnOnScript on;
    XconnSetAutoFlushSize(on.conn, -1);
    Xmsg good = StrMsg(50);
    ASSERT_TRUE(XconnMsgSend(on.conn, good));
    X_INT4 queued = on.conn->write_size.load();
    X_INT4 sent_count = on.conn->msg_traffic->msgs_sent;
    Xmsg inner = StrMsg(20);
    Xmsg outer = XmsgCreate(XmsgMtLookupByNum(-18));
    XmsgSetDeliveryMode(outer, 1);
    // The outer message refers to the inner one instead of copying it, so spoiling the inner one
    // afterwards still reaches the send. The test keeps ownership and destroys both.
    ASSERT_TRUE(XmsgAppendMsgPtr(outer, inner, nullptr));
    // The packet is spooled and partly written when the nested message is found invalid. The send
    // must then take back the bytes, the traffic count and the spool entry, or the next packet
    // would follow a broken piece.
    inner->magic = 0; // the nested message is invalid when the packet is written
    EXPECT_FALSE(XconnMsgSend(on.conn, outer));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    // The mark is restored so that the inner message counts as valid again when it is destroyed
    // below.
    inner->magic = X_MSG_MAGIC;
    EXPECT_EQ(on.conn->write_size.load(), queued);
    EXPECT_EQ(on.conn->msg_traffic->msgs_sent, sent_count);
    X_INT4 pending = -1;
    XconnGetGmdNumPending(on.conn, &pending);
    EXPECT_EQ(pending, 0); // the spool entry is gone again
    EXPECT_TRUE(WriteBuffersSound(on.conn));
    ASSERT_TRUE(XconnMsgSend(on.conn, good));
    ASSERT_TRUE(XconnFlush(on.conn));
    EXPECT_EQ(SentSeqNums(on.device->sent).size(), 2u);
    XmsgDestroy(outer);
    XmsgDestroy(inner);
    XmsgDestroy(good);
}

char ten[] = "0123456789";
bool encode_next = false;
// The flag flips before it is tested, so starting from false the first, third and fifth packets
// are encoded. The connection reads the bytes after the callback has returned, so they must not be
// local to it.
void EncodeEveryOther(X_PTR, X_PTR call_data, X_PTR) {
    encode_next = !encode_next;
    if (!encode_next)
        return;
    auto *data = static_cast<XconnEncodeCbData *>(call_data);
    data->data = ten;
    data->length = 10;
}

TEST(ConnStream, EncodedPacketsBetweenPlainOnes) {
    ConnOnScript on;
    XconnSetAutoFlushSize(on.conn, -1);
    ASSERT_NE(XconnEncodeCbCreate(on.conn, EncodeEveryOther, nullptr), nullptr);
    // The flag outlives the test, so a repeated run would otherwise start from whatever the last
    // one left.
    encode_next = false;
    Xmsg msg = StrMsg(30);
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(XconnMsgSend(on.conn, msg));
    ASSERT_TRUE(WriteBuffersSound(on.conn));
    ASSERT_TRUE(XconnFlush(on.conn));
    bool whole = false;
    std::vector<std::string> packets = SplitPackets(on.device->sent, &whole);
    ASSERT_TRUE(whole);
    ASSERT_EQ(packets.size(), 5u);
    PeerTables peer;
    for (size_t i = 0; i < packets.size(); i++) {
        if (i % 2 == 0) {
            // An encoded packet is a four-byte length, low byte first, followed by the data. The
            // length counts itself: 4 + 10 = 14, or 0x0e. The explicit 4 keeps the zero bytes, at
            // which a plain C string would end.
            EXPECT_EQ(packets[i], std::string("\x0e\0\0\0", 4) + "0123456789") << i;
        } else {
            ASSERT_TRUE(plex::test::PlainPacket(packets[i])) << i;
            Xmsg back = peer.Read(packets[i]);
            EXPECT_NE(back, nullptr) << i;
            XmsgDestroy(back);
        }
    }
    XmsgDestroy(msg);
}

TEST(ConnStream, SetWriteSizeCutsAtPacketBoundaries) {
    for (X_INT4 keep_packets : {0, 1, 2}) {
        Flushed f(4);
        X_INT4 p = f.packet;
        // A count inside the third packet keeps only whole ones.
        XconnSetWriteSize(f.on.conn, keep_packets * p + p / 2);
        EXPECT_EQ(f.Queued(), keep_packets * p);
        EXPECT_TRUE(WriteBuffersSound(f.on.conn));
        Xmsg msg = StrMsg(100);
        ASSERT_TRUE(XconnMsgSend(f.on.conn, msg));
        ASSERT_TRUE(XconnFlush(f.on.conn));
        EXPECT_EQ(SentSeqNums(f.on.device->sent).size(), static_cast<size_t>(keep_packets + 1));
        XmsgDestroy(msg);
    }
}

TEST(ConnStream, SetWriteSizeAfterAPartialSend) {
    Flushed f(3);
    X_INT4 p = f.packet;
    f.on.device->steps = {{SendStep::kTake, p + 10}, {SendStep::kWouldBlock}};
    EXPECT_FALSE(XconnFlush(f.on.conn));
    ASSERT_EQ(f.Queued(), 2 * p - 10);
    // Keeping the rest of the packet begun and one more.
    XconnSetWriteSize(f.on.conn, 2 * p - 11);
    EXPECT_EQ(f.Queued(), p - 10);
    EXPECT_TRUE(WriteBuffersSound(f.on.conn));
    ASSERT_TRUE(XconnFlush(f.on.conn));
    EXPECT_EQ(SentSeqNums(f.on.device->sent).size(), 2u);
    // Count 0 drops everything, and a negative count changes nothing.
    Flushed g(2);
    XconnSetWriteSize(g.on.conn, -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(g.Queued(), 2 * g.packet);
    XconnSetWriteSize(g.on.conn, 0);
    EXPECT_EQ(g.Queued(), 0);
    EXPECT_EQ(XutDqFirst(g.on.conn->wbufs), nullptr);
    EXPECT_TRUE(WriteBuffersSound(g.on.conn));
}

TEST(ConnStream, QueuedCountNeverPassesInt32Max) {
    ConnOnScript on;
    XconnSetAutoFlushSize(on.conn, -1);
    Xmsg msg = StrMsg(100);
    ASSERT_TRUE(XconnMsgSend(on.conn, msg));
    X_INT4 queued = on.conn->write_size.load();
    // Only ten more bytes can be counted, so adding a packet would overflow the 32-bit counter.
    // The send must refuse before it changes the count.
    on.conn->write_size.store(INT32_MAX - 10); // as if nearly 2 GB were queued
    EXPECT_FALSE(XconnMsgSend(on.conn, msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(on.conn->write_size.load(), INT32_MAX - 10);
    // The real count goes back before the buffers are checked and the connection is torn down,
    // because the forged one doesn't match what they hold.
    on.conn->write_size.store(queued);
    EXPECT_TRUE(WriteBuffersSound(on.conn));
    XmsgDestroy(msg);
}

} // namespace

// ---- packets serialised elsewhere

// A packet queued as bytes goes out as it stands between ordinary sends, the stream
// stays whole, and a length that is not the packet's is refused with nothing queued.
TEST(QueuePacket, RelaysBytesAsTheyStand) {
    ConnOnScript c;
    XconnSetAutoFlushSize(c.conn, -1);
    Xmsg relayed = StrMsg(100, 'r');
    XmsgSetSeqNum(relayed, 77);
    // An ordinary send of a message in this mode could spool and renumber it. Queueing its bytes
    // must do neither, so 77 has to survive in both copies.
    XmsgSetDeliveryMode(relayed, 1);
    XutBufRec buf{};
    X_PTR packet = nullptr;
    X_INT4 length = 0;
    ASSERT_TRUE(XmsgBufMsgSerializeEx(&buf, relayed, nullptr, 78, &packet, &length));
    const auto *bytes = static_cast<const X_UCHAR *>(packet);
    Xmsg plain = StrMsg(10);
    ASSERT_TRUE(XconnMsgSend(c.conn, plain));
    ASSERT_TRUE(plex::conn::QueuePacket(c.conn, bytes, length));
    ASSERT_TRUE(plex::conn::QueuePacket(c.conn, bytes, length));
    // The lengths tried are eight too small, eight too large and a bare 3. Each must be turned
    // down before anything is queued or counted, which is why the traffic count below is still
    // three: one plain send and two relayed packets.
    for (X_INT4 bad : {length - 8, length + 8, 3}) {
        EXPECT_FALSE(plex::conn::QueuePacket(c.conn, bytes, bad));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    EXPECT_TRUE(WriteBuffersSound(c.conn));
    X_INT4 msgs = 0;
    XconnTrafficGetMsgsSent(c.conn, &msgs);
    EXPECT_EQ(msgs, 3);
    ASSERT_TRUE(XconnFlush(c.conn));
    size_t count = 0;
    // The spool was never asked: the relayed packets keep their number without one.
    EXPECT_EQ(SentSeqNums(c.device->sent, &count), (std::vector<X_UINT4>{0, 77, 77}));
    EXPECT_EQ(count, 3u);
    // Reading the number back isn't enough to show that nothing was rewritten, so the end of the
    // stream is compared with the original packet byte for byte.
    EXPECT_EQ(c.device->sent.substr(c.device->sent.size() - static_cast<size_t>(length)),
              std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length)));
    XutFree(buf.data);
    XmsgDestroy(plain);
    XmsgDestroy(relayed);
}

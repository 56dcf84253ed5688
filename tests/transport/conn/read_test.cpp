// Reading a connection: framing and its bounds, split reads, byte order, the receive queue
// by priority, filters, the closed state after a corrupt packet, and guaranteed messages.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/option.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/allocfail.h"
#include "tests/support/options.h"
#include "tests/transport/conn/read_fixture.h"

namespace {

using plex::test::BarePacket;
using plex::test::ConnOnScript;
using plex::test::Drain;
using plex::test::Feed;
using plex::test::RecvStep;
using plex::test::TextOf;
using plex::test::TextStream;
using plex::test::WithLength;

// LowerBound installs this as the packet bound. It is a multiple of 8, so kMax + 8 = 4104 is one
// too, and the corrupt row with that length differs from an acceptable packet by its size alone.
constexpr X_INT4 kMax = 4096;

// The bound is read once per process, by the first connection.
void LowerBound() {
    // Callers run this before they make their first ConnOnScript, since a connection made earlier
    // would already have fixed the bound. The assertions leave only this helper when they fail;
    // the calling test goes on.
    XutOption opt = plex::test::EnsureOption("_conn_max_packet_size", X_OPTION_NUMERIC);
    ASSERT_NE(opt, nullptr);
    ASSERT_TRUE(XutOptionSetNum(opt, kMax));
}

// A single read may bring several packets: the reader has to cut all of them out of the buffer,
// not just the first, and queue them in stream order.
TEST(ConnRead, ThreePacketsInOneReadAreQueuedInOrder) {
    ConnOnScript rx;
    Feed(rx.device, {TextStream({"one", "two", "three"})});
    EXPECT_EQ(Drain(rx.conn), (std::vector<std::string>{"one", "two", "three"}));
    // Starting at -1 makes the test fail if the call leaves its output untouched. The count covers
    // messages received, so it is still 3 after Drain has emptied the queue.
    X_INT4 count = -1;
    XconnTrafficGetMsgsRecv(rx.conn, &count);
    EXPECT_EQ(count, 3);
}

// Every split of one stream of three packets gives the same three messages.
TEST(ConnRead, EverySplitGivesTheSameMessages) {
    const std::string stream = TextStream({"alpha", std::string(300, 'b'), "gamma"});
    const std::vector<std::string> want{"alpha", std::string(300, 'b'), "gamma"};
    // k runs from 1 to size - 1, so neither piece is empty. The cut falls in turn inside a length
    // word (k = 1 to 3), inside a header, inside a text and exactly between two packets, and each
    // place needs the reader to keep a partial packet.
    for (size_t k = 1; k < stream.size(); k++) {
        ConnOnScript rx;
        Feed(rx.device, {stream.substr(0, k), stream.substr(k)});
        std::vector<std::string> got = Drain(rx.conn);
        if (got != want) {
            // The first read may have stopped short: drain once more.
            std::vector<std::string> more = Drain(rx.conn);
            got.insert(got.end(), more.begin(), more.end());
        }
        ASSERT_EQ(got, want) << "split at " << k;
    }
    // The extreme split: each byte is a piece of its own, so even the four bytes of a length word
    // arrive one by one.
    ConnOnScript bytewise;
    for (char c : stream)
        Feed(bytewise.device, {std::string(1, c)});
    std::vector<std::string> got;
    // A round of Drain may yield nothing while a packet is still incomplete. The loop is limited
    // to one round for each byte of the stream, so a reader that makes no progress fails the
    // comparison below instead of hanging the test.
    for (size_t i = 0; i < stream.size() && got.size() < want.size(); i++)
        for (const auto &t : Drain(bytewise.conn))
            got.push_back(t);
    EXPECT_EQ(got, want);
}

TEST(ConnRead, PacketLargerThanTheReadSizeGrowsTheBuffer) {
    ConnOnScript rx;
    // With 64 bytes to a read the 3000-byte text cannot fit in what one read asks for, so the
    // packet is put together over many reads in a buffer that has to grow.
    ASSERT_TRUE(XconnSetReadSize(rx.conn, 64));
    const std::string big(3000, 'z');
    std::string stream = TextStream({big});
    rx.device->feed = stream;
    Xmsg m = XconnMsgNext(rx.conn, -1.0);
    ASSERT_NE(m, nullptr) << XutErrNumGet();
    EXPECT_EQ(TextOf(m), big);
    // A packet is parsed only when it lies whole in the buffer, so the allocation must reach at
    // least the stream's length. The second check holds the growth to steps of 16 bytes.
    EXPECT_GE(rx.conn->read_buf.allocated_size, static_cast<X_INT4>(stream.size()));
    EXPECT_EQ(rx.conn->read_buf.allocated_size % 16, 0);
    XconnMsgDestroy(m);
}

TEST(ConnRead, BothByteOrdersArriveConverted) {
    // One of the two orders is the host's own and the other needs swapping, so both paths are run
    // whatever machine the test is on.
    for (bool big : {false, true}) {
        ConnOnScript rx;
        Feed(rx.device, {BarePacket(7001, big, 3)});
        Xmsg m = XconnMsgNext(rx.conn, 0.0);
        ASSERT_NE(m, nullptr) << "big " << big << " error " << XutErrNumGet();
        X_INT4 type = 0;
        XmsgGetTypeNum(m, &type);
        // 7001 is 0x1B59 and reads differently backwards, so a word left unswapped cannot pass by
        // chance. The same goes for the two-byte priority: 3 would come out as 0x0300, which is
        // 768.
        EXPECT_EQ(type, 7001);
        EXPECT_EQ(m->priority, 3);
        XconnMsgDestroy(m);
    }
}

// A peer whose format is known: its words are read in that order, without detection.
TEST(ConnRead, KnownPeerFormatReadsTheWordsInIt) {
    ConnOnScript rx;
    // Picks the one of 0 and 1 that the host does not report, so the words of the packet are taken
    // in the order foreign to this machine.
    rx.conn->peer_int_format = XutGetIntFormat() == 0 ? 1 : 0;
    Feed(rx.device, {BarePacket(7001, true)});
    // Two outcomes pass: a message, or a null with X_ERR_MSG_CORRUPT. A null with some other
    // error, such as a would-block, fails. Read in the wrong order a length of 64 (0x40) becomes
    // 0x40000000, which shows why a mismatch ends as bad framing and not as a wait for more bytes.
    Xmsg m = XconnMsgNext(rx.conn, 0.0);
    // The builder's big-endian packet only matches when the peer is big-endian.
    if (m != nullptr)
        XconnMsgDestroy(m);
    else
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
}

// bad holds the bytes of a whole packet. It is a std::string because packets contain zero bytes,
// which would cut a C string short; name only labels the failures.
struct FramingRow {
    const char *name;
    std::string bad;
};

// Each row: a good packet, then a bad one, then a good one that must never be read.
TEST(ConnRead, CorruptFramingClosesTheInput) {
    LowerBound();
    const std::string good = TextStream({"first"});
    const std::string bare = BarePacket(7001);
    std::string bad_probe = bare;
    // Overwrites the word at offset 4 and leaves the length word before it alone, so this packet
    // has valid framing and must be refused for its probe.
    plex::test::PutWord(reinterpret_cast<std::uint8_t *>(bad_probe.data()) + 4, 0x12345678u, 4,
                        false);
    // The converter refuses a header version below 72 when it detects the formats.
    std::string old_version = bare;
    // Here too the length stays valid. Version 60 is written into the two-byte version field, so
    // the refusal has to come from the conversion and not from the length checks.
    plex::test::PutWord(reinterpret_cast<std::uint8_t *>(old_version.data()) +
                            plex::test::kPkVersion,
                        60, 2, false);
    // The lengths surround the limits. 0, 1 and 39 are too short; 41 and 44 pass 40 but are not
    // multiples of 8, and 44 shows that a multiple of 4 is not enough. 0x7ffffff8 is the largest
    // multiple of 8 in a signed 32-bit integer, so a bounds test that added it to a buffer
    // position would overflow.
    const std::vector<FramingRow> rows = {
        {"converter refusal", old_version},
        {"length 0", WithLength(bare, 0)},
        {"length 1", WithLength(bare, 1)},
        {"length 39", WithLength(bare, 39)},
        {"length 41", WithLength(bare, 41)},
        {"length 44", WithLength(bare, 44)},
        {"maximum + 8", WithLength(bare, kMax + 8)},
        {"length 0x7ffffff8", WithLength(bare, 0x7ffffff8u)},
        {"bad probe", bad_probe},
    };
    for (const auto &row : rows) {
        ConnOnScript rx;
        int errors = 0;
        // The lambda captures nothing, as it has to convert to a plain function pointer. The
        // counter therefore travels through the callback's argument.
        XconnErrorCbCreate(
            rx.conn, [](X_PTR, X_PTR, X_PTR arg) { ++*static_cast<int *>(arg); }, &errors);
        // All three packets come in one piece, so the bytes of the last good packet are already at
        // hand when the bad one is met. Refusing to deliver it is then a decision of the reader,
        // not a lack of input.
        Feed(rx.device, {good + row.bad + good});
        // What came before the corruption is still delivered: the first call returns "first", and
        // only the next one reports the error.
        Xmsg m = XconnMsgNext(rx.conn, 0.0);
        ASSERT_NE(m, nullptr) << row.name;
        EXPECT_EQ(TextOf(m), "first") << row.name;
        XconnMsgDestroy(m);
        EXPECT_EQ(XconnMsgNext(rx.conn, 0.0), nullptr) << row.name;
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT) << row.name;
        // One corrupt packet means one run of the error callback. The count is taken before the
        // further calls below, which are refused because the connection is already closed.
        EXPECT_EQ(errors, 1) << row.name;
        // The input buffer is emptied on corruption. After a false length there is no telling
        // where the next packet starts, so the reader does not look for one in the remaining
        // bytes.
        X_INT4 held = -1;
        XconnBufferGetReadSize(rx.conn, &held);
        EXPECT_EQ(held, 0) << row.name;
        // Closed: nothing more is asked of the link, and sends fail too.
        int calls = rx.device->recv_calls;
        EXPECT_FALSE(XconnRead(rx.conn, 0.0));
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
        EXPECT_FALSE(XconnCheck(rx.conn, 0, 0.0));
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
        EXPECT_EQ(rx.device->recv_calls, calls) << row.name;
        // A failed send leaves the message with the caller, so the test destroys it itself.
        Xmsg out = plex::test::TextMsg("x");
        EXPECT_FALSE(XconnMsgSend(rx.conn, out));
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
        XmsgDestroy(out);
    }
}

// Two rules: the maximum is inclusive, so 4096 is accepted while 4104 in the test above is
// refused, and a connection closed by corruption works again once it has another link.
TEST(ConnRead, PacketAtTheBoundWaitsAndANewLinkReopens) {
    LowerBound();
    ConnOnScript rx;
    // A packet announcing the maximum waits for its bytes: no error, the buffer holds it.
    Feed(rx.device, {WithLength(BarePacket(7001), kMax)});
    // The packet announces 4096 bytes but only the bare packet's own bytes arrive. It must be
    // treated as incomplete, with X_ERR_WOULD_BLOCK, and not as corrupt.
    EXPECT_EQ(XconnMsgNext(rx.conn, 0.0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_WOULD_BLOCK);
    X_INT4 held = 0;
    XconnBufferGetReadSize(rx.conn, &held);
    EXPECT_GT(held, 0);

    ConnOnScript closed;
    // A length of 12 is below the smallest packet, which is a quick way to bring this second
    // connection into the closed state.
    Feed(closed.device, {WithLength(BarePacket(7001), 12)});
    EXPECT_FALSE(XconnRead(closed.conn, 0.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
    plex::test::ScriptDevice *fresh = nullptr;
    XipcLink link = plex::test::ScriptLinkCreate(&fresh);
    // The old link is destroyed first and its replacement then set. The fixture's link and device
    // fields have to follow by hand, because they would otherwise still name the destroyed pair.
    XipcLinkDestroy(closed.link);
    ASSERT_TRUE(XconnSetLink(closed.conn, link));
    closed.link = link;
    closed.device = fresh;
    // "again" is delivered with no trace of the earlier failure, so setting the link clears the
    // closed state and not merely the error number.
    Feed(fresh, {TextStream({"again"})});
    EXPECT_EQ(Drain(closed.conn), std::vector<std::string>{"again"});
}

// The framing of this packet is sound, as its length word is untouched, so it passes the checks of
// CorruptFramingClosesTheInput and fails only when its contents are taken apart. The caller sees
// the same error in both cases.
TEST(ConnRead, DeserialiserRefusalIsCorrupt) {
    ConnOnScript rx;
    // A header extension longer than the packet.
    std::string p = BarePacket(7001);
    plex::test::PutWord(reinterpret_cast<std::uint8_t *>(p.data()) + plex::test::kPkExtLength, 4000,
                        4, false);
    // A valid packet goes first to show that the one behind it does not take it down: "ok" comes
    // out, and the error is left to the second call.
    Feed(rx.device, {TextStream({"ok"}) + p});
    Xmsg m = XconnMsgNext(rx.conn, 0.0);
    ASSERT_NE(m, nullptr);
    XconnMsgDestroy(m);
    EXPECT_EQ(XconnMsgNext(rx.conn, 0.0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
}

TEST(ConnRead, LinkErrorsComeAsTheLinkGaveThem) {
    ConnOnScript rx;
    // The end of the link has to reach the caller as X_ERR_END_OF_FILE. Turning it into a timeout
    // or a corrupt packet would hide that the peer has gone.
    rx.device->recvs.push_back({RecvStep::kEnd, ""});
    EXPECT_FALSE(XconnRead(rx.conn, -1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_FILE);

    // 524: the driver filled the read and has more; the reader asks again at once.
    ConnOnScript more;
    // The read size equals the 16 bytes of the first piece, so that read is filled completely,
    // which is the condition for the driver to hold more.
    XconnSetReadSize(more.conn, 16);
    std::string stream = TextStream({"queued in driver"});
    more.device->recvs.push_back({RecvStep::kMore, stream.substr(0, 16)});
    more.device->recvs.push_back({RecvStep::kData, stream.substr(16)});
    ASSERT_TRUE(XconnRead(more.conn, -1.0));
    // Exactly two receives within one XconnRead: the first reports more data, the second fetches
    // the rest. A reader that returned after the first would leave an incomplete packet here.
    EXPECT_EQ(more.device->recv_calls, 2);
    EXPECT_EQ(Drain(more.conn), std::vector<std::string>{"queued in driver"});
}

TEST(ConnRead, NonBlockingWaitsAndTimesOut) {
    ConnOnScript rx;
    ASSERT_TRUE(XconnSetBlockMode(rx.conn, 0));
    // With blocking off, an idle connection asked with a timeout of 0.0 reports X_ERR_TIMEOUT. The
    // connection left in its default mode in PacketAtTheBoundWaitsAndANewLinkReopens is expected
    // to report X_ERR_WOULD_BLOCK instead.
    EXPECT_EQ(XconnMsgNext(rx.conn, 0.0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    // Input after a would-block: the check says ready and the second read brings it.
    rx.device->recvs.push_back({RecvStep::kWouldBlock, ""});
    Feed(rx.device, {TextStream({"late"})});
    Xmsg m = XconnMsgNext(rx.conn, 1.0);
    ASSERT_NE(m, nullptr) << XutErrNumGet();
    EXPECT_EQ(TextOf(m), "late");
    XconnMsgDestroy(m);
    // A finite timeout with a link that never gets ready.
    rx.device->ready = false;
    // The timeout is short to keep the test quick. How long the call really took is not measured,
    // only that it ends with the timeout error.
    EXPECT_EQ(XconnMsgNext(rx.conn, 0.05), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
}

// A read started from within a read callback is refused, while the outer call is not disturbed and
// still delivers its message.
TEST(ConnRead, ReadFromItsOwnCallbackIsInProgress) {
    ConnOnScript rx;
    // Static, so that the lambda can reach it without a capture; a capture would stop it from
    // converting to a callback pointer.
    static X_INT4 inner = 0;
    XconnReadCbCreate(
        rx.conn, nullptr,
        [](X_PTR conn, X_PTR, X_PTR) {
            XconnRead(static_cast<Xconn>(conn), 0.0);
            // The error number is saved inside the callback because calls made after it returns
            // may set another one.
            inner = XutErrNumGet();
        },
        nullptr);
    Feed(rx.device, {TextStream({"x"})});
    EXPECT_EQ(Drain(rx.conn).size(), 1u);
    EXPECT_EQ(inner, X_ERR_IN_PROGRESS);
}

TEST(ConnQueue, PriorityOrderIsStable) {
    ConnOnScript rx;
    // (priority, label) in arrival order against a stable sort by priority.
    const std::vector<std::pair<X_INT2, std::string>> arrivals = {
        {5, "a"}, {5, "b"}, {7, "c"}, {0, "d"}, {7, "e"}, {-3, "f"}, {6, "g"}, {5, "h"}};
    std::vector<Xmsg> msgs;
    for (const auto &[prio, label] : arrivals)
        msgs.push_back(plex::test::TextMsg(label, prio));
    // The messages are turned into bytes here, so the originals can be destroyed at once; what is
    // drained later was rebuilt from the stream.
    Feed(rx.device, {plex::test::Wire(msgs)});
    for (Xmsg m : msgs)
        XmsgDestroy(m);
    ASSERT_TRUE(XconnRead(rx.conn, -1.0));
    auto sorted = arrivals;
    // The comparison is a strict greater-than, so equal priorities count as equal and stable_sort
    // leaves them as they arrived. With >= it would not be a valid ordering.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &x, const auto &y) { return x.first > y.first; });
    std::vector<std::string> want;
    for (const auto &s : sorted)
        want.push_back(s.second);
    EXPECT_EQ(Drain(rx.conn), want);
}

// Messages taken while more arrive: the queue stays in priority order across rounds, where
// later arrivals sit on the places earlier ones left.
TEST(ConnQueue, TakingWhileMoreArriveKeepsTheOrder) {
    ConnOnScript rx;
    std::vector<std::pair<X_INT2, std::string>> model; // the queue as it must be
    auto arrive = [&](const std::vector<std::pair<X_INT2, std::string>> &batch) {
        std::vector<Xmsg> msgs;
        for (const auto &[prio, label] : batch) {
            msgs.push_back(plex::test::TextMsg(label, prio));
            // Finds the first entry of lower priority and inserts before it, which puts a newcomer
            // behind its equals. With priorities 2, 0, 0, -1 in the model, a new 0 goes between
            // the last 0 and the -1. The capture copies prio because C++17 does not let a lambda
            // capture a structured binding by name.
            auto at = std::find_if(model.begin(), model.end(),
                                   [prio = prio](const auto &e) { return e.first < prio; });
            model.insert(at, {prio, label});
        }
        Feed(rx.device, {plex::test::Wire(msgs)});
        for (Xmsg m : msgs)
            XmsgDestroy(m);
        ASSERT_TRUE(XconnRead(rx.conn, -1.0));
    };
    // Checks each message against the front of the model while the queue is in use, so a wrong
    // order is caught in the round where it happens and not only at the end.
    auto take = [&](size_t count) {
        for (size_t i = 0; i < count; i++) {
            Xmsg m = XconnMsgNext(rx.conn, 0.0);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(plex::test::TextOf(m), model.front().second);
            model.erase(model.begin());
            XconnMsgDestroy(m);
        }
    };
    // Each round adds 5 messages and takes 3 or 6 in turn, a gain of one every two rounds. The
    // queue shrinks and grows but is never asked for more than it holds, and after 40 rounds 200
    // have arrived, 180 have been taken and 20 are left.
    for (int round = 0; round < 40; round++) {
        std::vector<std::pair<X_INT2, std::string>> batch;
        // The formula gives each batch the priorities -2 to 2 once each, in mixed order. Round 0
        // yields -2, 1, -1, 2, 0. Equal priorities therefore meet across rounds, where the label
        // such as "0.3" tells older from newer.
        for (int i = 0; i < 5; i++)
            batch.push_back({static_cast<X_INT2>((round * 7 + i * 3) % 5 - 2),
                             std::to_string(round) + "." + std::to_string(i)});
        arrive(batch);
        take(round % 2 == 0 ? 3 : 6);
    }
    std::vector<std::string> want;
    for (const auto &e : model)
        want.push_back(e.second);
    X_INT4 n = 0;
    XconnGetNumQueued(rx.conn, &n);
    EXPECT_EQ(n, static_cast<X_INT4>(want.size()));
    EXPECT_EQ(Drain(rx.conn), want);
}

TEST(ConnQueue, InsertPositionsAndErrors) {
    ConnOnScript rx;
    std::vector<Xmsg> m;
    for (const char *t : {"a", "b", "c", "d"})
        m.push_back(plex::test::TextMsg(t));
    // Position -1 appends, while 0 and above count from the front. No destroy follows for these
    // four: a successful insert hands the message to the queue, and Drain takes it from there.
    ASSERT_TRUE(XconnMsgInsert(rx.conn, m[0], -1));
    ASSERT_TRUE(XconnMsgInsert(rx.conn, m[1], -1));
    ASSERT_TRUE(XconnMsgInsert(rx.conn, m[2], 1)); // a c b
    ASSERT_TRUE(XconnMsgInsert(rx.conn, m[3], 0)); // d a c b
    // Position 5 is past the end of a queue of four, and -2 shows that -1 is the one negative
    // value with a meaning. m[0] is already queued, but these calls are refused before they would
    // link it a second time.
    EXPECT_FALSE(XconnMsgInsert(rx.conn, m[0], 5));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XconnMsgInsert(rx.conn, m[0], -2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XconnMsgInsert(nullptr, m[0], 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // Still 4, so the refused inserts left nothing behind.
    X_INT4 n = 0;
    XconnGetNumQueued(rx.conn, &n);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(Drain(rx.conn), (std::vector<std::string>{"d", "a", "c", "b"}));
}

// Lets the captureless callback below reach the test's local log. The callback uses it without a
// null check, so it must be set before anything is queued and cleared only once the queue is
// empty.
std::vector<std::pair<X_INT4, X_INT4>> *queue_log = nullptr;

TEST(ConnQueue, QueueCallbacksGetTheFlagAndThePosition) {
    ConnOnScript rx;
    std::vector<std::pair<X_INT4, X_INT4>> log;
    queue_log = &log;
    XconnQueueCbCreate(
        rx.conn, nullptr,
        [](X_PTR, X_PTR call_data, X_PTR) {
            auto *data = static_cast<XconnQueueCbData *>(call_data);
            queue_log->emplace_back(data->inserted, data->position);
        },
        nullptr);
    std::vector<Xmsg> msgs{plex::test::TextMsg("low", 1), plex::test::TextMsg("high", 9),
                           plex::test::TextMsg("mid", 5)};
    Feed(rx.device, {plex::test::Wire(msgs)});
    for (Xmsg m : msgs)
        XmsgDestroy(m);
    EXPECT_EQ(Drain(rx.conn), (std::vector<std::string>{"high", "mid", "low"}));
    // Each pair is the inserted flag and the position. "low" enters at 0, "high" goes ahead of it
    // at 0, "mid" lands between them at 1. The three removals all report 0, since messages are
    // taken from the front.
    EXPECT_EQ(log, (std::vector<std::pair<X_INT4, X_INT4>>{
                       {1, 0}, {1, 0}, {1, 1}, {0, 0}, {0, 0}, {0, 0}}));
    queue_log = nullptr;
}

TEST(ConnFilter, TypeZeroSeesTypesWithoutTheirOwn) {
    ConnOnScript rx;
    static int seen_all = 0;
    // The type 0 filter counts its calls and returns FALSE. The counter is static for the same
    // reason as elsewhere: the lambda must not capture.
    EXPECT_TRUE(XconnMsgFilterCreate(
        rx.conn, 0, [](Xconn, Xmsg, X_PTR) -> X_BOOL { return ++seen_all, FALSE; }, nullptr));
    EXPECT_TRUE(XconnMsgFilterCreate(
        rx.conn, 7001, [](Xconn, Xmsg, X_PTR) -> X_BOOL { return TRUE; }, nullptr));
    // One filter to a type: a second one for 7001 is refused and the first stays in force.
    EXPECT_FALSE(XconnMsgFilterCreate(
        rx.conn, 7001, [](Xconn, Xmsg, X_PTR) -> X_BOOL { return TRUE; }, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    // Two packets arrive and one comes out. The -19 packet, for which the test makes no filter, is
    // the one held back, and the count of 1 shows that the type 0 filter was asked about one
    // packet and not both.
    Feed(rx.device, {TextStream({"kept"}) + BarePacket(-19)});
    EXPECT_EQ(Drain(rx.conn), std::vector<std::string>{"kept"});
    EXPECT_EQ(seen_all, 1);
    // Destroying the filter again also returns TRUE, so cleaning up twice is not an error.
    EXPECT_TRUE(XconnMsgFilterDestroy(rx.conn, 0));
    EXPECT_TRUE(XconnMsgFilterDestroy(rx.conn, 0));
    // The same -19 packet now reaches the queue, so it was the type 0 filter's FALSE that kept it
    // out before.
    Feed(rx.device, {BarePacket(-19)});
    EXPECT_EQ(Drain(rx.conn).size(), 1u);
}

} // namespace

namespace {

// The decode callback's answer for the next packet: strip the length word, or a bad form.
enum class DecodeMode { kStrip, kEmpty, kShort, kOdd };
// Read by Decode each time it runs, so a test sets it before the read that should be affected.
DecodeMode decode_mode = DecodeMode::kStrip;
// Holds the replacement bytes. Decode hands out a pointer into this vector, so it has to outlive
// the call; the next run of Decode overwrites it.
std::vector<unsigned char> decoded;

void Decode(X_PTR, X_PTR call_data, X_PTR) {
    auto *call = static_cast<XconnDecodeCbData *>(call_data);
    auto *body = static_cast<unsigned char *>(call->data);
    // The connection passes the bytes behind the length word, which is why the plain copy kept by
    // kStrip is already a complete packet.
    decoded.assign(body, body + call->length);
    X_INT4 length = call->length;
    switch (decode_mode) {
    case DecodeMode::kStrip:
        break;
    case DecodeMode::kEmpty:
        length = 0;
        break;
    // 24 bytes are a multiple of 8 but fewer than the 40 a packet needs, so this case fails on the
    // minimum alone.
    case DecodeMode::kShort:
        length = 24;
        break;
    // Five zero bytes are really added, so the reported length stays within the vector. The sum,
    // such as 64 + 5 = 69, is no longer a multiple of 8.
    case DecodeMode::kOdd:
        decoded.resize(decoded.size() + 5);
        length += 5;
        break;
    }
    // Set after the switch, because the resize for kOdd may move the vector's storage and leave an
    // earlier pointer dangling.
    call->data = decoded.data();
    call->length = length;
}

// A length word (the whole, word included) and the packet.
std::string Encoded(const std::string &packet) {
    // The word counts itself: a packet of 64 bytes gets the word 68 and takes up 68 bytes in the
    // stream.
    return WithLength(std::string(4, '\0'), static_cast<std::uint32_t>(packet.size() + 4)) + packet;
}

// What a decode callback returns goes through the same length checks as a packet from the wire, so
// a faulty callback closes the connection and does not reach the parser with a false length.
TEST(ConnDecode, ReplacementsAreCheckedLikePackets) {
    const std::string good = TextStream({"first"});
    const std::string bare = BarePacket(7001);
    for (DecodeMode bad : {DecodeMode::kEmpty, DecodeMode::kShort, DecodeMode::kOdd}) {
        ConnOnScript rx;
        ASSERT_NE(XconnDecodeCbCreate(rx.conn, Decode, nullptr), nullptr);
        decode_mode = DecodeMode::kStrip;
        // An encoded packet of length + 4 bytes puts the next one off the 8-byte grid.
        Feed(rx.device, {Encoded(good) + Encoded(bare)});
        // The bare packet carries no text and shows up as "". Getting both proves that encoded
        // packets of uneven length are cut correctly before the bad modes are tried.
        EXPECT_EQ(Drain(rx.conn), (std::vector<std::string>{"first", ""}));
        decode_mode = bad;
        Feed(rx.device, {Encoded(bare) + Encoded(good)});
        // Decode now damages the first packet of this feed. The connection closes on it, so the
        // good packet behind it is not delivered either.
        EXPECT_EQ(XconnMsgNext(rx.conn, 0.0), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT) << static_cast<int>(bad);
    }
}

} // namespace

namespace {

// A refused allocation while reading fails the read with 30 and loses nothing: every
// message arrives once the memory is there again.
TEST(ConnReadMemory, RefusalKeepsThePacketsForTheNextRead) {
    // One packet: a read that queued some before a refusal succeeds with those.
    const std::string stream = TextStream({"one"});
    const std::vector<std::string> want{"one"};
    // Held by pointer so that the sweep can replace the whole connection between rounds.
    auto rx = std::make_unique<ConnOnScript>();
    Feed(rx->device, {stream});
    Xmsg got = nullptr;
    // The first function is the step under test and the second checks the outcome and prepares the
    // next round. They share got, which is null when the read was refused.
    plex::test::AllocSweep(
        [&] {
            got = XconnMsgNext(rx->conn, 0.0);
            return got != nullptr;
        },
        [&](bool) {
            std::vector<std::string> texts;
            if (got != nullptr) {
                texts.push_back(TextOf(got));
                XconnMsgDestroy(got);
            }
            // Whatever the refused call did not return has to turn up in this later drain. Adding
            // both together and comparing with a single "one" catches a lost message as well as
            // one delivered twice.
            for (const auto &t : Drain(rx->conn))
                texts.push_back(t);
            EXPECT_EQ(texts, want);
            got = nullptr;
            // Each round gets a connection that has not read anything yet. A used one already owns
            // its buffers and would make fewer allocations, so some refusals would never be tried.
            rx = std::make_unique<ConnOnScript>();
            Feed(rx->device, {stream});
        });
}

} // namespace

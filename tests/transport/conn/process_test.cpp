// Received messages: acknowledgement of guaranteed ones by policy, their duplicates, the
// consumption of "gmd_ack", search, the remote calls, the main loop and tear-down.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/options.h"
#include "tests/transport/conn/read_fixture.h"

namespace {

using plex::test::BarePacket;
using plex::test::ConnOnScript;
using plex::test::Drain;
using plex::test::Feed;
using plex::test::TextMsg;
using plex::test::TextOf;
using plex::test::TextStream;

// The type numbers of the packets a connection sent.
std::vector<X_INT4> SentTypes(const std::string &bytes) {
    // SplitPackets needs somewhere to report whether the bytes ended on a packet boundary. The
    // flag is not looked at here, only the packets are.
    bool whole = false;
    std::vector<X_INT4> types;
    for (const auto &p : plex::test::SplitPackets(bytes, &whole)) {
        X_INT4 type = 0;
        // Copied instead of read through a cast pointer, since a position inside a byte string
        // need not be aligned for an integer.
        std::memcpy(&type, p.data() + plex::test::kPkType, 4);
        types.push_back(type);
    }
    return types;
}

// The acknowledgements a connection sent, once its queued bytes went out.
X_INT4 CountAcks(const ConnOnScript &c) {
    // Acknowledgements may still sit in the write buffer, so they are flushed first. The device's
    // sent bytes are not cleared, so the result is a running total since the connection was made,
    // not the number since the last call.
    XconnFlush(c.conn);
    X_INT4 n = 0;
    for (X_INT4 t : SentTypes(c.device->sent))
        n += t == -11;
    return n;
}

// One guaranteed message as a peer sends it (spooled there, numbered 1).
std::string GuaranteedStream(const std::string &text) {
    // The last argument, 1, asks for guaranteed delivery. Wire makes a new sending connection each
    // time, so a duplicate is made by repeating one returned string, as in g + g.
    Xmsg m = TextMsg(text, 0, 1);
    std::string bytes = plex::test::Wire({m});
    XmsgDestroy(m);
    return bytes;
}

// One case of the policy table. refs is the number of references held before the first destroy.
// With "last_destroy" and refs 2, ack_at is 2: the first destroy must send nothing and the second
// must send the acknowledgement.
struct AckRow {
    bool auto_ack;
    const char *policy;
    int refs;
    int ack_at; // the destroy (1-based) that sends the acknowledgement, 0 none
};

TEST(ConnAck, PolicyDecidesWhichDestroyAcknowledges) {
    XutOption auto_ack = plex::test::EnsureOption("ipc_gmd_auto_ack", X_OPTION_BOOLEAN);
    XutOption policy = plex::test::EnsureOption("ipc_gmd_auto_ack_policy", X_OPTION_ENUM);
    ASSERT_NE(auto_ack, nullptr);
    ASSERT_NE(policy, nullptr);
    const std::string stream = GuaranteedStream("g");
    // The upper-case row checks that the policy's name is matched without regard to case. The two
    // rows with auto_ack false expect no acknowledgement under either policy.
    const std::vector<AckRow> rows = {
        {true, "first_destroy", 1, 1}, {true, "first_destroy", 2, 1},
        {true, "last_destroy", 1, 1},  {true, "last_destroy", 2, 2},
        {true, "LAST_DESTROY", 3, 3},  {false, "first_destroy", 1, 0},
        {false, "last_destroy", 2, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.policy) + " refs " + std::to_string(row.refs) +
                     (row.auto_ack ? " auto" : " manual"));
        // Both options are set before the connection exists, so the row's values hold for its
        // creation, the read and the destroys alike.
        XutOptionSetBool(auto_ack, row.auto_ack ? TRUE : FALSE);
        XutOptionSetEnum(policy, row.policy);
        ConnOnScript rx;
        Feed(rx.device, {stream});
        Xmsg m = XconnMsgNext(rx.conn, 0.0);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(plex::msg::ConnAck(m), nullptr);
        // Begins at 1 because the message taken from the connection already carries one reference:
        // refs 3 needs two increments.
        for (int i = 1; i < row.refs; i++)
            XmsgIncrRefCount(m);
        for (int i = 1; i <= row.refs; i++) {
            ASSERT_TRUE(XconnMsgDestroy(m));
            // The total must stay at 1 after the acknowledging destroy, so a second one would
            // show. For refs 2 the expected totals are 1, 1 with "first_destroy", 0, 1 with
            // "last_destroy" and 0, 0 without automatic acknowledgement.
            EXPECT_EQ(CountAcks(rx), row.ack_at != 0 && i >= row.ack_at ? 1 : 0)
                << "after destroy " << i;
        }
        // The list is a ring, so a head whose right neighbour is itself means empty. This must
        // hold for the manual rows too, where no acknowledgement was sent.
        EXPECT_EQ(rx.conn->ack_list->right, rx.conn->ack_list) << "a record stayed";
    }
}

TEST(ConnAck, ExplicitAcknowledgementOnceAndItsErrors) {
    ConnOnScript rx;
    Feed(rx.device, {GuaranteedStream("g")});
    Xmsg m = XconnMsgNext(rx.conn, 0.0);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(XconnMsgAck(m));
    EXPECT_EQ(CountAcks(rx), 1);
    // The first call used up the message's record, so the second is refused with the same error as
    // a message that was never guaranteed.
    EXPECT_FALSE(XconnMsgAck(m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);
    EXPECT_TRUE(XconnMsgDestroy(m));
    // The destroy must not acknowledge again after the explicit call, so the total is still 1.
    EXPECT_EQ(CountAcks(rx), 1);
    EXPECT_FALSE(XconnMsgAck(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    Xmsg plain = TextMsg("p");
    EXPECT_FALSE(XconnMsgAck(plain));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);
    XmsgDestroy(plain);
}

// Destroyed with XmsgDestroy instead: the record goes, nothing is acknowledged, and the
// connection's tear-down touches no freed message.
TEST(ConnAck, PlainDestroyDropsTheRecord) {
    // Allocated on the heap so that the test can choose the moment of tear-down, after the message
    // has been freed.
    auto *rx = new ConnOnScript;
    Feed(rx->device, {GuaranteedStream("g")});
    Xmsg m = XconnMsgNext(rx->conn, 0.0);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(plex::msg::ConnAck(m), nullptr);
    // Two references are needed to show that the record survives a destroy that only lowers the
    // count and goes with the last one.
    XmsgIncrRefCount(m);
    EXPECT_TRUE(XmsgDestroy(m));
    EXPECT_NE(rx->conn->ack_list->right, rx->conn->ack_list); // one reference left
    EXPECT_TRUE(XmsgDestroy(m));
    EXPECT_EQ(rx->conn->ack_list->right, rx->conn->ack_list);
    EXPECT_EQ(CountAcks(*rx), 0);
    delete rx;
}

TEST(ConnAck, SecondCopyBeforeTheAcknowledgementIsDropped) {
    ConnOnScript rx;
    const std::string g = GuaranteedStream("g");
    // Both copies come in one chunk and carry the same sequence number, so the second arrives
    // while the first is still unacknowledged.
    Feed(rx.device, {g + g});
    EXPECT_EQ(Drain(rx.conn), std::vector<std::string>{"g"});
    // Acknowledged by that destroy; nothing left behind.
    EXPECT_EQ(CountAcks(rx), 1);
    EXPECT_EQ(rx.conn->ack_list->right, rx.conn->ack_list);
}

TEST(ConnAck, GmdAckDeletesItsSpoolEntry) {
    ConnOnScript tx;
    Xmsg g = TextMsg("spooled", 0, 1);
    // The message counts as pending from the send, before any byte reaches the link.
    ASSERT_TRUE(XconnMsgSend(tx.conn, g));
    X_INT4 pending = 0;
    XconnGetGmdNumPending(tx.conn, &pending);
    EXPECT_EQ(pending, 1);
    // The peer takes it and acknowledges; its acknowledgement comes back to tx.
    ASSERT_TRUE(XconnFlush(tx.conn));
    ConnOnScript rx;
    Feed(rx.device, {tx.device->sent});
    Xmsg m = XconnMsgNext(rx.conn, 0.0);
    ASSERT_NE(m, nullptr);
    XconnMsgDestroy(m);
    XconnFlush(rx.conn);
    Feed(tx.device, {rx.device->sent});
    // The acknowledgement is consumed by the connection while reading, so no message comes out to
    // the caller, yet the pending count drops to 0.
    EXPECT_TRUE(Drain(tx.conn).empty());
    XconnGetGmdNumPending(tx.conn, &pending);
    EXPECT_EQ(pending, 0);
    XmsgDestroy(g);
}

TEST(ConnAck, MalformedGmdAckIsReportedAndDropped) {
    ConnOnScript tx;
    XmsgMt ack_type = XmsgMtLookupByNum(-11);
    ASSERT_NE(ack_type, nullptr);
    Xmsg bad = XmsgCreate(ack_type);
    XmsgAppendInt4(bad, 1);
    XmsgAppendInt4(bad, 2);
    std::string bytes = plex::test::Wire({bad});
    XmsgDestroy(bad);
    ConnOnScript rx;
    // A good message follows in the same chunk: receiving it shows that the bad one was dropped
    // without losing the place in the stream.
    Feed(rx.device, {bytes + TextStream({"after"})});
    EXPECT_EQ(Drain(rx.conn), std::vector<std::string>{"after"});
}

TEST(ConnDestroy, QueuedAndUnacknowledgedGoWithoutAcknowledgement) {
    auto *rx = new ConnOnScript;
    const std::string g = GuaranteedStream("g");
    Feed(rx->device, {g + TextStream({"a", "b"})});
    XconnMsgFilterCreate(
        rx->conn, 5, [](Xconn, Xmsg, X_PTR) -> X_BOOL { return TRUE; }, nullptr);
    ASSERT_TRUE(XconnRead(rx->conn, -1.0));
    X_INT4 n = 0;
    XconnGetNumQueued(rx->conn, &n);
    // The guaranteed message and the two plain ones are all queued and none was handed out, which
    // is the state tear-down has to clean up.
    EXPECT_EQ(n, 3);
    plex::test::ScriptDevice *device = rx->device;
    // Lives in the test rather than in the device, because it is read after the device is gone.
    // The value 1 means the device was destroyed exactly once.
    int destroyed = 0;
    device->destroyed = &destroyed;
    // What the link took before tear-down is all it ever gets: no acknowledgement.
    EXPECT_EQ(CountAcks(*rx), 0);
    delete rx;
    EXPECT_EQ(destroyed, 1);
}

TEST(ConnSearch, TakesTheMatchAndKeepsTheRestInOrder) {
    ConnOnScript rx;
    // The wanted packet lies between two others: the search has to pass over "a" and keep it,
    // while "b" must still come after it.
    Feed(rx.device, {TextStream({"a"}) + BarePacket(-19) + TextStream({"b"})});
    XmsgMt probe = XmsgMtLookupByNum(-19);
    Xmsg m = XconnMsgSearchType(rx.conn, 0.0, probe);
    ASSERT_NE(m, nullptr) << XutErrNumGet();
    XconnMsgDestroy(m);
    EXPECT_EQ(Drain(rx.conn), (std::vector<std::string>{"a", "b"}));
    // The only match was taken above and the link has nothing more, so a search that may not wait
    // ends with would-block.
    EXPECT_EQ(XconnMsgSearchType(rx.conn, 0.0, probe), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_WOULD_BLOCK);
    EXPECT_EQ(XconnMsgSearchType(rx.conn, 0.0, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The search function is null as well, and the error expected is the one for the timeout,
    // which is below the accepted range.
    EXPECT_EQ(XconnMsgSearch(rx.conn, -3.0, nullptr, nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
}

// Returns the registered type when there is one, since two tests ask for "rpc_call" in the same
// process.
XmsgMt RpcType(const char *name, X_INT4 num) {
    XmsgMt mt = XmsgMtLookup(name);
    return mt != nullptr ? mt : XmsgMtCreate(name, num, "str");
}

TEST(ConnRpc, SendRpcWaitsForTheResultType) {
    XmsgMt call_type = RpcType("rpc_call", 7100);
    XmsgMt result_type = RpcType("rpc_result", 7101);
    ConnOnScript rx;
    Xmsg result = XmsgCreate(result_type);
    XmsgAppendStr(result, "answer");
    // The answer is on the link before the call is sent, so a timeout of 0.0 is enough. The texts
    // around it show that only the result is taken out.
    Feed(rx.device, {TextStream({"x"}) + plex::test::Wire({result}) + TextStream({"y"})});
    XmsgDestroy(result);
    Xmsg call = XmsgCreate(call_type);
    Xmsg got = XconnMsgSendRpc(rx.conn, call, 0.0);
    ASSERT_NE(got, nullptr) << XutErrNumGet();
    EXPECT_EQ(TextOf(got), "answer");
    XconnMsgDestroy(got);
    EXPECT_EQ(SentTypes(rx.device->sent), std::vector<X_INT4>{7100});
    EXPECT_EQ(Drain(rx.conn), (std::vector<std::string>{"x", "y"}));
    XmsgDestroy(call);
}

TEST(ConnRpc, NextRpcPutsAMismatchBackAtTheHead) {
    XmsgMt call_type = RpcType("rpc_call", 7100);
    ConnOnScript rx;
    Feed(rx.device, {TextStream({"other", "second"})});
    Xmsg call = XmsgCreate(call_type);
    EXPECT_EQ(XconnMsgNextRpc(rx.conn, call, 0.0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    // "other" was taken off the queue to be checked. Put back at the tail, it would come out after
    // "second".
    EXPECT_EQ(Drain(rx.conn), (std::vector<std::string>{"other", "second"}));
    // The read lock was given back on every path: another thread may take it.
    if (rx.conn->read_lock != nullptr) {
        EXPECT_TRUE(XutMutexLock(rx.conn->read_lock, 0.0));
    }
    XmsgDestroy(call);
}

// Shared by the callback and the main loop test, which resets it before the first loop.
int processed = 0;

void CountProcess(X_PTR, X_PTR, X_PTR) {
    processed++;
}

TEST(ConnMainLoop, ModesProcessWhatTheySay) {
    ConnOnScript rx;
    XconnDefaultCbCreate(rx.conn, CountProcess, nullptr);
    processed = 0;
    // With -2.0 the loop works on the queue alone, so the number of receive calls on the device
    // must not change.
    int calls = rx.device->recv_calls;
    EXPECT_TRUE(XconnMainLoop(rx.conn, -2.0));
    EXPECT_EQ(rx.device->recv_calls, calls);
    EXPECT_EQ(processed, 0);

    Feed(rx.device, {TextStream({"a", "b"})});
    // Moves "a" and "b" into the queue. "c" and "d" are then fed as separate chunks, so that one
    // read can bring only one of them.
    ASSERT_TRUE(XconnRead(rx.conn, -1.0));
    Feed(rx.device, {TextStream({"c"}), TextStream({"d"})});
    // 0.0: the two queued, then one read brings "c"; "d" waits.
    EXPECT_TRUE(XconnMainLoop(rx.conn, 0.0));
    EXPECT_EQ(processed, 3);
    EXPECT_TRUE(XconnMainLoop(rx.conn, -2.0));
    // Still 3: the queue is empty, and "d" is on the link, where this mode does not look.
    EXPECT_EQ(processed, 3);
    // -1.0 until the read fails with would-block: TRUE.
    EXPECT_TRUE(XconnMainLoop(rx.conn, -1.0));
    EXPECT_EQ(processed, 4);
    // The peer closing is a failure.
    rx.device->recvs.push_back({plex::test::RecvStep::kEnd, ""});
    EXPECT_FALSE(XconnMainLoop(rx.conn, 1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_FILE);
    EXPECT_FALSE(XconnMainLoop(rx.conn, -3.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
}

TEST(ConnProcess, WriteSendsAFilledMessage) {
    ConnOnScript tx;
    // The fields are pairs of type and value, and the 0 ends the list.
    EXPECT_TRUE(XconnMsgWrite(tx.conn, plex::test::StrType(), X_MSG_FT_STR, "written", 0));
    XconnFlush(tx.conn);
    ConnOnScript rx;
    Feed(rx.device, {tx.device->sent});
    EXPECT_EQ(Drain(rx.conn), std::vector<std::string>{"written"});
    EXPECT_FALSE(XconnMsgWrite(nullptr, plex::test::StrType(), 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace

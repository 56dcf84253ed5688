// The message facade: forwarders checked against the message layer by behaviour, and the
// calls of its own (receive connection, reference counts, packets).
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/connfacade.h>
#include <plexcore/ipc/msg.h>
#include <plexcore/ipc/msgfacade.h>
#include <plexcore/xmsg.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "messages/msg.h"
#include "tests/support/allocfail.h"
#include "tests/support/msgdump.h"
#include "transport/conn/conn.h"

namespace {

// Gives the tests one shared message type. The static is initialised once per process; if that
// creation returned null, each call looks the type up by name instead. The tests never destroy it,
// as later messages still need it.
XmsgMt AnyType() {
    static XmsgMt mt = XmsgMtCreate("facade_any", 4711, "");
    return mt != nullptr ? mt : XmsgMtLookup("facade_any");
}

// Counts the records in a connection's list. The list is a ring whose head is a node without a
// record, so the walk goes right until it is back at the head. In an empty list the head's right
// neighbour is the head itself and the result is 0.
int AckCount(Xconn conn) {
    int n = 0;
    for (XutDqNode *node = conn->ack_list->right; node != conn->ack_list; node = node->right)
        n++;
    return n;
}

// Each row fills a message through the facade and through the message layer with the
// same values, then reads the facade's message back through the facade readers.
struct FieldRow {
    const char *name;
    std::function<bool(Xmsg)> append_facade, append_layer;
    std::function<bool(Xmsg)> read_back; // true when the facade reader gives the value
};

TEST(IpcMsgFacade, FieldsAgreeWithTheMessageLayer) {
    // Static, so that the lambdas below can use the array without capturing it.
    static const X_INT4 ints[] = {7, -8, 9};
    const std::vector<FieldRow> rows = {
        {"Int2", [](Xmsg m) { return XipcMsgAppendInt2(m, -12) == TRUE; },
         [](Xmsg m) { return XmsgAppendInt2(m, -12) == TRUE; },
         [](Xmsg m) {
             X_INT2 v = 0;
             return XipcMsgNextInt2(m, &v) && v == -12;
         }},
        {"Int4", [](Xmsg m) { return XipcMsgAppendInt4(m, 123456) == TRUE; },
         [](Xmsg m) { return XmsgAppendInt4(m, 123456) == TRUE; },
         [](Xmsg m) {
             X_INT4 v = 0;
             return XipcMsgNextInt4(m, &v) && v == 123456;
         }},
        {"Int8", [](Xmsg m) { return XipcMsgAppendInt8(m, X_INT8{1} << 40) == TRUE; },
         [](Xmsg m) { return XmsgAppendInt8(m, X_INT8{1} << 40) == TRUE; },
         [](Xmsg m) {
             X_INT8 v = 0;
             // The value is 1099511627776, whose low 32 bits are all zero, so a field cut down to
             // 32 bits would read back as 0.
             return XipcMsgNextInt8(m, &v) && v == (X_INT8{1} << 40);
         }},
        {"Real4", [](Xmsg m) { return XipcMsgAppendReal4(m, 1.5f) == TRUE; },
         [](Xmsg m) { return XmsgAppendReal4(m, 1.5f) == TRUE; },
         [](Xmsg m) {
             X_REAL4 v = 0;
             return XipcMsgNextReal4(m, &v) && v == 1.5f;
         }},
        {"Real8", [](Xmsg m) { return XipcMsgAppendReal8(m, -2.25) == TRUE; },
         [](Xmsg m) { return XmsgAppendReal8(m, -2.25) == TRUE; },
         [](Xmsg m) {
             X_REAL8 v = 0;
             return XipcMsgNextReal8(m, &v) && v == -2.25;
         }},
        {"Char", [](Xmsg m) { return XipcMsgAppendChar(m, 'q') == TRUE; },
         [](Xmsg m) { return XmsgAppendChar(m, 'q') == TRUE; },
         [](Xmsg m) {
             char v = 0;
             return XipcMsgNextChar(m, &v) && v == 'q';
         }},
        {"Byte", [](Xmsg m) { return XipcMsgAppendByte(m, 0xfe) == TRUE; },
         [](Xmsg m) { return XmsgAppendByte(m, 0xfe) == TRUE; },
         [](Xmsg m) {
             X_UCHAR v = 0;
             return XipcMsgNextByte(m, &v) && v == 0xfe;
         }},
        {"Bool", [](Xmsg m) { return XipcMsgAppendBool(m, TRUE) == TRUE; },
         [](Xmsg m) { return XmsgAppendBool(m, TRUE) == TRUE; },
         [](Xmsg m) {
             X_BOOL v = FALSE;
             return XipcMsgNextBool(m, &v) && v == TRUE;
         }},
        {"Str", [](Xmsg m) { return XipcMsgAppendStr(m, "text") == TRUE; },
         [](Xmsg m) { return XmsgAppendStr(m, "text") == TRUE; },
         [](Xmsg m) {
             X_STR v = nullptr;
             // The pointer is tested before strcmp, which must not be given null.
             return XipcMsgNextStr(m, &v) && v != nullptr && std::strcmp(v, "text") == 0;
         }},
        {"Int4Array", [](Xmsg m) { return XipcMsgAppendInt4Array(m, ints, 3) == TRUE; },
         [](Xmsg m) { return XmsgAppendInt4Array(m, ints, 3) == TRUE; },
         [](Xmsg m) {
             X_INT4 *v = nullptr;
             X_INT4 n = 0;
             // The count is checked before the memcmp, so the comparison never covers more
             // elements than the reader reported.
             return XipcMsgNextInt4Array(m, &v, &n) && n == 3 &&
                    std::memcmp(v, ints, sizeof ints) == 0;
         }},
    };
    Xmsg facade = XipcMsgCreate(AnyType());
    Xmsg layer = XmsgCreate(AnyType());
    ASSERT_NE(facade, nullptr);
    ASSERT_NE(layer, nullptr);
    // Both messages get the same fields in the same order, so one comparison of their dumps checks
    // every append forwarder at once.
    for (const FieldRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.append_facade(facade));
        EXPECT_TRUE(row.append_layer(layer));
    }
    EXPECT_EQ(plex::test::DumpMsg(facade), plex::test::DumpMsg(layer));
    X_INT4 count = 0;
    EXPECT_TRUE(XipcMsgGetNumFields(facade, &count));
    // Each row adds one field, and the array of three integers counts as a single field too: ten
    // rows, ten fields.
    EXPECT_EQ(count, static_cast<X_INT4>(rows.size()));
    // Puts the cursor on the first field. Each successful read moves it on by one, so the rows
    // must be read back in the order in which they were appended.
    ASSERT_TRUE(XipcMsgSetCurrent(facade, 0));
    for (const FieldRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.read_back(facade));
    }
    EXPECT_TRUE(XipcMsgDestroy(facade));
    EXPECT_TRUE(XmsgDestroy(layer));
}

// Values go in through the facade and come out through the layer. The five header values all
// differ from one another and from the 0 the outputs start with, so a setter bound to the wrong
// property, or a getter that writes nothing, is noticed.
TEST(IpcMsgFacade, HeaderAndNamedFieldsAgreeWithTheMessageLayer) {
    Xmsg msg = XipcMsgCreate(AnyType());
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(XipcMsgSetPriority(msg, 4));
    ASSERT_TRUE(XipcMsgSetDeliveryMode(msg, 2));
    ASSERT_TRUE(XipcMsgSetLbMode(msg, 1));
    ASSERT_TRUE(XipcMsgSetUserProp(msg, 99));
    ASSERT_TRUE(XipcMsgSetSeqNum(msg, 31));
    X_INT2 priority = 0;
    X_INT4 delivery = 0, lb = 0, user = 0;
    X_UINT4 seq = 0;
    EXPECT_TRUE(XmsgGetPriority(msg, &priority));
    EXPECT_TRUE(XmsgGetDeliveryMode(msg, &delivery));
    EXPECT_TRUE(XmsgGetLbMode(msg, &lb));
    EXPECT_TRUE(XmsgGetUserProp(msg, &user));
    EXPECT_TRUE(XmsgGetSeqNum(msg, &seq));
    EXPECT_EQ(priority, 4);
    EXPECT_EQ(delivery, 2);
    EXPECT_EQ(lb, 1);
    EXPECT_EQ(user, 99);
    EXPECT_EQ(seq, 31u);
    X_INT4 facade_user = 0;
    EXPECT_TRUE(XipcMsgGetUserProp(msg, &facade_user));
    EXPECT_EQ(facade_user, 99);

    // Adds 5 and then updates to 6 under the same name. Reading 6 through both the layer and the
    // facade shows that the update replaced the value that was added.
    ASSERT_TRUE(XipcMsgAddNamedInt4(msg, "count", 5));
    ASSERT_TRUE(XipcMsgUpdateNamedInt4(msg, "count", 6));
    X_INT4 value = 0;
    EXPECT_TRUE(XmsgGetNamedInt4(msg, "count", &value));
    EXPECT_EQ(value, 6);
    EXPECT_TRUE(XipcMsgGetNamedInt4(msg, "count", &value));
    EXPECT_EQ(value, 6);
    X_INT4 exists = 0;
    EXPECT_EQ(XipcMsgExistsNamed(msg, "count", &exists), XmsgExistsNamed(msg, "count", &exists));
    EXPECT_TRUE(XipcMsgDestroy(msg));
}

// XipcMsgNextType is XipcMsgGetCurrentFieldType under a second name: same answer at every
// cursor position, the end included.
TEST(IpcMsgFacade, NextTypeIsTheCurrentFieldType) {
    Xmsg msg = XipcMsgCreate(AnyType());
    ASSERT_NE(msg, nullptr);
    ASSERT_TRUE(XipcMsgAppendInt4(msg, 1));
    ASSERT_TRUE(XipcMsgAppendStr(msg, "s"));
    // Positions 0 and 1 are the integer and the string; position 2 is the end, after the last
    // field.
    for (X_INT4 position = 0; position <= 2; position++) {
        SCOPED_TRACE(position);
        X_INT4 a = -1, b = -1;
        XipcMsgSetCurrent(msg, position);
        XutErrNumSet(X_ERR_NONE);
        X_BOOL ra = XipcMsgGetCurrentFieldType(msg, &a);
        X_INT4 ea = XutErrNumGet();
        // The cursor and the error are set again so that the second call starts from exactly the
        // same state as the first, whatever the first one did to them.
        XipcMsgSetCurrent(msg, position);
        XutErrNumSet(X_ERR_NONE);
        X_BOOL rb = XipcMsgNextType(msg, &b);
        EXPECT_EQ(ra, rb);
        EXPECT_EQ(a, b);
        EXPECT_EQ(ea, XutErrNumGet());
    }
    XipcMsgDestroy(msg);
}

// Supplies two connections and a message with a known sender and sequence number, which the tests
// expect to find again in the connection's record.
class RecvConnTest : public testing::Test {
  protected:
    void SetUp() override {
        first = XipcConnCreate();
        second = XipcConnCreate();
        msg = XipcMsgCreate(AnyType());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(msg, nullptr);
        ASSERT_TRUE(XipcMsgSetSender(msg, "/peer"));
        ASSERT_TRUE(XipcMsgSetSeqNum(msg, 17));
    }
    // The message goes before the connections, because a record in a connection's list points to
    // both. This also runs after a failed assertion in SetUp, when the message may still be null.
    void TearDown() override {
        if (msg != nullptr)
            XmsgDestroy(msg);
        XipcConnDestroy(first);
        XipcConnDestroy(second);
    }
    // Starts from an impossible pointer, so a null result proves that the call wrote null and did
    // not just leave the variable alone. It uses EXPECT because googletest's fatal assertions can
    // only be used in functions that return void.
    Xconn RecvConn() {
        Xconn conn = reinterpret_cast<Xconn>(1);
        EXPECT_TRUE(XipcMsgGetRecvConn(msg, &conn));
        return conn;
    }
    Xconn first = nullptr, second = nullptr;
    Xmsg msg = nullptr;
};

TEST_F(RecvConnTest, MovesBetweenConnectionsAndGoesWithNull) {
    // A new message has no receive connection, and asking for it still succeeds with null as the
    // answer.
    EXPECT_EQ(RecvConn(), nullptr);
    ASSERT_TRUE(XipcMsgSetRecvConn(msg, first));
    EXPECT_EQ(RecvConn(), first);
    EXPECT_EQ(AckCount(first), 1);

    // A second connection takes the one record: none stays with the first.
    ASSERT_TRUE(XipcMsgSetRecvConn(msg, second));
    EXPECT_EQ(RecvConn(), second);
    EXPECT_EQ(AckCount(first), 0);
    EXPECT_EQ(AckCount(second), 1);
    // With a count of 1, the head's right neighbour is the only record. The cast relies on the
    // list node sitting at the very start of XconnAck.
    auto *rec = reinterpret_cast<XconnAck *>(second->ack_list->right);
    EXPECT_EQ(rec->conn, second);
    EXPECT_EQ(rec->msg, msg);
    // The sender and the number are those SetUp gave to the message, so the record is filled from
    // the message it belongs to.
    EXPECT_STREQ(rec->sender, "/peer");
    EXPECT_EQ(rec->seq_num, 17u);
    EXPECT_EQ(rec->resend, 0);
    EXPECT_EQ(rec->sod_sid, nullptr);

    // Null is a valid argument here: it takes the record out of the list and leaves the message
    // without a connection.
    EXPECT_TRUE(XipcMsgSetRecvConn(msg, nullptr));
    EXPECT_EQ(RecvConn(), nullptr);
    EXPECT_EQ(AckCount(second), 0);
}

TEST_F(RecvConnTest, RefusalsKeepTheOldConnection) {
    ASSERT_TRUE(XipcMsgSetRecvConn(msg, first));

    // The flag is set directly in the structure and cleared again straight after, since the
    // allocation runs below need a message that can be changed.
    msg->read_only = 1;
    EXPECT_FALSE(XipcMsgSetRecvConn(msg, second));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    msg->read_only = 0;
    EXPECT_EQ(RecvConn(), first);

    // Tries the move from the first connection to the second with allocations refused. After a
    // refused run the message must still belong to the first connection, with one record there and
    // none in the second, so nothing may be taken away before the new state is certain. After a
    // successful run the message is moved back, so every run starts from the same place.
    int runs = plex::test::AllocSweep([&] { return XipcMsgSetRecvConn(msg, second) == TRUE; },
                                      [&](bool refused) {
                                          if (refused) {
                                              EXPECT_EQ(RecvConn(), first);
                                              EXPECT_EQ(AckCount(first), 1);
                                              EXPECT_EQ(AckCount(second), 0);
                                          } else {
                                              ASSERT_TRUE(XipcMsgSetRecvConn(msg, first));
                                          }
                                      });
    EXPECT_GT(runs, 1);

    struct Row {
        const char *name;
        std::function<X_BOOL()> call;
        X_INT4 error;
    };
    // Static storage makes the whole structure zero and lets the lambdas name it without a
    // capture. The calls must recognise it as invalid from the magic word, before they rely on any
    // other field.
    static XmsgStruct bad{}; // magic word 0
    Xconn out = nullptr;
    const Row rows[] = {
        {"Set NULL message", [] { return XipcMsgSetRecvConn(nullptr, nullptr); },
         X_ERR_NULL_POINTER},
        {"Get NULL message", [&] { return XipcMsgGetRecvConn(nullptr, &out); }, X_ERR_NULL_POINTER},
        {"Get NULL out", [&] { return XipcMsgGetRecvConn(msg, nullptr); }, X_ERR_NULL_POINTER},
        {"Set invalid", [] { return XipcMsgSetRecvConn(&bad, nullptr); }, X_ERR_MSG_INVALID},
        {"Get invalid", [&] { return XipcMsgGetRecvConn(&bad, &out); }, X_ERR_MSG_INVALID},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so that an error left by the row before cannot pass for the
        // expected one.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(row.call());
        EXPECT_EQ(XutErrNumGet(), row.error);
    }
}

// Destroying the message through the facade takes the record out of its connection's
// list, a message held twice included.
TEST_F(RecvConnTest, DestroyRemovesTheRecord) {
    for (int holders : {1, 2}) {
        SCOPED_TRACE(holders);
        Xmsg m = XipcMsgCreate(AnyType());
        ASSERT_TRUE(XipcMsgSetRecvConn(m, first));
        // The extra holder raises the count from 1 to 2, so the message lasts until the second
        // destroy.
        if (holders == 2) {
            ASSERT_TRUE(XipcMsgIncrRefCount(m));
        }
        // One destroy for each holder. The list is looked at only after the last of them, when the
        // record must be gone.
        for (int i = 0; i < holders; i++)
            EXPECT_TRUE(XipcMsgDestroy(m));
        EXPECT_EQ(AckCount(first), 0);
    }
}

TEST(IpcMsgRefCount, LocksTheCountOnlyInThreadSafeMode) {
    EXPECT_FALSE(XipcMsgIncrRefCount(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    X_INT2 count = 0;
    EXPECT_FALSE(XipcMsgGetRefCount(nullptr, &count));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    // This message is made before the switch and counted up to 2, without a mutex as long as the
    // process is not in thread mode.
    Xmsg before = XipcMsgCreate(AnyType());
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(XipcMsgIncrRefCount(before));
    EXPECT_EQ(before->ref_mutex, nullptr);

    // The switch is refused once the process has created a connection, so this test needs a
    // process in which none has been made yet.
    ASSERT_TRUE(XipcInitThreads());
    Xmsg after = XipcMsgCreate(AnyType());
    ASSERT_NE(after, nullptr);
    ASSERT_TRUE(XipcMsgGetRefCount(after, &count));
    EXPECT_EQ(count, 1);
    EXPECT_NE(after->ref_mutex, nullptr);
    // A message older than the switch gets its mutex when it is next counted. The count carries on
    // from its old value: 1 at creation, 2 before the switch, 3 now.
    ASSERT_TRUE(XipcMsgIncrRefCount(before));
    EXPECT_NE(before->ref_mutex, nullptr);
    ASSERT_TRUE(XipcMsgGetRefCount(before, &count));
    EXPECT_EQ(count, 3);
    // Three holders, so three destroys are needed to let the message go.
    for (int i = 0; i < 3; i++)
        XipcMsgDestroy(before);
    XipcMsgDestroy(after);
}

// Supplies a message with a destination and two fields of different types, so that a packet has
// both header and field data to carry.
class PacketTest : public testing::Test {
  protected:
    void SetUp() override {
        msg = XipcMsgCreate(AnyType());
        ASSERT_NE(msg, nullptr);
        ASSERT_TRUE(XipcMsgSetDest(msg, "/a/b"));
        ASSERT_TRUE(XipcMsgAppendStr(msg, "payload"));
        ASSERT_TRUE(XipcMsgAppendInt4(msg, 42));
    }
    void TearDown() override { XipcMsgDestroy(msg); }
    Xmsg msg = nullptr;
};

TEST_F(PacketTest, SizeMatchesWhatIsWrittenAndReadsBack) {
    X_INT4 size = 0;
    ASSERT_TRUE(XipcMsgGetPacketSize(msg, &size));
    ASSERT_GT(size, 40);
    // The memory is 64 bytes longer than the packet and filled with 0xab, while the writer is told
    // only the packet's size. If the first byte after the packet still holds 0xab, the writer
    // stopped where it should.
    std::vector<X_UCHAR> memory(static_cast<size_t>(size) + 64, 0xab);
    ASSERT_TRUE(XipcMsgToPacket(msg, memory.data(), size));
    X_INT4 length = 0;
    // The packet opens with its own total length. It is copied out with memcpy because the memory
    // is a plain byte array.
    std::memcpy(&length, memory.data(), sizeof length);
    EXPECT_EQ(length, size);
    // Nothing written past the packet.
    EXPECT_EQ(memory[static_cast<size_t>(size)], 0xab);

    Xmsg back = nullptr;
    // The reader makes a new message, which the test has to destroy separately from the one in the
    // fixture.
    ASSERT_TRUE(XipcPacketToMsg(memory.data(), &back));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(plex::test::DumpMsg(back), plex::test::DumpMsg(msg));
    XipcMsgDestroy(back);
}

TEST_F(PacketTest, TooSmallMemoryFailsAndLeavesTheMessage) {
    X_INT4 size = 0;
    ASSERT_TRUE(XipcMsgGetPacketSize(msg, &size));
    // Taken before the failing call, so that the comparison afterwards shows the message itself
    // was not changed by the attempt.
    std::string before = plex::test::DumpMsg(msg);
    std::vector<X_UCHAR> memory(static_cast<size_t>(size));
    XutErrNumSet(X_ERR_NONE);
    // The memory really has room for the whole packet; only the size passed in is 8 bytes too
    // small. The refusal therefore rests on the stated size.
    EXPECT_FALSE(XipcMsgToPacket(msg, memory.data(), size - 8));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(plex::test::DumpMsg(msg), before);

    Xmsg out = nullptr;
    EXPECT_FALSE(XipcPacketToMsg(nullptr, &out));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XipcMsgGetPacketSize(msg, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

// A packet whose length word claims more than it carries is refused by the reader; the
// length word never makes the reader go past what it says.
TEST_F(PacketTest, CorruptLengthIsRefused) {
    X_INT4 size = 0;
    ASSERT_TRUE(XipcMsgGetPacketSize(msg, &size));
    std::vector<X_UCHAR> memory(static_cast<size_t>(size));
    ASSERT_TRUE(XipcMsgToPacket(msg, memory.data(), size));
    // A negative length, zero, a length far too short and one just 8 bytes below the real size.
    // Each is written over the one before, while the rest of the packet stays as it was, so the
    // length word alone causes the refusal.
    for (X_INT4 length : {-1, 0, 8, size - 8}) {
        SCOPED_TRACE(length);
        std::memcpy(memory.data(), &length, sizeof length);
        Xmsg out = nullptr;
        EXPECT_FALSE(XipcPacketToMsg(memory.data(), &out));
        EXPECT_EQ(out, nullptr);
    }
}

// The buffer calls with a connection and without one read back what they wrote.
TEST_F(PacketTest, BufferCallsRoundTrip) {
    Xconn conn = XipcConnCreate();
    ASSERT_NE(conn, nullptr);
    // The cast gives both list elements the type Xconn; a bare nullptr would have a type of its
    // own and the list would not compile.
    for (Xconn peer : {static_cast<Xconn>(nullptr), conn}) {
        SCOPED_TRACE(peer == nullptr ? "no connection" : "connection");
        XutBuf buffer = XutBufCreate(0);
        ASSERT_NE(buffer, nullptr);
        X_PTR packet = nullptr;
        X_INT4 length = 0;
        ASSERT_TRUE(XipcBufMsgInsertRecursive(buffer, msg, peer, &packet, &length));
        // The buffer was empty, so the inserted packet starts at the beginning of its data and its
        // length is the size of the whole buffer.
        EXPECT_EQ(packet, buffer->data);
        EXPECT_EQ(length, buffer->size);
        Xmsg back = nullptr;
        ASSERT_TRUE(XipcBufMsgNextInternal(buffer, &back, peer, 0));
        EXPECT_EQ(plex::test::DumpMsg(back), plex::test::DumpMsg(msg));
        XipcMsgDestroy(back);
        // The first reader has moved the position past the message. Going back to 0 lets the
        // second reader work on the same bytes.
        buffer->read_position = 0;
        back = nullptr;
        ASSERT_TRUE(XipcBufPacketToMsg(buffer, &back, 0, peer, 0));
        EXPECT_EQ(plex::test::DumpMsg(back), plex::test::DumpMsg(msg));
        XipcMsgDestroy(back);
        // The missing output pointer must be reported as such, even though the buffer has already
        // been read to its end.
        EXPECT_FALSE(XipcBufMsgNextInternal(buffer, nullptr, peer, 0));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
        XutBufDestroy(buffer);
    }
    XipcConnDestroy(conn);
}

} // namespace

// XconnPrint: the dump's lines and their order, for a bare connection and for one with
// queued and unsent messages, guaranteed-delivery records, callbacks and header strings.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/msg/hdrstr.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>

#include <sstream>
#include <string>
#include <vector>

#include "messages/msg.h"
#include "tests/support/output.h"
#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::ConnOnScript;

// Clears the shared text first, since the collecting print function adds to a buffer that outlives
// one dump. The lines come back without their newline, and a final newline adds no empty entry.
// EXPECT is used because gtest's fatal ASSERT needs a void function.
std::vector<std::string> Dump(Xconn conn) {
    plex::test::PrintedText().clear();
    EXPECT_TRUE(XconnPrint(conn, plex::test::CollectPrint));
    std::vector<std::string> lines;
    std::istringstream in(plex::test::PrintedText());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares whole lines, where Find compares only beginnings: "num_queued = 1" is not satisfied by
// "num_queued = 10" here, but would be there.
bool Has(const std::vector<std::string> &lines, const std::string &line) {
    for (const std::string &l : lines)
        if (l == line)
            return true;
    return false;
}

// The position of the first line that begins with prefix, or -1.
long Find(const std::vector<std::string> &lines, const std::string &prefix) {
    // rfind with position 0 can match at the start of the line only, so this is a starts-with test
    // that does not scan the rest.
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].rfind(prefix, 0) == 0)
            return static_cast<long>(i);
    return -1;
}

// Looks the type up before creating it, so repeated calls from several tests in one process share
// one type, whichever test runs first.
XmsgMt PrintType() {
    XmsgMt mt = XmsgMtLookup("conn_print_type");
    return mt != nullptr ? mt : XmsgMtCreate("conn_print_type", 7201, "int4");
}

// The tests only count registered callbacks, so the body has nothing to do.
void Ignore(X_PTR, X_PTR, X_PTR) {}

TEST(ConnPrint, BareConnection) {
    Xconn conn = XconnCreate();
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(XconnSetName(conn, "bare"));
    // Plants a known error number, so that the check after the dump can tell an untouched error
    // from one that printing set or cleared.
    XutErrNumSet(X_ERR_NOT_FOUND);
    std::vector<std::string> lines = Dump(conn);
    // The dump leaves the caller's error alone.
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // Fatal, because the next lines index entries 0 to 5.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Printing connection named <bare>.");
    EXPECT_EQ(lines[1], "logical_name = none:none:none.");
    EXPECT_EQ(lines[2], "socket_fd = -1.");
    // Only the beginning is compared, which leaves the buffer's capacity open.
    EXPECT_EQ(lines[3].rfind("read_buf: current = 0, size = 0, max = ", 0), 0u);
    EXPECT_EQ(lines[4], "write_buf size = 0");
    EXPECT_EQ(lines[5], "num_queued = 0");
    // The comparison is case-sensitive: the title line starts with a capital "Printing" and does
    // not count, so this rules out message dumps alone.
    EXPECT_EQ(Find(lines, "printing"), -1);
    EXPECT_EQ(Find(lines, "protocol version"), -1);
    // Each entry is a prefix handed to Find. The two process callback types are expected although
    // the test registers none: a new connection already has them.
    const char *expected[] = {
        "int format = -1",
        "real format = -1",
        "block mode = none",
        "gmd dir name = (X_NULL)",
        "auto gmd mode = true",
        "no error callbacks",
        "no accept callbacks",
        "no encode callbacks",
        "no decode callbacks",
        "no global read callbacks",
        "no read callbacks",
        "no global write callbacks",
        "no write callbacks",
        "no global process callbacks",
        "num msg types with process callbacks = 2",
        "  msg type <keep_alive_call> has 1 callbacks.",
        "  msg type <gmd_failure> has 1 callbacks.",
        "no default process callbacks",
        "no global queue callbacks",
        "no queue callbacks",
        "no write buffer change callbacks",
        "no global encrypt callbacks",
        "no encrypt callbacks",
        "no global decrypt callbacks",
        "no decrypt callbacks",
    };
    long last = -1;
    for (const char *line : expected) {
        SCOPED_TRACE(line);
        long at = Find(lines, line);
        EXPECT_NE(at, -1);
        // In the given order, except the two per-type lines, which follow the table's own.
        if (std::string(line).rfind("  msg type", 0) != 0) {
            EXPECT_GT(at, last);
            last = at;
        }
    }
    EXPECT_EQ(Find(lines, "outgoing"), -1);
    EXPECT_EQ(Find(lines, "incoming"), -1);
    EXPECT_TRUE(XconnDestroy(conn));

    EXPECT_FALSE(XconnPrint(nullptr, plex::test::CollectPrint));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The first connection is already destroyed, so a fresh one is needed to test the missing
    // print function by itself.
    Xconn other = XconnCreate();
    EXPECT_FALSE(XconnPrint(other, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XconnDestroy(other);
}

TEST(ConnPrint, MessagesCallbacksAndTables) {
    ConnOnScript on;
    ASSERT_NE(on.conn, nullptr);
    // Keeps the sends below from being flushed by size. Flushed messages would no longer be in the
    // write buffers, and the dump could not list them as outgoing.
    XconnSetAutoFlushSize(on.conn, -1);
    // Two unsent messages in the write buffers, numbered from 0 ...
    for (X_INT4 i = 0; i < 2; i++) {
        Xmsg msg = XmsgCreate(PrintType());
        ASSERT_TRUE(XmsgAppendInt4(msg, 500 + i));
        ASSERT_TRUE(XconnMsgSend(on.conn, msg));
        XmsgDestroy(msg);
    }
    // ... and one queued message, numbered from 1.
    Xmsg queued = XmsgCreate(PrintType());
    ASSERT_TRUE(XmsgAppendInt4(queued, 900));
    // The test does not destroy this message after inserting it, unlike the sent ones, which it
    // destroys after each send.
    ASSERT_TRUE(XconnMsgInsert(on.conn, queued, 0));
    // A read callback for all types and one for a type; a default process callback.
    ASSERT_NE(XconnReadCbCreate(on.conn, nullptr, Ignore, nullptr), nullptr);
    // Two registrations for the same type, differing in their argument: the dump should count one
    // type with two callbacks, not two types.
    ASSERT_NE(XconnReadCbCreate(on.conn, PrintType(), Ignore, nullptr), nullptr);
    ASSERT_NE(XconnReadCbCreate(on.conn, PrintType(), Ignore, &on), nullptr);
    ASSERT_NE(XconnDefaultCbCreate(on.conn, Ignore, nullptr), nullptr);
    ASSERT_NE(XconnErrorCbCreate(on.conn, Ignore, nullptr), nullptr);
    // One header string numbered for the peer.
    X_INT4 num = 0;
    ASSERT_TRUE(XmsgNameToNum(&num, "/print/subject", &on.conn->hdr_tables));

    std::vector<std::string> lines = Dump(on.conn);
    // The full stop belongs to the prefix: without it "#1" would also match "#10".
    long queued_at = Find(lines, "printing message #1.");
    long out0 = Find(lines, "printing outgoing message #0.");
    long out1 = Find(lines, "printing outgoing message #1.");
    EXPECT_NE(queued_at, -1);
    EXPECT_GT(out0, queued_at);
    EXPECT_GT(out1, out0);
    EXPECT_EQ(Find(lines, "printing outgoing message #2."), -1);
    EXPECT_EQ(Find(lines, "printing message #2."), -1);
    EXPECT_TRUE(Has(lines, "num_queued = 1"));
    EXPECT_NE(Find(lines, "logical_name = "), -1);
    EXPECT_EQ(Find(lines, "logical_name = none:none:none"), -1);
    EXPECT_TRUE(Has(lines, "num error callbacks = 1"));
    EXPECT_TRUE(Has(lines, "num global read callbacks = 1"));
    EXPECT_TRUE(Has(lines, "num msg types with read callbacks = 1"));
    EXPECT_TRUE(Has(lines, "  msg type <conn_print_type> has 2 callbacks."));
    EXPECT_TRUE(Has(lines, "num default process callbacks = 1"));
    // A new name travels with its text, as the negative of its number.
    std::string number = std::to_string(-num);
    // With num = -1, number is "1", and the same "1" is expected as the subject count and in both
    // table entries.
    EXPECT_TRUE(Has(lines, "outgoing subject count = " + number));
    long names = Find(lines, "outgoing name to num table");
    ASSERT_NE(names, -1);
    EXPECT_EQ(lines[static_cast<size_t>(names) + 1], "  name </print/subject>, num " + number);
    long nums = Find(lines, "outgoing num to name table");
    // names is already known to be at least 0, so this also proves that the second heading was
    // found before its position is used as an index.
    ASSERT_GT(nums, names);
    EXPECT_EQ(lines[static_cast<size_t>(nums) + 1], "  num " + number + ", name </print/subject>");
    EXPECT_EQ(Find(lines, "incoming num to name table"), -1);
    // Printing the unsent messages leaves them queued for the link.
    EXPECT_GT(on.conn->write_size.load(), 0);
}

TEST(ConnPrint, UnackedMessagesAndAnUnknownTypeNumber) {
    ConnOnScript on(false);
    Xmsg msg = XmsgCreate(PrintType());
    ASSERT_TRUE(XmsgSetSender(msg, "/sender"));
    ASSERT_TRUE(XmsgSetSeqNum(msg, 12));
    // A received guaranteed message not acknowledged yet.
    auto *rec = static_cast<XconnAck *>(calloc(1, sizeof(XconnAck)));
    rec->conn = on.conn;
    rec->msg = msg;
    rec->seq_num = 12;
    // Inserting to the right of the leftmost link's neighbour on the ring's left side puts the
    // record at the tail. On an empty list that neighbour is the list head itself.
    XutDqRightInsert(&rec->links, on.conn->ack_list->left);
    // A by-type table entry for a number no message type has.
    XmsgMt gone = XmsgMtCreate("conn_print_gone", 7202, "int4");
    ASSERT_NE(XconnWriteCbCreate(on.conn, gone, Ignore, nullptr), nullptr);
    // The connection's table still holds 7202 after the type is gone, so the dump has no name to
    // print and must fall back to the number.
    ASSERT_TRUE(XmsgMtDestroy(gone));

    std::vector<std::string> lines = Dump(on.conn);
    long head = Find(lines, "messages that have been read in but not acked.");
    ASSERT_NE(head, -1);
    // The message was given "/sender" but the record was given no sender, so the null shows that
    // the line is printed from the record.
    EXPECT_EQ(lines[static_cast<size_t>(head) + 1], "sender = <(X_NULL)>, seq num = 12");
    EXPECT_TRUE(Has(lines, "num msg types with write callbacks = 1"));
    EXPECT_TRUE(Has(lines, "  msg type 7202 has 1 callbacks."));

    // The record must leave the list before it is freed, or the connection's tear-down would walk
    // into freed memory.
    XutDqDetach(on.conn->ack_list, &rec->links);
    free(rec);
    XmsgDestroy(msg);
}

} // namespace

// The process callbacks every connection registers: the keep-alive answer and the report
// of a failed guaranteed delivery.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/output.h"
#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::ConnOnScript;
using plex::test::OutputCapture;
using plex::test::PeerTables;
using plex::test::SplitPackets;

// Feeds a keep-alive call (type -19) straight to the process dispatch and checks what reaches the
// scripted device: exactly one whole packet, which reads back as type -18.
TEST(ConnBuiltin, KeepAliveCallIsAnsweredAndFlushed) {
    ConnOnScript on;
    Xmsg call = XmsgCreate(XmsgMtLookupByNum(-19));
    XconnProcDefCbCall(on.conn, call);
    XmsgDestroy(call);
    bool whole = false;
    std::vector<std::string> packets = SplitPackets(on.device->sent, &whole);
    ASSERT_TRUE(whole);
    ASSERT_EQ(packets.size(), 1u);
    // The connection's packets are decoded with separate header-string tables, as a receiver would
    // do it, and not with the sender's own state.
    PeerTables peer;
    Xmsg answer = peer.Read(packets[0]);
    ASSERT_NE(answer, nullptr);
    X_INT4 type = 0;
    XmsgGetTypeNum(answer, &type);
    EXPECT_EQ(type, -18);
    XmsgDestroy(answer);
    // Starting at -1 keeps a call that writes nothing from passing as an empty queue. Zero queued
    // bytes together with the packet in sent show that the answer was flushed and not just
    // buffered.
    X_INT4 queued = -1;
    XconnGetWriteSize(on.conn, &queued);
    EXPECT_EQ(queued, 0);
}

// A connection with one spooled guaranteed message (number 1) and the gmd_failure
// message that reports it.
struct Spooled {
    ConnOnScript on;
    Xmsg undelivered = nullptr;
    // The send in delivery mode 1 is what raises the pending count to 1. The name and the 7.5
    // timeout are set because the sender-timeout report is expected to print both.
    Spooled() {
        XconnSetName(on.conn, "conn_under_test");
        XconnSetAutoFlushSize(on.conn, -1);
        undelivered = plex::test::StrMsg(10);
        XmsgSetDeliveryMode(undelivered, 1);
        XmsgSetDeliveryTimeout(undelivered, 7.5);
        XconnMsgSend(on.conn, undelivered);
    }
    // This body runs before the members are destroyed, so the message handle is given up while the
    // connection still exists.
    ~Spooled() { XmsgDestroy(undelivered); }
    // Builds the form the built-in callback accepts: the undelivered message, a process name, the
    // error number and a real8, in that order. The caller must destroy the result.
    Xmsg Failure(X_INT4 err) const {
        Xmsg failure = XmsgCreate(XmsgMtLookupByNum(-13));
        XmsgAppendMsg(failure, undelivered);
        XmsgAppendStr(failure, "far_process");
        XmsgAppendInt4(failure, err);
        XmsgAppendReal8(failure, 1.0e9);
        return failure;
    }
    X_INT4 Pending() const {
        X_INT4 n = -1;
        XconnGetGmdNumPending(on.conn, &n);
        return n;
    }
};

// Runs the built-in callback once for each error number. Every row must print its own parts and
// take the spooled message away, so the pending count goes from 1 to 0.
TEST(ConnBuiltin, GmdFailureIsReportedAndItsMessageDeleted) {
    struct Row {
        X_INT4 err;
        std::vector<std::string> lines; // parts of what the catalog prints
    };
    // The named errors expect their own symbol in the text, while the last row expects a general
    // wording that quotes the number 4711 itself.
    const std::vector<Row> rows = {
        {X_ERR_GMD_SENDER_TIMEOUT,
         {"X_ERR_GMD_SENDER_TIMEOUT", "conn_under_test", "sent at", "7.5"}},
        {X_ERR_GMD_RECEIVER_TIMEOUT, {"X_ERR_GMD_RECEIVER_TIMEOUT", "far_process"}},
        {X_ERR_GMD_RECEIVER_EXIT, {"X_ERR_GMD_RECEIVER_EXIT", "far_process", "ended"}},
        {X_ERR_GMD_NO_RECEIVERS, {"X_ERR_GMD_NO_RECEIVERS", "No process receives"}},
        {4711, {"with 4711 on", "process far_process failed"}},
    };
    for (const Row &row : rows) {
        // Handling a failure deletes the spooled message, so each row needs a fresh connection
        // with one still pending.
        Spooled s;
        ASSERT_EQ(s.Pending(), 1);
        Xmsg failure = s.Failure(row.err);
        OutputCapture out;
        XconnProcDefCbCall(s.on.conn, failure);
        std::string text = out.text();
        // The undelivered message is printed after the report.
        EXPECT_NE(text.find("conn_test_str"), std::string::npos) << text;
        for (const std::string &part : row.lines)
            EXPECT_NE(text.find(part), std::string::npos) << row.err << ": " << part << "\n"
                                                          << text;
        EXPECT_EQ(s.Pending(), 0) << row.err;
        XmsgDestroy(failure);
    }
}

// A failure message whose fields don't match must not cost the spooled message: the callback
// reports the bad form, names the type and leaves the pending count at 1.
TEST(ConnBuiltin, GmdFailureOfAnotherShapeIsReportedAndKept) {
    std::vector<std::function<void(Xmsg)>> shapes = {
        [](Xmsg) {},                                     // no fields
        [](Xmsg m) { XmsgAppendStr(m, "only a text"); }, // wrong first field
        [](Xmsg m) {                                     // five fields
            // The first four fields have the same types and order as those Spooled::Failure
            // builds, so the extra fifth field alone makes this shape wrong.
            Xmsg inner = plex::test::StrMsg(3);
            XmsgAppendMsg(m, inner);
            XmsgAppendStr(m, "p");
            XmsgAppendInt4(m, 518);
            XmsgAppendReal8(m, 1.0);
            XmsgAppendInt4(m, 1);
            XmsgDestroy(inner);
        },
    };
    for (size_t i = 0; i < shapes.size(); i++) {
        Spooled s;
        Xmsg failure = XmsgCreate(XmsgMtLookupByNum(-13));
        shapes[i](failure);
        OutputCapture out;
        XconnProcDefCbCall(s.on.conn, failure);
        EXPECT_NE(out.text().find("not of the expected form"), std::string::npos) << i;
        EXPECT_NE(out.text().find("gmd_failure"), std::string::npos) << out.text();
        EXPECT_EQ(s.Pending(), 1) << i;
        XmsgDestroy(failure);
    }
}

// The flag works inverted: 1 removes the built-in callback and 0 puts it back. Repeating either
// setting still succeeds.
TEST(ConnBuiltin, GmdFailureProcCanBeRemovedAndPutBack) {
    Spooled s;
    XmsgMt mt = XmsgMtLookupByNum(-13);
    ASSERT_NE(XconnProcessCbLookup(s.on.conn, mt, XconnCbConnProcessGmdFailure, nullptr), nullptr);
    ASSERT_TRUE(XconnSetGmdFailureProc(s.on.conn, 1));
    EXPECT_EQ(XconnProcessCbLookup(s.on.conn, mt, XconnCbConnProcessGmdFailure, nullptr), nullptr);
    EXPECT_TRUE(XconnSetGmdFailureProc(s.on.conn, 1)); // already gone
    // One failure message is dispatched twice. Without the callback the pending count stays 1;
    // after it is put back, the same message brings the count to 0.
    Xmsg failure = s.Failure(X_ERR_GMD_SENDER_TIMEOUT);
    XconnProcDefCbCall(s.on.conn, failure);
    EXPECT_EQ(s.Pending(), 1); // nobody handled it
    ASSERT_TRUE(XconnSetGmdFailureProc(s.on.conn, 0));
    ASSERT_TRUE(XconnSetGmdFailureProc(s.on.conn, 0)); // already there
    XconnProcDefCbCall(s.on.conn, failure);
    EXPECT_EQ(s.Pending(), 0);
    XmsgDestroy(failure);
}

} // namespace

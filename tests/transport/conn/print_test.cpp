// The connection dump: its lines for a new connection without a link, the numbering of
// queued and unsent messages, and the callback counts by kind and type.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/output.h"
#include "tests/transport/conn/conn_fixture.h"

namespace {

using plex::test::CollectPrint;
using plex::test::PrintedText;
using plex::test::StrType;

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool Has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> Dump(Xconn conn) {
    PrintedText().clear();
    EXPECT_TRUE(XconnPrint(conn, CollectPrint));
    return Lines(PrintedText());
}

void Nothing(X_PTR, X_PTR, X_PTR) {}

TEST(ConnPrint, NewConnectionWithoutLink) {
    Xconn conn = XconnCreate();
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(XconnSetName(conn, "dumped"));
    XutErrNumSet(X_ERR_NOT_FOUND);
    std::vector<std::string> lines = Dump(conn);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND); // the caller's error is kept
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Printing connection named <dumped>.");
    EXPECT_EQ(lines[1], "logical_name = none:none:none.");
    EXPECT_EQ(lines[2], "socket_fd = -1.");
    EXPECT_EQ(lines[4], "write_buf size = 0");
    EXPECT_EQ(lines[5], "num_queued = 0");
    for (const char *line : {"int format = -1",
                             "real format = -1",
                             "block mode = none",
                             "gmd dir name = (X_NULL)",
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
                             "no decrypt callbacks"})
        EXPECT_TRUE(Has(lines, line)) << line << "\n" << PrintedText();
    for (const std::string &line : lines)
        EXPECT_EQ(line.rfind("protocol version", 0), std::string::npos) << line;
    EXPECT_FALSE(XconnPrint(nullptr, CollectPrint));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XconnPrint(conn, nullptr));
    XconnDestroy(conn);
}

// Queued messages count from 1, unsent ones (rebuilt from the write buffers) from 0; the
// callback lines follow what is registered.
TEST(ConnPrint, MessagesAndCallbacks) {
    Xconn conn = XconnCreate();
    ASSERT_NE(conn, nullptr);
    for (const char *text : {"queued one", "queued two"}) {
        Xmsg msg = XmsgCreate(StrType());
        XmsgAppendStr(msg, text);
        ASSERT_TRUE(XconnMsgInsert(conn, msg, -1)); // the connection owns it now
    }
    Xmsg out = XmsgCreate(StrType());
    XmsgAppendStr(out, "unsent");
    ASSERT_TRUE(XconnMsgSend(conn, out));
    XmsgDestroy(out);
    ASSERT_NE(XconnDefaultCbCreate(conn, Nothing, nullptr), nullptr);
    ASSERT_NE(XconnReadCbCreate(conn, nullptr, Nothing, nullptr), nullptr);
    ASSERT_NE(XconnReadCbCreate(conn, StrType(), Nothing, nullptr), nullptr);
    ASSERT_NE(XconnErrorCbCreate(conn, Nothing, nullptr), nullptr);
    std::vector<std::string> lines = Dump(conn);
    for (const char *line :
         {"num_queued = 2", "printing message #1.", "printing message #2.",
          "printing outgoing message #0.", "num error callbacks = 1",
          "num default process callbacks = 1", "num global read callbacks = 1",
          "num msg types with read callbacks = 1", "  msg type <conn_test_str> has 1 callbacks."})
        EXPECT_TRUE(Has(lines, line)) << line << "\n" << PrintedText();
    EXPECT_FALSE(Has(lines, "printing message #0."));
    EXPECT_FALSE(Has(lines, "printing outgoing message #1."));
    std::string text = PrintedText();
    EXPECT_NE(text.find("queued two"), std::string::npos);
    EXPECT_NE(text.find("unsent"), std::string::npos);
    XconnDestroy(conn);
}

} // namespace

// The traffic logs of a server connection: following their options on a warm object,
// named against unnamed objects, and credentials never written in the clear.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/file.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/option.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/srv/srvconn_internal.h"
#include "tests/support/tempdir.h"

namespace {

using plex::test::TempDir;

XmsgMt TextType() {
    static XmsgMt mt = [] {
        XmsgMt made = XmsgMtLookup("srv_log_test");
        return made != nullptr ? made : XmsgMtCreate("srv_log_test", 4712, "str");
    }();
    return mt;
}

// The texts of the messages a log file holds, in order.
std::vector<std::string> Logged(const std::string &path) {
    std::vector<std::string> texts;
    if (FILE *fp = XutLookupFile(path.c_str()))
        fflush(fp);
    XmsgFile file = XmsgFileCreate(path.c_str(), 0);
    if (file == nullptr)
        return texts;
    Xmsg msg = nullptr;
    while (XmsgFileRead(file, &msg) && msg != nullptr) {
        X_STR text = nullptr;
        XmsgSetCurrent(msg, 1);
        texts.push_back(XmsgNextStr(msg, &text) && text != nullptr ? text : "<other>");
        XmsgDestroy(msg);
        msg = nullptr;
    }
    XmsgFileDestroy(file);
    return texts;
}

// Sends a text message on the object's warm connection, which only buffers it.
void SendWarm(XipcSrvConn srv, const char *text) {
    Xconn warm = XipcSrvConnGetWarmConn(srv);
    ASSERT_NE(warm, nullptr);
    ASSERT_TRUE(XconnSetAutoFlushSize(warm, -1));
    Xmsg msg = XmsgCreate(TextType());
    XmsgAppendStr(msg, text);
    EXPECT_TRUE(XconnMsgSend(warm, msg));
    XmsgDestroy(msg);
}

XutOption LogOption(const char *table, const char *name) {
    return table != nullptr ? XutOptionNamedLookup(table, name) : XutOptionLookup(name);
}

// The logs of a warm object are started on its connection while it stands in the full
// slot. Changing or unsetting the option afterwards stops them on that connection and
// frees the name only then; the old writer never keeps a freed name.
TEST(SrvConnLog, AWarmObjectFollowsItsLogOption) {
    TempDir tmp;
    std::string first = tmp.file("first.log"), second = tmp.file("second.log");
    XutOption option = LogOption(nullptr, "log_out_msgs");
    ASSERT_TRUE(XutOptionSetStr(option, first.c_str()));
    XipcSrvConn srv = XipcSrvConnCreate("/log/me", nullptr, nullptr, nullptr);
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    Xconn warm = XipcSrvConnGetWarmConn(srv);
    SendWarm(srv, "one");
    EXPECT_EQ(srv->logs[6].logging_conn, warm);

    // Moved while warm: the warm connection stops logging, and nothing is in the full slot
    // to start on.
    ASSERT_TRUE(XutOptionSetStr(option, second.c_str()));
    EXPECT_EQ(srv->logs[6].logging_conn, nullptr);
    SendWarm(srv, "two");
    ASSERT_TRUE(XutOptionSetUnknown(option));
    SendWarm(srv, "three");
    EXPECT_EQ(Logged(first), std::vector<std::string>{"one"});
    EXPECT_TRUE(Logged(second).empty());

    // Set again, it reaches the next opening.
    ASSERT_TRUE(XutOptionSetStr(option, second.c_str()));
    ASSERT_TRUE(XipcSrvConnCloseNone(srv, 0));
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    SendWarm(srv, "four");
    EXPECT_EQ(Logged(second), std::vector<std::string>{"four"});
    // Closing stops the log; the record let go of the connection.
    ASSERT_TRUE(XipcSrvConnCloseNone(srv, 0));
    EXPECT_EQ(srv->logs[6].logging_conn, nullptr);
    EXPECT_EQ(srv->logs[6].file_name, nullptr);
    EXPECT_TRUE(XipcSrvConnDestroy(srv));
    XutOptionSetUnknown(option);
}

TEST(SrvConnLog, ANamedObjectLogsByItsNamedOptions) {
    TempDir tmp;
    std::string global = tmp.file("global.log"), named = tmp.file("named.log");
    XipcSrvConn plain = XipcSrvConnCreate("/log/plain", nullptr, nullptr, nullptr);
    XipcSrvConn beta = XipcSrvConnCreateNamed("beta");
    ASSERT_NE(beta, nullptr);
    ASSERT_TRUE(XutOptionSetStr(LogOption(nullptr, "log_out_msgs"), global.c_str()));
    ASSERT_TRUE(XutOptionSetStr(LogOption("beta", "log_out_msgs"), named.c_str()));
    ASSERT_TRUE(XipcSrvConnOpen(plain, X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(XipcSrvConnOpen(beta, X_IPC_SRV_STATUS_WARM));
    SendWarm(plain, "from plain");
    SendWarm(beta, "from beta");
    EXPECT_EQ(Logged(global), std::vector<std::string>{"from plain"});
    EXPECT_EQ(Logged(named), std::vector<std::string>{"from beta"});
    XipcSrvConnDestroy(beta);
    XipcSrvConnDestroy(plain);
    XutOptionSetUnknown(LogOption(nullptr, "log_out_msgs"));
}

// The credentials an object holds, as they go out in "client_open_call", reach a log file
// as zero bytes of their length.
TEST(SrvConnLog, CredentialsAreLoggedAsZeros) {
    TempDir tmp;
    std::string path = tmp.file("creds.log");
    ASSERT_TRUE(XutOptionSetStr(LogOption(nullptr, "log_out_msgs"), path.c_str()));
    XipcSrvConn srv = XipcSrvConnCreate("/log/creds", nullptr, nullptr, nullptr);
    ASSERT_TRUE(XipcSrvConnSetUsernamePassword(srv, "operator", "hunter2"));
    ASSERT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
    Xconn warm = XipcSrvConnGetWarmConn(srv);
    ASSERT_TRUE(XconnSetAutoFlushSize(warm, -1));
    XsmCredentials cred = srv->credentials;
    Xmsg open = XmsgCreate(XmsgMtLookupByNum(-85));
    ASSERT_NE(open, nullptr);
    XmsgAppendInt4(open, static_cast<X_INT4>(cred->type));
    XmsgAppendBinary(open, cred->data, cred->length);
    XmsgAppendStr(open, "/log/creds");
    XmsgAppendStr(open, "project");
    XmsgAppendInt4(open, 1);
    XmsgAppendInt2(open, 0);
    ASSERT_TRUE(XconnMsgSend(warm, open));
    XmsgDestroy(open);
    fflush(XutLookupFile(path.c_str()));

    XmsgFile file = XmsgFileCreate(path.c_str(), 0);
    ASSERT_NE(file, nullptr);
    Xmsg held = nullptr;
    ASSERT_TRUE(XmsgFileRead(file, &held));
    ASSERT_NE(held, nullptr);
    XmsgSetCurrent(held, 1);
    X_PTR data = nullptr;
    X_INT4 size = 0;
    ASSERT_TRUE(XmsgNextBinary(held, &data, &size));
    EXPECT_EQ(size, 84);
    EXPECT_EQ(std::string(static_cast<char *>(data), static_cast<size_t>(size)),
              std::string(84, '\0'));
    XmsgDestroy(held);
    XmsgFileDestroy(file);
    EXPECT_EQ(plex::test::ReadFile(path).find("operator"), std::string::npos);
    XipcSrvConnDestroy(srv);
    XutOptionSetUnknown(LogOption(nullptr, "log_out_msgs"));
}

} // namespace

namespace {

// One thread changes a log option while another opens and closes the object: the change's
// handler waits for the object's lock while the opener registers and removes log records,
// and neither may wait for the other for ever.
TEST(SrvConnLog, OptionChangesWhileOpeningAndClosing) {
    ASSERT_TRUE(XipcInitThreads());
    TempDir tmp;
    std::string path = tmp.file("busy.log");
    XutOption option = LogOption(nullptr, "log_out_msgs");
    XipcSrvConn srv = XipcSrvConnCreate("/log/busy", nullptr, nullptr, nullptr);
    constexpr int kRounds = 200;
    std::atomic<int> opened{0};
    std::thread changer([&] {
        for (int i = 0; i < kRounds; i++) {
            // Each change waits for an opening after the one before it.
            while (opened.load() <= i / 2 && opened.load() < kRounds)
                std::this_thread::yield();
            if (i % 2 == 0)
                XutOptionSetStr(option, path.c_str());
            else
                XutOptionSetUnknown(option);
        }
    });
    for (int i = 0; i < kRounds; i++) {
        EXPECT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_WARM));
        opened++;
        EXPECT_TRUE(XipcSrvConnCloseNone(srv, 0));
    }
    changer.join();
    for (const ipcSrvConnLogInfo &record : srv->logs) {
        EXPECT_EQ(record.logging_conn, nullptr);
        EXPECT_EQ(record.file_name, nullptr);
    }
    XipcSrvConnDestroy(srv);
    XutOptionSetUnknown(option);
}

} // namespace

// Guaranteed-delivery requests of a server connection object against the stand-in
// server: what reaches the server, what it answers, and the calls refused before sending.
#include <gtest/gtest.h>

#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ipc/srvgmd.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/reridira.h"

namespace {

using plex::test::Reridira;

constexpr const char *kUsid = "/gmd/client";

// An object opened full on the server, with the prefix.
struct Opened {
    Reridira server;
    XipcSrvConn srv = nullptr;
    explicit Opened(const char *prefix = "/pfx", std::vector<std::string> args = {})
        : server(std::move(args), false) {
        if (!server.started())
            return;
        srv = XipcSrvConnCreate(kUsid, nullptr, server.link_name().c_str(), prefix);
        if (srv != nullptr && !XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) {
            XipcSrvConnDestroy(srv);
            srv = nullptr;
        }
    }
    ~Opened() {
        if (srv != nullptr)
            XipcSrvConnDestroy(srv);
    }
    // The received lines of the server for messages of the type.
    std::vector<std::string> ReceivedOfType(X_INT4 type) {
        std::vector<std::string> lines, of_type;
        server.Command(std::string("received ") + kUsid, &lines);
        for (const std::string &line : lines)
            if (Reridira::Item(line, "type") == std::to_string(type))
                of_type.push_back(line);
        return of_type;
    }
    // The next message of the type the object receives, NULL after ten seconds.
    Xmsg Answer(X_INT4 type) {
        return XipcSrvConnMsgSearchType(srv, 10.0, XmsgMtLookupByNum(type));
    }
};

Xmsg Numbered(X_UINT4 seq_num) {
    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-11));
    XmsgSetSeqNum(msg, seq_num);
    return msg;
}

// Both init calls send one "gmd_init_call" to the server with the subject made absolute,
// even with sending turned off, and the server names that subject in its answer.
TEST(SrvConnGmdCalls, InitCallsSendTheSameRequest) {
    using Call = X_BOOL (*)(XipcSrvConn, X_CONST_STR);
    struct Row {
        const char *name;
        Call call;
        const char *subject;
        const char *absolute;
    };
    const Row rows[] = {
        {"gmd", XipcSrvConnSubjectGmdInit, "orders", "/pfx/orders"},
        {"lb", XipcSrvConnSubjectLbInit, "orders", "/pfx/orders"},
        {"absolute", XipcSrvConnSubjectGmdInit, "/abs/x", "/abs/x"},
    };
    Opened o;
    ASSERT_NE(o.srv, nullptr);
    ASSERT_TRUE(XutOptionSetBool(XutOptionLookup("server_msg_send"), FALSE));
    size_t sent = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.call(o.srv, row.subject));
        ASSERT_TRUE(XipcSrvConnFlush(o.srv));
        Xmsg answer = o.Answer(-77);
        ASSERT_NE(answer, nullptr);
        X_STR subject = nullptr;
        ASSERT_TRUE(XmsgNextStr(answer, &subject));
        EXPECT_STREQ(subject, row.absolute);
        XconnMsgDestroy(answer);
        std::vector<std::string> lines = o.ReceivedOfType(-78);
        ASSERT_EQ(lines.size(), ++sent);
        EXPECT_EQ(Reridira::Item(lines.back(), "dest"), "/pfx/_server");
        EXPECT_NE(lines.back().find(std::string("str:") + row.absolute), std::string::npos)
            << lines.back();
    }
}

// A status request carries the sequence number and is answered with it.
TEST(SrvConnGmdCalls, StatusCallIsAnswered) {
    Opened o;
    ASSERT_NE(o.srv, nullptr);
    Xmsg msg = Numbered(41);
    ASSERT_TRUE(XipcSrvConnGmdMsgStatus(o.srv, msg));
    ASSERT_TRUE(XipcSrvConnGmdMsgServerDelete(o.srv, msg));
    XmsgDestroy(msg);
    ASSERT_TRUE(XipcSrvConnFlush(o.srv));
    Xmsg answer = o.Answer(-15);
    ASSERT_NE(answer, nullptr);
    X_INT4 seq_num = 0;
    ASSERT_TRUE(XmsgNextInt4(answer, &seq_num));
    EXPECT_EQ(seq_num, 41);
    X_STR *names = nullptr;
    X_INT4 count = -1;
    ASSERT_TRUE(XmsgNextStrArray(answer, &names, &count));
    XconnMsgDestroy(answer);
    ASSERT_TRUE(o.server.Wait(std::string("msg ") + kUsid + " -14"));
    std::vector<std::string> deletes = o.ReceivedOfType(-14);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_NE(deletes[0].find("int4:41"), std::string::npos) << deletes[0];
}

// Calls refused before anything is sent: the error, and the server saw no request.
TEST(SrvConnGmdCalls, RefusedCallsSendNothing) {
    Opened o;
    ASSERT_NE(o.srv, nullptr);
    Xmsg unnumbered = Numbered(0);
    Xmsg numbered = Numbered(3);
    Xmsg destroyed = Numbered(3);
    XmsgDestroy(destroyed);
    struct Row {
        const char *name;
        std::function<X_BOOL()> call;
        X_INT4 error;
    };
    const Row rows[] = {
        {"status unnumbered", [&] { return XipcSrvConnGmdMsgStatus(o.srv, unnumbered); },
         X_ERR_VALUE_INVALID},
        {"delete unnumbered", [&] { return XipcSrvConnGmdMsgServerDelete(o.srv, unnumbered); },
         X_ERR_VALUE_INVALID},
        {"status null", [&] { return XipcSrvConnGmdMsgStatus(o.srv, nullptr); },
         X_ERR_NULL_POINTER},
        {"status no object", [&] { return XipcSrvConnGmdMsgStatus(nullptr, numbered); },
         X_ERR_NULL_POINTER},
        {"init invalid", [&] { return XipcSrvConnSubjectGmdInit(o.srv, "//"); },
         X_ERR_VALUE_INVALID},
        {"lb null", [&] { return XipcSrvConnSubjectLbInit(o.srv, nullptr); }, X_ERR_NULL_POINTER},
        {"resend unnumbered", [&] { return XipcSrvConnGmdMsgResend(o.srv, unnumbered); },
         X_ERR_VALUE_INVALID},
        {"delete local unnumbered", [&] { return XipcSrvConnGmdMsgDelete(o.srv, unnumbered); },
         X_ERR_VALUE_INVALID},
        {"resend destroyed", [&] { return XipcSrvConnGmdMsgResend(o.srv, destroyed); },
         X_ERR_MSG_INVALID},
        {"file create no object", [] { return XipcSrvConnGmdFileCreate(nullptr); },
         X_ERR_NULL_POINTER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(row.call());
        EXPECT_EQ(XutErrNumGet(), row.error);
    }
    XmsgDestroy(unnumbered);
    XmsgDestroy(numbered);
    ASSERT_TRUE(XipcSrvConnFlush(o.srv));
    for (X_INT4 type : {-14, -16, -78})
        EXPECT_TRUE(o.ReceivedOfType(type).empty()) << type;
}

// Without a connection and none to open, the requests and the connection calls fail with
// 502.
TEST(SrvConnGmdCalls, NoServerGives502) {
    XipcSrvConn srv = XipcSrvConnCreate(kUsid, nullptr, "tcp:127.0.0.1:1", nullptr);
    ASSERT_NE(srv, nullptr);
    Xmsg msg = Numbered(9);
    const std::function<X_BOOL()> calls[] = {
        [&] { return XipcSrvConnSubjectGmdInit(srv, "/a"); },
        [&] { return XipcSrvConnGmdMsgStatus(srv, msg); },
        [&] { return XipcSrvConnGmdFileCreate(srv); },
        [&] { return XipcSrvConnGmdResend(srv); },
        [&] { return XipcSrvConnGmdMsgResend(srv, msg); },
        [&] { return XipcSrvConnGmdMsgDelete(srv, msg); },
    };
    for (const auto &call : calls) {
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(call());
        EXPECT_EQ(XutErrNumGet(), X_ERR_SERVER_NOT_CONNECTED);
    }
    XmsgDestroy(msg);
    XipcSrvConnDestroy(srv);
}

// The connection calls reach the object's connection: the open made its spool already, so
// a second one is refused there, and a resend of everything spooled succeeds.
TEST(SrvConnGmdCalls, ConnectionCallsReachTheConnection) {
    Opened o;
    ASSERT_NE(o.srv, nullptr);
    EXPECT_FALSE(XipcSrvConnGmdFileCreate(o.srv));
    EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS);
    EXPECT_TRUE(XipcSrvConnGmdResend(o.srv)) << XutErrNumGet();
}

} // namespace

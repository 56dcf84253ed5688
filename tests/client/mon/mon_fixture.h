// Monitoring tests: server connections against the stand-in server, and the fields of a
// monitoring message as texts.
#pragma once

#include <gtest/gtest.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <string>
#include <vector>

#include "tests/support/reridira.h"

namespace plex::test {

// Every field of a message as "type:value" (str, int2, int4, real4, real8, boolean as
// bool, str_array comma separated, binary as its length, msg as its type number).
inline std::vector<std::string> MonFields(Xmsg msg) {
    std::vector<std::string> out;
    X_INT4 count = 0;
    XmsgGetNumFields(msg, &count);
    for (X_INT4 i = 0; i < count; i++) {
        XmsgSetCurrent(msg, i);
        X_INT4 type = 0;
        XmsgGetCurrentFieldType(msg, &type);
        std::string text;
        switch (type) {
        case X_MSG_FT_STR: {
            X_STR s = nullptr;
            XmsgNextStr(msg, &s);
            text = std::string("str:") + (s != nullptr ? s : "");
            break;
        }
        case X_MSG_FT_INT2: {
            X_INT2 v = 0;
            XmsgNextInt2(msg, &v);
            text = "int2:" + std::to_string(v);
            break;
        }
        case X_MSG_FT_INT4: {
            X_INT4 v = 0;
            XmsgNextInt4(msg, &v);
            text = "int4:" + std::to_string(v);
            break;
        }
        case X_MSG_FT_BOOLEAN: {
            X_INT4 v = 0;
            XmsgNextBool(msg, &v);
            text = "bool:" + std::to_string(v);
            break;
        }
        case X_MSG_FT_REAL4:
            XmsgNextUnknown(msg);
            text = "real4";
            break;
        case X_MSG_FT_REAL8:
            XmsgNextUnknown(msg);
            text = "real8";
            break;
        case X_MSG_FT_STR_ARRAY: {
            X_STR *a = nullptr;
            X_INT4 n = 0;
            XmsgNextStrArray(msg, &a, &n);
            text = "str_array:";
            for (X_INT4 j = 0; j < n; j++)
                text += (j > 0 ? "," : "") + std::string(a[j]);
            break;
        }
        case X_MSG_FT_BINARY: {
            X_PTR data = nullptr;
            X_INT4 n = 0;
            XmsgNextBinary(msg, &data, &n);
            text = "bin:" + std::to_string(n);
            break;
        }
        case X_MSG_FT_MSG: {
            Xmsg inner = nullptr;
            XmsgNextMsg(msg, &inner);
            X_INT4 num = 0;
            XmsgGetTypeNum(inner, &num);
            text = "msg:" + std::to_string(num);
            break;
        }
        default:
            XmsgNextUnknown(msg);
            text = "type" + std::to_string(type);
        }
        out.push_back(text);
    }
    XmsgSetCurrent(msg, 0);
    return out;
}

// A stand-in server with a watching and a watched client, both full.
class MonStandIn : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.started());
        watcher_ = Open("/t/watcher");
        watched_ = Open("/t/watched");
        ASSERT_NE(watcher_, nullptr);
        ASSERT_NE(watched_, nullptr);
        ASSERT_TRUE(server_.Wait("handshaken /t/watched"));
    }
    void TearDown() override {
        for (XipcSrvConn srv : {watcher_, watched_})
            if (srv != nullptr)
                XipcSrvConnDestroy(srv);
    }
    XipcSrvConn Open(const char *unique) {
        XipcSrvConn srv = XipcSrvConnCreate(unique, "proj", server_.link_name().c_str(), nullptr);
        EXPECT_NE(srv, nullptr);
        if (srv == nullptr)
            return nullptr;
        EXPECT_TRUE(XipcSrvConnOpen(srv, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
        return srv;
    }
    // The next message of the type srv receives (waiting for it), or NULL.
    static Xmsg Await(XipcSrvConn srv, X_INT4 type, X_REAL8 timeout = 20.0) {
        XipcSrvConnFlush(srv);
        return XipcSrvConnMsgSearchType(srv, timeout, XmsgMtLookupByNum(type));
    }
    // The watched client takes the forwarded request of the type and processes it.
    bool Serve(X_INT4 type) {
        Xmsg m = Await(watched_, type);
        if (m == nullptr)
            return false;
        bool ok = XipcSrvConnMsgProcess(watched_, m) != FALSE;
        XconnMsgDestroy(m);
        XipcSrvConnFlush(watched_);
        return ok;
    }
    // The request the watcher sends, served by the watched client, and the answer of the
    // result type: its fields.
    std::vector<std::string> Answer(X_INT4 call_type, X_INT4 result_type) {
        if (!Serve(call_type))
            return {"no call"};
        Xmsg r = Await(watcher_, result_type);
        if (r == nullptr)
            return {"no answer"};
        std::vector<std::string> fields = MonFields(r);
        XconnMsgDestroy(r);
        return fields;
    }
    // Sends a poll call about the watched client with the extra str fields.
    bool Poll(X_INT4 call_type, std::vector<std::string> extra = {}) {
        Xmsg m = XmsgCreate(XmsgMtLookupByNum(call_type));
        bool ok = m != nullptr && XmsgSetDest(m, "_server") && XmsgAppendStr(m, "/t/watched");
        for (const std::string &e : extra)
            ok = ok && XmsgAppendStr(m, e.c_str());
        ok = ok && XipcSrvConnMsgSend(watcher_, m, 0) && XipcSrvConnFlush(watcher_);
        XmsgDestroy(m);
        return ok;
    }

    Reridira server_;
    XipcSrvConn watcher_ = nullptr;
    XipcSrvConn watched_ = nullptr;
};

} // namespace plex::test

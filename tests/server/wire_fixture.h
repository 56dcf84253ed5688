// Clients of the connection layer against a reridira process: each connects with a
// unique subject of its own through the init exchange, sends requests made by hand and
// reads what the server routes to it.
#pragma once

#include <gtest/gtest.h>
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>

#include <memory>
#include <string>
#include <vector>

#include "server/core/server.h"
#include "tests/support/reridira.h"
#include "transport/conn/conn.h"

namespace plex::server::test {

struct ConnectRecord {
    bool done = false;
    Xconn conn = nullptr;
    X_INT4 outcome = 0;
    X_INT4 err = 0;
};

inline void OnConnected(X_PTR object, X_PTR call_data, X_PTR argument) {
    auto *data = static_cast<XconnConnectCbData *>(call_data);
    auto *rec = static_cast<ConnectRecord *>(argument);
    rec->done = true;
    rec->conn = static_cast<Xconn>(object);
    rec->outcome = data->outcome;
    rec->err = data->err_num;
}

class WireClient {
  public:
    WireClient(const std::string &link_name, const std::string &usid) : usid_(usid) {
        Xedm edm = XedmCreate("wire_client");
        if (edm == nullptr)
            return;
        XutCb cb = nullptr;
        XconnConnect(link_name.c_str(), edm, usid.c_str(), OnConnected, &rec_, &cb);
        for (int i = 0; i < 1000 && !rec_.done; i++)
            XedmDispatch(edm, 10.0);
        XedmDestroy(edm);
        if (cb != nullptr)
            XutCbDestroy(cb);
        if (rec_.conn == nullptr)
            return;
        if (rec_.outcome == 0) {
            XconnDestroy(rec_.conn);
            return;
        }
        conn_ = rec_.conn;
        // Requests and messages are made by hand: nothing numbered or spooled here.
        conn_->auto_gmd = 0;
        conn_->auto_sod = 0;
        XconnSetBlockMode(conn_, 1);
    }
    // A connection made elsewhere (XconnCreateClientTcp: the process's unique subject).
    explicit WireClient(Xconn conn) : conn_(conn) {
        if (conn_ == nullptr)
            return;
        X_CONST_STR text = nullptr;
        if (XconnGetUniqueSubject(conn_, &text) && text != nullptr)
            usid_ = text;
        conn_->auto_gmd = 0;
        conn_->auto_sod = 0;
    }
    ~WireClient() {
        if (conn_ != nullptr)
            XconnDestroy(conn_);
    }
    WireClient(const WireClient &) = delete;
    WireClient &operator=(const WireClient &) = delete;

    Xconn conn() const { return conn_; }
    bool ok() const { return conn_ != nullptr; }
    const std::string &usid() const { return usid_; }

    // Sends and flushes; false when either failed.
    bool Send(Xmsg msg) { return XconnMsgSend(conn_, msg) && XconnFlush(conn_); }
    // The next message within seconds, NULL when none came (the caller destroys it with
    // XconnMsgDestroy).
    Xmsg Next(double seconds = 10.0) { return XconnMsgNext(conn_, seconds); }
    // A remote call: the reply, or NULL.
    Xmsg Call(Xmsg request, double seconds = 10.0) {
        return XconnMsgNextRpc(conn_, request, seconds);
    }
    // Through "connect_call" with the subjects (lb flag 1); true when accepted.
    bool Handshake(const std::vector<std::string> &subjects = {}) {
        Xmsg call = XmsgCreate(XmsgMtLookupByNum(-75));
        XmsgSetDest(call, "_server");
        XmsgAppendStr(call, "project");
        XmsgAppendStr(call, "ident");
        XmsgAppendInt2(call, 1);
        std::vector<X_CONST_STR> names = {usid_.c_str()};
        for (auto &s : subjects)
            names.push_back(s.c_str());
        std::vector<X_INT4> lb(names.size(), 1);
        XmsgAppendStrArray(call, names.data(), static_cast<X_INT4>(names.size()));
        XmsgAppendInt4Array(call, lb.data(), static_cast<X_INT4>(lb.size()));
        Xmsg reply = Call(call);
        XmsgDestroy(call);
        if (reply == nullptr)
            return false;
        X_INT4 status = 0;
        XmsgSetCurrent(reply, 0);
        bool ok = XmsgNextInt4(reply, &status) && status != 0;
        XconnMsgDestroy(reply);
        return ok;
    }
    // Publishes one "control" message with the text.
    bool Publish(const std::string &dest, const std::string &text) {
        Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-30));
        XmsgSetDest(msg, dest.c_str());
        XmsgAppendStr(msg, text.c_str());
        bool ok = Send(msg);
        XmsgDestroy(msg);
        return ok;
    }
    // The text of the next "control" message, "" when none came in time.
    std::string NextText(double seconds = 10.0) {
        Xmsg msg = Next(seconds);
        if (msg == nullptr)
            return "";
        std::string out;
        X_STR text = nullptr;
        XmsgSetCurrent(msg, 0);
        if (XmsgNextStr(msg, &text) && text != nullptr)
            out = text;
        XconnMsgDestroy(msg);
        return out;
    }

  private:
    std::string usid_;
    ConnectRecord rec_;
    Xconn conn_ = nullptr;
};

} // namespace plex::server::test

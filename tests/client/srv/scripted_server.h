// A message server scripted by the test, on a loopback port of its own: it accepts one
// client, records each request it reads and answers the handshake and batch subscribes as
// the script says, until the client goes.
#pragma once

#include <gtest/gtest.h>
#include <plexcore/conn/conn.h>
#include <plexcore/conn/link.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/transport/link/link_fixture.h"

namespace plex::test {

// One request as the server read it: its type and its fields as "type:value" texts.
struct Request {
    X_INT4 type = 0;
    std::vector<std::string> fields;
};

struct Script {
    X_INT4 status = 1; // of the connect result
    std::string info = "welcome";
    std::string prefix;      // of the connect and client open results
    X_INT4 connect_code = 0; // of "client_connect_result"
    X_INT4 open_code = 0;    // of "client_open_result"
    bool batch_reply = true; // answer batch subscribes at all
    X_INT4 batch_result = 0; // for every subject not in batch_results
    std::map<std::string, X_INT4> batch_results;
    int batch_short = 0; // results left off the reply
    // Run on the server's side of the link once the connect result is sent.
    std::function<void(Xconn)> after_connect;
    // Run just before a batch subscribe is answered: what it sends reaches the client ahead
    // of the reply, and so is queued while the client looks for the reply.
    std::function<void(Xconn)> before_batch_reply;
};

inline std::string Fields(Xmsg msg, std::vector<std::string> *out) {
    X_INT4 count = 0;
    XmsgGetNumFields(msg, &count);
    XmsgSetCurrent(msg, 0);
    for (X_INT4 i = 0; i < count; i++) {
        X_INT4 type = 0;
        XmsgSetCurrent(msg, i);
        XmsgGetCurrentFieldType(msg, &type);
        std::string text;
        if (type == X_MSG_FT_STR) {
            X_STR s = nullptr;
            XmsgNextStr(msg, &s);
            text = std::string("str:") + (s != nullptr ? s : "");
        } else if (type == X_MSG_FT_INT2) {
            X_INT2 v = 0;
            XmsgNextInt2(msg, &v);
            text = "int2:" + std::to_string(v);
        } else if (type == X_MSG_FT_INT4) {
            X_INT4 v = 0;
            XmsgNextInt4(msg, &v);
            text = "int4:" + std::to_string(v);
        } else if (type == X_MSG_FT_STR_ARRAY) {
            X_STR *a = nullptr;
            X_INT4 n = 0;
            XmsgNextStrArray(msg, &a, &n);
            text = "strs:";
            for (X_INT4 j = 0; j < n; j++)
                text += (j > 0 ? "," : "") + std::string(a[j]);
        } else if (type == X_MSG_FT_INT4_ARRAY) {
            X_INT4 *a = nullptr;
            X_INT4 n = 0;
            XmsgNextInt4Array(msg, &a, &n);
            text = "int4s:";
            for (X_INT4 j = 0; j < n; j++)
                text += (j > 0 ? "," : "") + std::to_string(a[j]);
        } else if (type == X_MSG_FT_BINARY) {
            X_PTR data = nullptr;
            X_INT4 n = 0;
            XmsgNextBinary(msg, &data, &n);
            text = "bin:" + std::to_string(n);
        } else {
            text = "type" + std::to_string(type);
        }
        out->push_back(text);
    }
    return "";
}

class ScriptedServer {
  public:
    // version: the protocol version the server announces (0: the library's own).
    explicit ScriptedServer(X_INT4 version = 0) {
        // The server runs in a thread of its own: error numbers and locks must be per
        // thread, so the switch is thrown before the first connection exists.
        EXPECT_TRUE(XipcInitThreads());
        XipcLink link = XipcLinkCreateServer("tcp:127.0.0.1:0");
        if (link == nullptr)
            return;
        port_ = std::stoi(ServerPort(link));
        listener_ = XconnCreate();
        XconnSetLink(listener_, link);
        XconnSetName(listener_, "scripted");
        XconnSetGmdBaseName(listener_, "scripted");
        if (version != 0) {
            XutProperties props = XutPropertiesCreate();
            XutPropertiesSet(props, "conn.protocol_version", std::to_string(version).c_str());
            XconnIoctl(listener_, 1, props);
            XutPropertiesDestroy(props);
        }
    }
    ~ScriptedServer() {
        if (thread_.joinable())
            thread_.join();
        if (listener_ != nullptr)
            XconnDestroy(listener_);
    }
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    std::string link() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

    void Start(Script script) {
        thread_ = std::thread([this, script] { Serve(script); });
    }
    // Stops waiting for a client that never comes; true when one came.
    bool Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return accepted_;
    }
    // Waits until the client went, then gives what it asked.
    std::vector<Request> Requests() {
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    std::vector<X_INT4> Types() {
        std::vector<X_INT4> types;
        for (const Request &r : Requests())
            types.push_back(r.type);
        return types;
    }

  private:
    static void Reply(Xconn peer, X_INT4 type, const std::function<void(Xmsg)> &fill) {
        Xmsg reply = XmsgCreate(XmsgMtLookupByNum(type));
        fill(reply);
        XconnMsgSend(peer, reply);
        XconnFlush(peer);
        XmsgDestroy(reply);
    }

    void Serve(const Script &script) {
        int fd = -1;
        XconnGetSocket(listener_, &fd);
        pollfd p{fd, POLLIN, 0};
        int ready = 0;
        for (int slices = 0; slices < 400 && !stop_ && ready != 1; slices++)
            ready = poll(&p, 1, 50);
        if (ready != 1)
            return;
        Xconn peer = XconnAccept(listener_);
        if (peer == nullptr)
            return;
        accepted_ = true;
        for (;;) {
            Xmsg msg = XconnMsgNext(peer, 20.0);
            if (msg == nullptr)
                break;
            Request request;
            XmsgGetTypeNum(msg, &request.type);
            Fields(msg, &request.fields);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                requests_.push_back(request);
            }
            Answer(peer, msg, request, script);
            XconnMsgDestroy(msg);
        }
        XconnDestroy(peer);
    }

    void Answer(Xconn peer, Xmsg msg, const Request &request, const Script &script) {
        switch (request.type) {
        case -2:
        case -75:
        case -81:
            Reply(peer,
                  request.type == -2    ? -1
                  : request.type == -75 ? -74
                                        : -80,
                  [&](Xmsg r) {
                      XmsgAppendInt4(r, script.status);
                      XmsgAppendStr(r, script.info.c_str());
                      XmsgAppendStr(r, script.prefix.c_str());
                  });
            if (script.after_connect)
                script.after_connect(peer);
            break;
        case -83:
            Reply(peer, -82, [&](Xmsg r) {
                XmsgAppendStr(r, "scripted");
                XmsgAppendInt4(r, script.connect_code);
            });
            break;
        case -85:
            Reply(peer, -84, [&](Xmsg r) {
                XmsgAppendInt4(r, script.open_code);
                XmsgAppendStr(r, script.prefix.c_str());
            });
            break;
        case -11601: {
            if (!script.batch_reply)
                break;
            X_STR *names = nullptr;
            X_INT4 *lbs = nullptr;
            X_INT4 n = 0, flag = 0;
            XmsgSetCurrent(msg, 0);
            XmsgNextStrArray(msg, &names, &n);
            XmsgNextInt4Array(msg, &lbs, &n);
            XmsgNextInt4(msg, &flag);
            std::vector<X_INT4> results(static_cast<std::size_t>(n) + 1, script.batch_result);
            for (X_INT4 i = 0; i < n; i++) {
                auto found = script.batch_results.find(names[i]);
                if (found != script.batch_results.end())
                    results[static_cast<std::size_t>(i)] = found->second;
            }
            if (script.before_batch_reply)
                script.before_batch_reply(peer);
            Reply(peer, -11600, [&](Xmsg r) {
                XmsgAppendStrArray(r, names, n);
                XmsgAppendInt4Array(r, lbs, n);
                XmsgAppendInt4(r, flag);
                XmsgAppendInt4Array(r, results.data(), n - script.batch_short);
            });
            break;
        }
        default:
            break;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> accepted_{false};
    Xconn listener_ = nullptr;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

} // namespace plex::test

// In-process clients of the server core: a peer that keeps the packets the core queued
// and reads them back as messages, a scheduler run by hand, and message builders.
#pragma once

#include <gtest/gtest.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/read.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/core/server.h"

namespace plex::server::test {

// Close only sets a flag, so packets queued before it can still be read and a test can check both.
class FakePeer : public Peer {
  public:
    // Serves both as the answer to the server and as the version Next decodes with. Changing it
    // while packets are queued would decode them under a different version from the one they were
    // queued under.
    X_INT4 version = 78;
    bool closed = false;
    bool refuse = false;
    X_INT8 unsent = 0; // what the link is said to hold back
    std::deque<std::vector<X_UCHAR>> packets;

    X_INT4 Version() const override { return version; }
    bool Queue(const X_UCHAR *packet, X_INT4 length) override {
        if (refuse)
            return false;
        // The bytes are copied, so the caller's packet need not outlive the call.
        packets.emplace_back(packet, packet + length);
        return true;
    }
    X_INT8 Unsent() const override { return unsent; }
    void Close() override { closed = true; }

    // The next queued message, read back from its packet (NULL when none); the caller
    // destroys it.
    Xmsg Next() {
        if (packets.empty())
            return nullptr;
        // The bytes are moved out before pop_front destroys their slot; buf only points at them.
        std::vector<X_UCHAR> bytes = std::move(packets.front());
        packets.pop_front();
        XutBufRec buf{};
        buf.data = bytes.data();
        buf.size = static_cast<X_INT4>(bytes.size());
        buf.allocated_size = buf.size;
        buf.is_static = 1;
        return XmsgBufMsgDeserializeEx(&buf, 0, nullptr, version, 0);
    }
};

// No time passes here: the delay is stored for tests to check, and RunAll runs the tasks in the
// order they were added, whatever their delays.
class ManualScheduler : public Scheduler {
  public:
    std::vector<std::pair<double, std::function<void()>>> tasks;
    void After(double seconds, std::function<void()> task) override {
        tasks.emplace_back(seconds, std::move(task));
    }
    void RunAll() {
        // The list is taken away before anything runs, so a task that calls After adds to a fresh
        // list for the next RunAll instead of growing the vector being looped over.
        auto due = std::move(tasks);
        tasks.clear();
        for (auto &t : due)
            t.second();
    }
};

struct MsgDeleter {
    void operator()(Xmsg msg) const {
        if (msg != nullptr)
            XmsgDestroy(msg);
    }
};
using Msg = std::unique_ptr<std::remove_pointer_t<Xmsg>, MsgDeleter>;

// The caller owns the result. A null dest leaves the destination as the new message has it.
inline Msg Make(X_INT4 type, const char *dest = nullptr) {
    Msg msg(XmsgCreate(XmsgMtLookupByNum(type)));
    EXPECT_NE(msg, nullptr) << type;
    if (dest != nullptr)
        XmsgSetDest(msg.get(), dest);
    return msg;
}

inline X_INT4 TypeOf(Xmsg msg) {
    X_INT4 type = 0;
    XmsgGetTypeNum(msg, &type);
    return type;
}

// Reads the field at the message's cursor, so calls must follow the field order, and a test sets
// the cursor first where it needs a known start. A null string comes back as an empty one.
inline std::string StrField(Xmsg msg) {
    X_STR v = nullptr;
    EXPECT_TRUE(XmsgNextStr(msg, &v));
    return v == nullptr ? "" : v;
}
inline X_INT4 Int4Field(Xmsg msg) {
    // A failed read leaves this value, which no test expects, so it cannot pass for a real field.
    X_INT4 v = -12345;
    EXPECT_TRUE(XmsgNextInt4(msg, &v));
    return v;
}
inline std::vector<X_INT4> Int4ArrayField(Xmsg msg) {
    X_INT4 *v = nullptr;
    X_INT4 n = 0;
    EXPECT_TRUE(XmsgNextInt4Array(msg, &v, &n));
    // The result is a copy that does not depend on the message's lifetime. A failed read leaves n
    // at 0 and gives an empty vector.
    std::vector<X_INT4> out(static_cast<size_t>(n));
    if (n > 0)
        std::memcpy(out.data(), v, sizeof(X_INT4) * static_cast<size_t>(n));
    return out;
}

// A server with clients attached and brought through a "connect_call" with their
// subjects.
class CoreTest : public ::testing::Test {
  protected:
    // Declared before the server, which is given its address, so it is destroyed after the server.
    ManualScheduler scheduler;
    std::unique_ptr<Server> server;
    // The server is handed raw pointers to these objects. Holding each through a unique_ptr keeps
    // its address fixed when the vector grows.
    std::vector<std::unique_ptr<FakePeer>> peers;

    void SetUp() override { server = std::make_unique<Server>(Settings{}, &scheduler); }

    // Ids are taken to count from 1 in the order of attaching, so id 3 is peers[2]. This holds
    // only while every client is attached through the fixture.
    FakePeer &Peer(X_INT4 id) { return *peers[static_cast<size_t>(id - 1)]; }

    X_INT4 Attach(const std::string &usid) {
        peers.push_back(std::make_unique<FakePeer>());
        ConnInit init;
        init.unique_subject = usid;
        init.node = "node";
        init.user = "user";
        init.pid = 42;
        init.arch = "arch";
        return server->Attach(peers.back().get(), init);
    }

    // A client through "connect_call" with subjects and lb flags; the reply is taken.
    X_INT4 Connect(const std::string &usid, std::vector<std::string> subjects = {},
                   std::vector<X_INT4> lb = {}) {
        X_INT4 id = Attach(usid);
        // Without flags each subject gets 1. The two arrays must be equally long, since a shorter
        // flag array gets the client closed.
        if (lb.empty())
            lb.assign(subjects.size(), 1);
        Msg call = Make(-75);
        XmsgAppendStr(call.get(), "project");
        XmsgAppendStr(call.get(), "ident");
        XmsgAppendInt2(call.get(), 1);
        // These pointers refer to the strings in subjects, which lives until the function returns.
        std::vector<X_CONST_STR> names;
        for (auto &s : subjects)
            names.push_back(s.c_str());
        XmsgAppendStrArray(call.get(), Elements(names), static_cast<X_INT4>(names.size()));
        XmsgAppendInt4Array(call.get(), Elements(lb), static_cast<X_INT4>(lb.size()));
        server->Receive(id, call.get());
        // Taking the reply here leaves the queue empty, so the first packet a test reads later is
        // one it caused itself.
        Msg reply(Peer(id).Next());
        EXPECT_NE(reply, nullptr);
        if (reply != nullptr) {
            EXPECT_EQ(TypeOf(reply.get()), -74);
        }
        return id;
    }

    void Publish(X_INT4 from, const char *dest, const char *text = "hello", X_INT4 lb_mode = 0) {
        Msg msg = Make(-30, dest);
        XmsgAppendStr(msg.get(), text);
        XmsgSetLbMode(msg.get(), lb_mode);
        server->Receive(from, msg.get());
    }

    // The texts of the "control" messages each client got, in order.
    std::vector<std::string> Texts(X_INT4 id) {
        std::vector<std::string> out;
        // Reading empties the queue, so a second call returns only what came since. Messages of
        // other types are taken and dropped.
        while (Xmsg msg = Peer(id).Next()) {
            Msg held(msg);
            if (TypeOf(msg) == -30) {
                // The cursor goes back to the first field, so the text is read wherever the cursor
                // stood.
                XmsgSetCurrent(msg, 0);
                out.push_back(StrField(msg));
            }
        }
        return out;
    }
};

} // namespace plex::server::test

// Polls, extension fields and the default-connection monitor calls: each poll call as it
// reaches the stand-in server (type, scope, fields), client polls answered by the polled
// client through the server, and the extension fields in those answers.
#include <gtest/gtest.h>

#include <plexcore/xipc.h>
#include <plexcore/xut.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/mon/mon_fixture.h"
#include "tests/support/reridira.h"

namespace {

using plex::test::MonFields;
using plex::test::Reridira;

void SetScope(const char *scope) {
    ASSERT_TRUE(XutOptionSetStr(XutOptionLookup("monitor_scope"), scope));
}

// The calls of the type the server received from the client, as "scope | fields".
std::vector<std::string> Received(Reridira &server, const std::string &client, int type) {
    std::vector<std::string> lines, out;
    std::string answer = server.Command("received " + client, &lines);
    EXPECT_EQ(answer.substr(0, 2), "ok") << answer;
    for (const std::string &line : lines) {
        if (std::stoi(Reridira::Item(line, "type")) != type)
            continue;
        std::string::size_type bar = line.find('|');
        out.push_back(Reridira::Item(line, "scope") + " |" +
                      (bar == std::string::npos ? std::string() : line.substr(bar + 1)));
    }
    return out;
}

// A full connection "/t/me" whose server hands out the default subject prefix "/pre".
class StandInPolls : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.started());
        ASSERT_EQ(server_.Command("prefix /pre").rfind("ok", 0), 0u);
        SetScope("/a/*");
        srv_ = XipcSrvConnCreate("/t/me", "proj", server_.link_name().c_str(), nullptr);
        ASSERT_NE(srv_, nullptr);
        ASSERT_TRUE(XipcSrvConnOpen(srv_, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
        ASSERT_TRUE(server_.Wait("handshaken /t/me"));
    }
    void TearDown() override { XipcSrvConnDestroy(srv_); }
    // Flushes and waits until the server holds a message of the type from the client.
    bool Arrived(int type) {
        XipcSrvConnFlush(srv_);
        return server_.Wait("msg /t/me " + std::to_string(type));
    }
    Reridira server_;
    XipcSrvConn srv_ = nullptr;
};

// Every poll goes to the server as its call type, with the scope and its names: relative
// client, subject and server names prefixed, "@" and option or message-type names not.
TEST_F(StandInPolls, EachCallCarriesTheScopeAndItsNames) {
    using Call = std::function<X_BOOL(XipcSrvConn)>;
    struct Case {
        const char *what;
        Call call;
        int type;
        const char *fields; // the server's listing of the fields
    } cases[] = {
        {"project names", XipcSrvMonProjectNamesPoll, -431, ""},
        {"client names", XipcSrvMonClientNamesPoll, -433, ""},
        {"client names num", XipcSrvMonClientNamesNumPoll, -473, ""},
        {"server names", XipcSrvMonServerNamesPoll, -435, ""},
        {"subject names", XipcSrvMonSubjectNamesPoll, -437, ""},
        {"server conn", XipcSrvMonServerConnPoll, -467, ""},
        {"subject subscribe",
         [](XipcSrvConn s) { return XipcSrvMonSubjectSubscribePoll(s, "x.y"); }, -439,
         " str:/pre/x.y"},
        {"client subscribe", [](XipcSrvConn s) { return XipcSrvMonClientSubscribePoll(s, "c1"); },
         -441, " str:/pre/c1"},
        {"client subscribe num",
         [](XipcSrvConn s) { return XipcSrvMonClientSubscribeNumPoll(s, "/abs/c"); }, -475,
         " str:/abs/c"},
        {"client general", [](XipcSrvConn s) { return XipcSrvMonClientGeneralPoll(s, "@"); }, -443,
         " str:@"},
        {"client info", [](XipcSrvConn s) { return XipcSrvMonClientInfoPoll(s, "c1"); }, -481,
         " str:/pre/c1"},
        {"client time", [](XipcSrvConn s) { return XipcSrvMonClientTimePoll(s, "c1"); }, -445,
         " str:/pre/c1"},
        {"client cpu", [](XipcSrvConn s) { return XipcSrvMonClientCpuPoll(s, "c1"); }, -477,
         " str:/pre/c1"},
        {"client buffer", [](XipcSrvConn s) { return XipcSrvMonClientBufferPoll(s, "c1"); }, -447,
         " str:/pre/c1"},
        {"client option", [](XipcSrvConn s) { return XipcSrvMonClientOptionPoll(s, "c1", "@"); },
         -449, " str:/pre/c1 str:@"},
        {"client msg type",
         [](XipcSrvConn s) { return XipcSrvMonClientMsgTypePoll(s, "@", "my_type"); }, -451,
         " str:@ str:my_type"},
        {"client cb", [](XipcSrvConn s) { return XipcSrvMonClientCbPoll(s, "c1"); }, -453,
         " str:/pre/c1"},
        {"client msg traffic",
         [](XipcSrvConn s) { return XipcSrvMonClientMsgTrafficPoll(s, "c1"); }, -455,
         " str:/pre/c1"},
        {"client subject",
         [](XipcSrvConn s) { return XipcSrvMonClientSubjectPoll(s, "c1", "s.t"); }, -457,
         " str:/pre/c1 str:/pre/s.t"},
        {"client ext", [](XipcSrvConn s) { return XipcSrvMonClientExtPoll(s, "c1"); }, -489,
         " str:/pre/c1"},
        {"server general", [](XipcSrvConn s) { return XipcSrvMonServerGeneralPoll(s, "srv1"); },
         -459, " str:/pre/srv1"},
        {"server time", [](XipcSrvConn s) { return XipcSrvMonServerTimePoll(s, "@"); }, -461,
         " str:@"},
        {"server cpu", [](XipcSrvConn s) { return XipcSrvMonServerCpuPoll(s, "srv1"); }, -479,
         " str:/pre/srv1"},
        {"server buffer", [](XipcSrvConn s) { return XipcSrvMonServerBufferPoll(s, "srv1", "c1"); },
         -463, " str:/pre/srv1 str:/pre/c1"},
        {"server option",
         [](XipcSrvConn s) { return XipcSrvMonServerOptionPoll(s, "srv1", "server_names"); }, -465,
         " str:/pre/srv1 str:server_names"},
        {"server route", [](XipcSrvConn s) { return XipcSrvMonServerRoutePoll(s, "srv1", "srv2"); },
         -469, " str:/pre/srv1 str:/pre/srv2"},
        {"server msg traffic",
         [](XipcSrvConn s) { return XipcSrvMonServerMsgTrafficPoll(s, "@", "c1"); }, -471,
         " str:@ str:/pre/c1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.call(srv_)) << XutErrNumGet();
        ASSERT_TRUE(Arrived(c.type));
        EXPECT_EQ(Received(server_, "/t/me", c.type),
                  std::vector<std::string>{std::string("/a/* |") + c.fields});
    }
}

// A poll takes the scope of the moment it is made.
TEST_F(StandInPolls, APollCarriesTheScopeOfItsMoment) {
    ASSERT_TRUE(XipcSrvMonClientNamesPoll(srv_));
    SetScope("/b/*");
    ASSERT_TRUE(XipcSrvMonClientNamesPoll(srv_));
    XipcSrvConnFlush(srv_);
    ASSERT_TRUE(XipcSrvConnKeepAlive(srv_));
    EXPECT_EQ(Received(server_, "/t/me", -433), (std::vector<std::string>{"/a/* |", "/b/* |"}));
}

// NULL arguments and invalid subject names fail before anything is sent.
TEST_F(StandInPolls, BadArgumentsSendNothing) {
    struct Case {
        const char *what;
        std::function<X_BOOL()> call;
        X_INT4 error;
    } cases[] = {
        {"NULL connection", [] { return XipcSrvMonProjectNamesPoll(nullptr); }, X_ERR_NULL_POINTER},
        {"NULL client", [this] { return XipcSrvMonClientGeneralPoll(srv_, nullptr); },
         X_ERR_NULL_POINTER},
        {"NULL option", [this] { return XipcSrvMonClientOptionPoll(srv_, "c1", nullptr); },
         X_ERR_NULL_POINTER},
        {"NULL second server", [this] { return XipcSrvMonServerRoutePoll(srv_, "a", nullptr); },
         X_ERR_NULL_POINTER},
        {"empty subject", [this] { return XipcSrvMonSubjectSubscribePoll(srv_, ""); },
         X_ERR_VALUE_INVALID},
        {"bad subject", [this] { return XipcSrvMonSubjectSubscribePoll(srv_, "//"); },
         X_ERR_VALUE_INVALID},
        {"bad client subject", [this] { return XipcSrvMonClientSubjectPoll(srv_, "c1", "/ /"); },
         X_ERR_VALUE_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XutErrNumSet(X_ERR_NONE);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(XutErrNumGet(), c.error);
    }
    XipcSrvConnFlush(srv_);
    ASSERT_TRUE(XipcSrvConnKeepAlive(srv_));
    for (int type : {-431, -443, -449, -469, -439, -457})
        EXPECT_TRUE(Received(server_, "/t/me", type).empty()) << type;
}

// ---- Client polls answered by the polled client through the server.

class PolledClient : public plex::test::MonStandIn {
  protected:
    // The watcher polls the watched client; the fields of the watched client's answer.
    std::vector<std::string> Ext() {
        if (!XipcSrvMonClientExtPoll(watcher_, "/t/watched"))
            return {"no poll"};
        XipcSrvConnFlush(watcher_);
        std::vector<std::string> fields = Answer(-489, -488);
        // The name and the count first; the fields in the order the message keeps them.
        if (fields.size() > 2)
            std::sort(fields.begin() + 2, fields.end());
        return fields;
    }
};

// The extension fields are reported once each with their last value; a poll on a connection without
// fields gets the name and the count 0.
TEST_F(PolledClient, ExtensionFieldsReachTheMonitor) {
    EXPECT_EQ(Ext(), (std::vector<std::string>{"str:/t/watched", "int4:0"}));
    ASSERT_TRUE(XipcSrvMonExtSetInt4(watched_, "load", 3));
    ASSERT_TRUE(XipcSrvMonExtSetStr(watched_, "state", "busy"));
    ASSERT_TRUE(XipcSrvMonExtSetInt4(watched_, "load", 7));
    const char *names[] = {"a", "b"};
    ASSERT_TRUE(XipcSrvMonExtSetStrArray(watched_, "peers", names, 2));
    ASSERT_TRUE(XipcSrvMonExtSetBool(watched_, "ok", TRUE));
    EXPECT_EQ(Ext(), (std::vector<std::string>{"str:/t/watched", "int4:4", "bool:1", "int4:7",
                                               "str:busy", "str_array:a,b"}));
    ASSERT_TRUE(XipcSrvMonExtDelete(watched_, "state"));
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcSrvMonExtDelete(watched_, "state"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_EQ(Ext(), (std::vector<std::string>{"str:/t/watched", "int4:3", "bool:1", "int4:7",
                                               "str_array:a,b"}));
}

// Fields set before a connection was ever opened are reported once it is full; a close to
// warm keeps them, a complete close forgets them.
TEST_F(PolledClient, FieldsLiveAsLongAsTheMonitorRecord) {
    XipcSrvConn late = XipcSrvConnCreate("/t/late", "proj", server_.link_name().c_str(), nullptr);
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(XipcSrvMonExtSetInt8(late, "early", 42));
    // The late client answers one extension poll from the watcher: its fields.
    auto ext = [&]() -> std::vector<std::string> {
        if (!XipcSrvMonClientExtPoll(watcher_, "/t/late") || !XipcSrvConnFlush(watcher_))
            return {"no poll"};
        Xmsg call = Await(late, -489);
        if (call == nullptr)
            return {"no call"};
        XipcSrvConnMsgProcess(late, call);
        XconnMsgDestroy(call);
        XipcSrvConnFlush(late);
        Xmsg r = Await(watcher_, -488);
        if (r == nullptr)
            return {"no answer"};
        std::vector<std::string> fields = MonFields(r);
        XconnMsgDestroy(r);
        return fields;
    };
    ASSERT_TRUE(XipcSrvConnOpen(late, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
    ASSERT_TRUE(server_.Wait("handshaken /t/late"));
    EXPECT_EQ(ext(), (std::vector<std::string>{"str:/t/late", "int4:1", "type9"}));
    ASSERT_TRUE(XipcSrvConnClose(late, X_IPC_SRV_STATUS_WARM));
    ASSERT_TRUE(XipcSrvConnOpen(late, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
    ASSERT_TRUE(server_.Wait("handshaken /t/late"));
    EXPECT_EQ(ext(), (std::vector<std::string>{"str:/t/late", "int4:1", "type9"}));
    ASSERT_TRUE(XipcSrvConnClose(late, X_IPC_SRV_STATUS_NONE));
    ASSERT_TRUE(server_.Wait("gone /t/late"));
    ASSERT_TRUE(XipcSrvConnOpen(late, X_IPC_SRV_STATUS_FULL)) << XutErrStrGet();
    ASSERT_TRUE(server_.Wait("handshaken /t/late"));
    EXPECT_EQ(ext(), (std::vector<std::string>{"str:/t/late", "int4:0"}));
    XipcSrvConnDestroy(late);
}

// The other client polls reach the polled client too, which answers with its own name.
TEST_F(PolledClient, AClientPollIsAnsweredByThePolledClient) {
    ASSERT_TRUE(XipcSrvMonClientGeneralPoll(watcher_, "/t/watched"));
    XipcSrvConnFlush(watcher_);
    std::vector<std::string> fields = Answer(-443, -442);
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields[0], "str:/t/watched");
}

// The server answers the name and subscription polls itself, to the asking client.
TEST_F(PolledClient, TheServerAnswersItsOwnPolls) {
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(watched_, "/s/one", TRUE));
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(watched_, "/s/two", TRUE));
    ASSERT_TRUE(XipcSrvConnSubjectSetSubscribe(watcher_, "/s/two", TRUE));
    XipcSrvConnFlush(watched_);
    XipcSrvConnFlush(watcher_);
    ASSERT_TRUE(server_.Wait("subscribed /t/watched /s/two"));
    ASSERT_TRUE(server_.Wait("subscribed /t/watcher /s/two"));
    struct Case {
        const char *what;
        std::function<X_BOOL(XipcSrvConn)> poll;
        X_INT4 result;
        std::vector<std::string> fields; // "?" for a field left unchecked
    } cases[] = {
        {"client names",
         XipcSrvMonClientNamesPoll,
         -432,
         {"str_array:/t/watcher,/t/watched", "?", "str_array:reridira,reridira"}},
        {"client count", XipcSrvMonClientNamesNumPoll, -472, {"int4:2"}},
        {"server names", XipcSrvMonServerNamesPoll, -434, {"str_array:reridira", "?"}},
        {"subject names",
         XipcSrvMonSubjectNamesPoll,
         -436,
         {"str_array:/s/one,/s/two,/t/watched,/t/watcher"}},
        {"subject subscribe",
         [](XipcSrvConn s) { return XipcSrvMonSubjectSubscribePoll(s, "/S/TWO"); },
         -438,
         {"str:/S/TWO", "str_array:/t/watcher,/t/watched"}},
        {"client subscribe",
         [](XipcSrvConn s) { return XipcSrvMonClientSubscribePoll(s, "/t/watched"); },
         -440,
         {"str:/t/watched", "str_array:/s/one,/s/two,/t/watched"}},
        {"client subscribe count",
         [](XipcSrvConn s) { return XipcSrvMonClientSubscribeNumPoll(s, "@"); },
         -474,
         {"str_array:/t/watcher,/t/watched", "?"}},
        {"server time",
         [](XipcSrvConn s) { return XipcSrvMonServerTimePoll(s, "reridira"); },
         -460,
         {"str:reridira", "real8", "?", "real8"}},
        {"server cpu",
         [](XipcSrvConn s) { return XipcSrvMonServerCpuPoll(s, "@"); },
         -478,
         {"str:reridira", "real4"}},
        {"server conn",
         XipcSrvMonServerConnPoll,
         -466,
         {"str_array:", "str_array:", "str_array:", "type8"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.poll(watcher_));
        Xmsg r = Await(watcher_, c.result);
        ASSERT_NE(r, nullptr);
        std::vector<std::string> fields = MonFields(r);
        XconnMsgDestroy(r);
        ASSERT_EQ(fields.size(), c.fields.size());
        for (size_t i = 0; i < fields.size(); ++i)
            EXPECT_TRUE(c.fields[i] == "?" || fields[i] == c.fields[i]) << i << " " << fields[i];
    }
}

// Every field type the setters offer is reported with its type and value; setters on a
// name of the same type update it.
TEST(ExtensionFields, EveryTypeIsKeptAndUpdated) {
    XipcSrvConn srv = XipcSrvConnCreate("/t/ext", "proj", "tcp:127.0.0.1:1", nullptr);
    ASSERT_NE(srv, nullptr);
    const X_INT2 i2[] = {1, 2};
    const X_INT4 i4[] = {3};
    const X_INT8 i8[] = {4, 5};
    const X_REAL4 r4[] = {1.5f};
    const X_REAL8 r8[] = {2.5};
    const X_REAL16 r16[] = {3.5L};
    const X_BOOL b[] = {TRUE, FALSE};
    const char *texts[] = {"x"};
    const unsigned char bytes[] = {9, 8, 7};
    using Set = std::function<X_BOOL(const char *)>;
    const Set sets[] = {
        [&](const char *n) { return XipcSrvMonExtSetBinary(srv, n, bytes, 3); },
        [&](const char *n) { return XipcSrvMonExtSetStr(srv, n, "s"); },
        [&](const char *n) { return XipcSrvMonExtSetStrArray(srv, n, texts, 1); },
        [&](const char *n) { return XipcSrvMonExtSetInt2(srv, n, 2); },
        [&](const char *n) { return XipcSrvMonExtSetInt2Array(srv, n, i2, 2); },
        [&](const char *n) { return XipcSrvMonExtSetInt4(srv, n, 4); },
        [&](const char *n) { return XipcSrvMonExtSetInt4Array(srv, n, i4, 1); },
        [&](const char *n) { return XipcSrvMonExtSetInt8(srv, n, 8); },
        [&](const char *n) { return XipcSrvMonExtSetInt8Array(srv, n, i8, 2); },
        [&](const char *n) { return XipcSrvMonExtSetReal4(srv, n, 0.5f); },
        [&](const char *n) { return XipcSrvMonExtSetReal4Array(srv, n, r4, 1); },
        [&](const char *n) { return XipcSrvMonExtSetReal8(srv, n, 0.25); },
        [&](const char *n) { return XipcSrvMonExtSetReal8Array(srv, n, r8, 1); },
        [&](const char *n) { return XipcSrvMonExtSetReal16(srv, n, 0.75L); },
        [&](const char *n) { return XipcSrvMonExtSetReal16Array(srv, n, r16, 1); },
        [&](const char *n) { return XipcSrvMonExtSetUtf8(srv, n, "u"); },
        [&](const char *n) { return XipcSrvMonExtSetUtf8Array(srv, n, texts, 1); },
        [&](const char *n) { return XipcSrvMonExtSetBool(srv, n, TRUE); },
        [&](const char *n) { return XipcSrvMonExtSetBoolArray(srv, n, b, 2); },
    };
    int i = 0;
    for (const Set &set : sets) {
        std::string name = "f" + std::to_string(i++);
        SCOPED_TRACE(name);
        EXPECT_TRUE(set(name.c_str())) << XutErrNumGet(); // added
        EXPECT_TRUE(set(name.c_str())) << XutErrNumGet(); // updated in place
    }
    // Each name is there once: deleting it once succeeds, twice fails.
    for (int j = 0; j < i; ++j) {
        std::string name = "f" + std::to_string(j);
        EXPECT_TRUE(XipcSrvMonExtDelete(srv, name.c_str())) << name;
        EXPECT_FALSE(XipcSrvMonExtDelete(srv, name.c_str())) << name;
    }
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcSrvMonExtSetInt4(nullptr, "n", 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcSrvMonExtSetInt4(srv, nullptr, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XipcSrvConnDestroy(srv);
}

// In thread mode setters on one connection from several threads each land once.
TEST(ExtensionFields, SettersFromManyThreads) {
    ASSERT_TRUE(XipcInitThreads());
    XipcSrvConn srv = XipcSrvConnCreate("/t/ext_mt", "proj", "tcp:127.0.0.1:1", nullptr);
    ASSERT_NE(srv, nullptr);
    constexpr int kThreads = 4, kNames = 20;
    std::vector<std::thread> setters;
    for (int t = 0; t < kThreads; ++t)
        setters.emplace_back([srv, t] {
            for (int n = 0; n < kNames; ++n) {
                std::string name = "n" + std::to_string(n);
                EXPECT_TRUE(XipcSrvMonExtSetInt4(srv, name.c_str(), t));
            }
        });
    for (std::thread &t : setters)
        t.join();
    for (int n = 0; n < kNames; ++n) {
        std::string name = "n" + std::to_string(n);
        EXPECT_TRUE(XipcSrvMonExtDelete(srv, name.c_str())) << name;
        EXPECT_FALSE(XipcSrvMonExtDelete(srv, name.c_str())) << name;
    }
    XipcSrvConnDestroy(srv);
}

// ---- The default-connection family.

// The calls make the default object when it does not exist and act on its monitor record;
// their errors are those of the XipcSrvMon calls.
TEST(MonDefaultCalls, ActOnTheDefaultConnection) {
    ASSERT_TRUE(XipcMonExtSetInt4("load", 5));
    XipcSrvConn srv = nullptr;
    ASSERT_TRUE(XipcSrvGetSrv(&srv));
    ASSERT_NE(srv, nullptr);
    EXPECT_TRUE(XipcSrvMonExtDelete(srv, "load")); // the same record
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcMonExtDelete("load"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(XipcMonSubjectSubscribePoll("//"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_TRUE(XipcMonInit());
    EXPECT_TRUE(XipcMonIgnoreHiddenSf("visible", nullptr));
    EXPECT_FALSE(XipcMonIgnoreHiddenSf("_hidden", nullptr));
}

// A client poll through the default connection goes out on it, opened by the auto-connect
// rule, as the XipcSrvMon call would send it.
TEST(MonDefaultCalls, APollGoesOutOnTheDefaultConnection) {
    Reridira server({}, false);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(XutOptionSetNum(XutOptionLookup("server_start_delay"), 0.0));
    std::string link = server.link_name();
    XutStrListNode node{nullptr, link.data()};
    ASSERT_TRUE(XutOptionSetStrList(XutOptionLookup("server_names"), &node));
    SetScope("/d/*");
    ASSERT_TRUE(XipcMonClientGeneralPoll("@")) << XutErrNumGet();
    XipcSrvConn srv = nullptr;
    ASSERT_TRUE(XipcSrvGetSrv(&srv));
    XipcSrvConnFlush(srv);
    // The only client of the server: number 1.
    ASSERT_TRUE(server.Wait("msg 1 -443"));
    EXPECT_EQ(Received(server, "1", -443), (std::vector<std::string>{"/d/* | str:@"}));
}

} // namespace

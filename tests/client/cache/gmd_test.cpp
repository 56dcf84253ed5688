// Guaranteed-delivery coordination with a cache and the cache calls of the default server
// connection, against the stand-in server.
#include <gtest/gtest.h>

#include <plexcore/ipc/cache.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <string>
#include <vector>

#include "tests/support/reridira.h"
#include "tests/support/wait.h"

namespace {

using plex::test::Reridira;

constexpr const char *kUsid = "/cache/dflt";

struct DefaultOn {
    Reridira server{{}, false};
    std::string link = server.link_name();
    XipcSrvConn srv = nullptr;
    DefaultOn() {
        XutStrListNode node{nullptr, link.data()};
        EXPECT_TRUE(XutOptionSetStrList(XutOptionLookup("server_names"), &node));
        EXPECT_TRUE(XutOptionSetStr(XutOptionLookup("unique_subject"), kUsid));
        EXPECT_TRUE(XipcSrvCreate(X_IPC_SRV_STATUS_FULL));
        EXPECT_TRUE(XipcSrvGetSrv(&srv));
    }
    // The cache protocol's messages the server received from the default object, as
    // "type dest | fields", once the count of them reaches at least n.
    std::vector<std::string> CacheReceived(size_t n) {
        std::vector<std::string> seen;
        EXPECT_TRUE(plex::test::WaitFor([&] {
            XipcSrvConnRead(srv, 0.0);
            std::vector<std::string> lines;
            server.Command(std::string("received ") + kUsid, &lines);
            seen.clear();
            for (const std::string &line : lines) {
                std::string type = Reridira::Item(line, "type");
                if (type.rfind("-100", 0) == 0)
                    seen.push_back(type + " " + Reridira::Item(line, "dest") +
                                   line.substr(line.find(" |")));
            }
            return seen.size() >= n;
        }));
        return seen;
    }
};

// Between init and finish every gmd_ack read is passed on to the cache; the init and
// finish name the process to it.
TEST(CacheGmd, AcksArePassedOnBetweenInitAndFinish) {
    DefaultOn d;
    ASSERT_NE(d.srv, nullptr);
    std::string dest = "/cache";
    ASSERT_TRUE(XipcSrvCacheGMDInit(dest.c_str()));
    ASSERT_EQ(
        d.server.Command(std::string("inject ") + kUsid + " -11 dest=/from/receiver field=int4:17")
            .rfind("ok", 0),
        0u);
    std::vector<std::string> seen = d.CacheReceived(2);
    EXPECT_EQ(seen, (std::vector<std::string>{"-10055 /cache | str:/cache/dflt",
                                              "-10054 /cache | str:/from/receiver int4:17"}));
    // Another buffer with the same text names the same coordination.
    std::string again = "/cache";
    ASSERT_TRUE(XipcSrvCacheGMDFinish(again.c_str()));
    EXPECT_FALSE(XipcSrvCacheGMDFinish("/cache"));
    EXPECT_FALSE(XipcSrvConnCacheGMDFinish(d.srv, "/other"));
    seen = d.CacheReceived(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], "-10056 /cache | str:/cache/dflt");
}

TEST(CacheGmd, DefaultConnectionForms) {
    DefaultOn d;
    ASSERT_NE(d.srv, nullptr);
    EXPECT_TRUE(XipcSrvCacheInit());
    EXPECT_TRUE(XipcSrvCacheInitLV(nullptr));
    EXPECT_TRUE(XipcSrvCacheSendRequest("/q/a", nullptr, 1, 1, 0.0));
    EXPECT_TRUE(XipcRequestMsgFromCache("/q/b", "/one", 0, 4, 1.5, nullptr, nullptr));
    EXPECT_TRUE(XipcSrvCacheRequestStart("/q/c", 2, 0.0, "/cache"));
    EXPECT_TRUE(XipcSrvCacheRequestStop("/q/c", "/cache"));
    EXPECT_TRUE(XipcSrvCacheGMDFlush("/q/c", "__ALL_ENTRY", "/cache"));
    EXPECT_TRUE(XipcSrvCacheRequestLastValue("/q/c", "/cache", nullptr));
    EXPECT_TRUE(XipcSrvCacheRequestMsgs("/q/c", 3, 0.0, "/cache"));
    std::vector<std::string> seen = d.CacheReceived(7);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "-10067 /cache_group | str:/q/a",
                        "-10051 /one | str:/q/b int4:4 real8:1.5",
                        "-10052 /cache | str:/q/c int4:2 real8:0",
                        "-10053 /cache | str:/q/c",
                        "-10057 /cache | str:/q/c str:__ALL_ENTRY",
                        "-10067 /cache | str:/q/c",
                        "-10051 /cache | str:/q/c int4:3 real8:0",
                    }));
}

} // namespace

// Broadcast discovery against a UDP peer of the test: the request, the replies that are
// refused or cut, the names a reply may not use, and a stream of useless replies.
#include <plexcore/xconn.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/srv/open_discover.h"
#include "client/srv/open_names.h"

namespace {

using plex::ipc::BroadcastDiscover;
using plex::ipc::DiscoverParams;
using plex::ipc::ReplyNameRules;

// A UDP peer on a loopback port of its own: it answers the first request with the
// replies given, or with junk until told to stop.
class Responder {
  public:
    explicit Responder(const char *bind_address) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, bind_address, &addr.sin_addr);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Responder() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

    // Answers the request with each reply, as given (a reply holds its own zero byte or
    // none).
    void Answer(std::vector<std::string> replies, bool junk_forever = false) {
        thread_ = std::thread([this, replies, junk_forever] {
            char buffer[600];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                request_.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            }
            for (const std::string &reply : replies)
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from),
                       len);
            while (junk_forever && !stop_) {
                static const char kJunk[] = "46 junk tcp:127.0.0.9:9";
                sendto(fd_, kJunk, sizeof kJunk, 0, reinterpret_cast<sockaddr *>(&from), len);
                usleep(1000);
            }
        });
    }
    std::string request() {
        std::lock_guard<std::mutex> hold(mutex_);
        return request_;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string request_;
};

// The link the fake connect accepts; every candidate is recorded.
constexpr const char *kGoodLink = "tcp:127.0.0.1:1";
int sentinel;
Xconn const kConn = reinterpret_cast<Xconn>(&sentinel);

struct Tried {
    std::vector<std::string> links;
    std::vector<std::string> drivers;
};

Xconn FakeConnect(XipcLinkDriver driver, const XipcLinkNameExpandInfo *info, void *arg) {
    auto *tried = static_cast<Tried *>(arg);
    X_CONST_STR name = nullptr;
    XipcLinkDriverGetName(driver, &name);
    tried->drivers.push_back(name != nullptr ? name : "");
    tried->links.push_back(info->link_name);
    return std::string(info->link_name) == kGoodLink ? kConn : nullptr;
}

XutStrListNode *List(std::vector<std::string> &texts, std::vector<XutStrListNode> &nodes) {
    nodes.resize(texts.size());
    for (std::size_t i = 0; i < texts.size(); i++) {
        nodes[i].text = texts[i].data();
        nodes[i].next = i + 1 < texts.size() ? &nodes[i + 1] : nullptr;
    }
    return texts.empty() ? nullptr : &nodes[0];
}

class Discovery : public testing::Test {
  protected:
    // The configuration names tcp (and the broadcast protocol, which replies never get).
    std::vector<std::string> protocol_texts{"tcp", "udp_broadcast"};
    std::vector<std::string> server_texts{"start_never:udp_broadcast:127.0.0.1:5101"};
    std::vector<XutStrListNode> protocol_nodes, server_nodes;
    ReplyNameRules rules;
    Tried tried;

    void SetUp() override {
        rules = plex::ipc::MakeReplyNameRules(List(protocol_texts, protocol_nodes),
                                              List(server_texts, server_nodes));
    }
    Xconn Run(const std::string &link, double timeout) {
        DiscoverParams params;
        params.timeout = timeout;
        params.rules = &rules;
        params.try_link = FakeConnect;
        params.arg = &tried;
        return BroadcastDiscover(link.c_str(), params);
    }
};

std::string Z(const std::string &text) {
    return text + std::string(1, '\0');
}

TEST_F(Discovery, RequestAndTheFirstServerThatConnects) {
    // Unicast to a dotted node, and a real broadcast through "localhost".
    for (const char *node : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(node);
        tried = {};
        Responder peer(std::string(node) == "localhost" ? "0.0.0.0" : "127.0.0.1");
        peer.Answer({Z("46 reridira-1 tcp:127.0.0.2:7 tcp:127.0.0.1:1 tcp:127.0.0.3:8")});
        Xconn conn =
            Run("udp_broadcast:" + std::string(node) + ":" + std::to_string(peer.port()), 30.0);
        EXPECT_EQ(conn, kConn);
        char host[256];
        EXPECT_EQ(peer.request(), Z("46 " + std::string(XutGetNodeName(host))));
        EXPECT_EQ(tried.links, (std::vector<std::string>{"tcp:127.0.0.2:7", kGoodLink}));
        EXPECT_EQ(tried.drivers, (std::vector<std::string>{"tcp", "tcp"}));
    }
}

// Each reply is followed by one that names the good server, so the search ends there; what
// was tried before it shows how the reply was handled.
X_INT4 FindDriver(X_CONST_STR name, XipcLinkDriver, X_PTR wanted) {
    return std::string(name) == static_cast<const char *>(wanted) ? 1 : 0;
}

TEST_F(Discovery, RepliesThatGiveNoServerAndNamesNotTried) {
    char node[256];
    XutGetNodeName(node);
    std::string full(512, 'x');
    full.replace(0, 19, "46 s tcp:127.0.0.9:");
    struct Case {
        const char *what;
        std::string reply;
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {"older protocol", Z("45 s tcp:127.0.0.9:9"), {}},
        {"not a number", Z("abc s tcp:127.0.0.9:9"), {}},
        {"one token", Z("46"), {}},
        {"two tokens", Z("46 s"), {}},
        {"no token", Z("   "), {}},
        {"no zero byte", "46 s tcp:127.0.0.9:9", {}},
        {"512 bytes, no zero byte", full, {}},
        {"the broadcast protocol", Z("46 s udp_broadcast:127.0.0.1:5101"), {}},
        {"the broadcast protocol's name alone is a node",
         Z("46 s udp_broadcast"),
         {"tcp:udp_broadcast:5101"}},
        {"a protocol not configured", Z("46 s testdrv:127.0.0.9:9"), {}},
        {"properties dropped", Z("46 s tcp:127.0.0.9:9?compression=true"), {"tcp:127.0.0.9:9"}},
        {"a bare node takes the default protocols", Z("46 s hostx"), {"tcp:hostx:5101"}},
        {"a bare protocol", Z("46 s tcp"), {"tcp:" + std::string(node) + ":5101"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tried = {};
        Responder peer("127.0.0.1");
        peer.Answer({c.reply, Z(std::string("46 s ") + kGoodLink)});
        EXPECT_EQ(Run("udp_broadcast:127.0.0.1:" + std::to_string(peer.port()), 30.0), kConn);
        std::vector<std::string> expected = c.tried;
        expected.push_back(kGoodLink);
        EXPECT_EQ(tried.links, expected);
    }
    // Never even looked up, so the plug-in of that name was never loaded, though it can be.
    EXPECT_EQ(XipcLinkDriverTraverse(FindDriver, const_cast<char *>("testdrv")), 0);
    EXPECT_NE(XipcLinkDriverLookup("testdrv"), nullptr);
}

TEST_F(Discovery, BadPortAndNoReplies) {
    EXPECT_EQ(Run("udp_broadcast:127.0.0.1:notaport", 0.0), nullptr);
    Responder peer("127.0.0.1");
    peer.Answer({});
    EXPECT_EQ(Run("udp_broadcast:127.0.0.1:" + std::to_string(peer.port()), 0.0), nullptr);
    EXPECT_TRUE(tried.links.empty());
}

// Replies keep coming and none gives a server: the search still ends.
TEST_F(Discovery, AStreamOfUselessRepliesEnds) {
    Responder peer("127.0.0.1");
    peer.Answer({}, true);
    EXPECT_EQ(Run("udp_broadcast:127.0.0.1:" + std::to_string(peer.port()), 0.3), nullptr);
    peer.Stop();
    EXPECT_FALSE(tried.links.empty());
}

} // namespace

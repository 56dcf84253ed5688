// Finding message servers by a UDP broadcast.
#include "client/srv/open_discover.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/link.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/socket.h>
#include <plexcore/ut/win.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <vector>

#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"
#include "foundation/io/socket.h"

namespace {

namespace msg = plex::ut::msg;

// Closes the discovery socket however the search ends.
class Socket {
  public:
    explicit Socket(X_INT4 fd) : fd_(fd) {}
    ~Socket() {
        // A negative descriptor means that no socket was created, so there is nothing to close.
        if (fd_ >= 0)
            XutWinCloseSocket(fd_);
    }
    // A copy would close the same descriptor twice, and by the second time the number could belong
    // to another file.
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    X_INT4 fd() const { return fd_; }

  private:
    X_INT4 fd_;
};

// Carries the parameters into the name expansion and the connection out of it, as the callback
// itself can return only a number.
struct TryState {
    const plex::ipc::DiscoverParams *params;
    Xconn conn = nullptr;
};

// One candidate of a reply's name; never the broadcast driver again.
X_INT4 TryCandidate(XipcLinkDriver driver, XipcLinkNameExpandInfo *info, X_PTR arg) {
    auto *state = static_cast<TryState *>(arg);
    X_CONST_STR name = nullptr;
    if (XipcLinkDriverGetName(driver, &name) && name != nullptr &&
        strcasecmp_l(name, "udp_broadcast", plex::ut::CLocale()) == 0)
        return 0;
    state->conn = state->params->try_link(driver, info, state->params->arg);
    return state->conn != nullptr ? 1 : 0;
}

// Tries a server name of a reply, within the rules: the connection or NULL.
Xconn TryReplyName(const char *name, const plex::ipc::DiscoverParams &params) {
    std::vector<std::string> candidates = plex::ipc::ReplyNameCandidates(name, *params.rules);
    TryState state{&params};
    for (const std::string &candidate : candidates) {
        // The candidate names its protocol, so no default list is needed.
        XipcLinkNameExpandTraverse(candidate.c_str(), "REridira", nullptr, TryCandidate, &state);
        if (state.conn != nullptr)
            return state.conn;
    }
    // Reported only when the rules left nothing to try; candidates that were tried and gave no
    // connection add no message here.
    if (candidates.empty())
        XutOutCat(3, msg::kSrvConnectFailed, name);
    return nullptr;
}

// Handles one reply: the connection one of its servers gave, or NULL.
Xconn HandleReply(char *text, const plex::ipc::DiscoverParams &params) {
    // The tokens point into the reply buffer, which strtok_r cuts up in place, so the text must be
    // writable and outlive them.
    std::vector<const char *> tokens;
    for (char *save = nullptr, *t = strtok_r(text, " \t\r\n\f\v", &save); t != nullptr;
         t = strtok_r(nullptr, " \t\r\n\f\v", &save))
        tokens.push_back(t);
    if (tokens.empty()) {
        XutOutCat(3, msg::kSrvDiscoverNoToken);
        return nullptr;
    }
    // A first token without digits yields 0 and is therefore turned away as too old. A number
    // above kDiscoverProtocol is accepted.
    long protocol = std::strtol(tokens[0], nullptr, 10);
    if (protocol < plex::ipc::kDiscoverProtocol) {
        XutOutCat(3, msg::kSrvDiscoverOld, protocol,
                  static_cast<long>(plex::ipc::kDiscoverProtocol));
        return nullptr;
    }
    if (tokens.size() < 2) {
        XutOutCat(3, msg::kSrvDiscoverNoServer);
        return nullptr;
    }
    XutOutCat(3, msg::kSrvDiscoverReply, tokens[1]);
    // Names start at the third token, since the second is only reported. The reply "46 alpha
    // tcp:alpha:5555" gives one name to try, and "46 alpha" gives none.
    for (std::size_t i = 2; i < tokens.size(); i++) {
        Xconn conn = TryReplyName(tokens[i], params);
        if (conn != nullptr)
            return conn;
    }
    return nullptr;
}

Xconn Discover(const char *link_name, const plex::ipc::DiscoverParams &params) {
    XutOutCat(3, msg::kSrvDiscoverStart, link_name);
    // protocol ":" node ":" port, the port up to any properties
    const char *first = std::strchr(link_name, ':');
    const char *second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr) {
        XutOutCat(2, msg::kSrvDiscoverBadPort, "");
        return nullptr;
    }
    // For "udp_broadcast:lan:5555?a=b" the node is "lan" and the port text "5555".
    std::string node(first + 1, second);
    std::string port_text(second + 1, std::strcspn(second + 1, "?"));
    X_INT4 port = 0;
    if (!XutLinkTcpParsePort(port_text.c_str(), &port)) {
        XutOutCat(2, msg::kSrvDiscoverBadPort, port_text.c_str());
        return nullptr;
    }
    unsigned char address[16];
    Socket sock(XutSocketCreateClientBcast(node.c_str(), port, address));
    if (sock.fd() < 0)
        return nullptr;

    // This system's default character format is the request's own code page.
    char node_name[256];
    char request[300];
    // With node "alpha" the text is "46 alpha", 8 characters, and 9 bytes are sent because the
    // length below counts the terminating null.
    std::snprintf(request, sizeof request, "%d %s", static_cast<int>(plex::ipc::kDiscoverProtocol),
                  XutGetNodeName(node_name));
    XutOutCat(3, msg::kSrvDiscoverSend);
    auto length = static_cast<ssize_t>(std::strlen(request) + 1);
    ssize_t sent = sendto(sock.fd(), request, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr *>(address), sizeof address);
    if (sent != length) {
        // A short send leaves no meaningful errno, so EMSGSIZE stands in for it.
        plex::ut::SetSocketErrorFromErrno(sent < 0 ? errno : EMSGSIZE);
        XutPerror("sendto");
        return nullptr;
    }

    XutOutCat(3, msg::kSrvDiscoverWait);
    // Only the time spent waiting for datagrams counts, and it is bounded in total: a
    // stream of replies that give no server cannot hold the caller for ever.
    using Clock = std::chrono::steady_clock;
    Clock::duration waited{};
    const auto limit = std::chrono::duration<double>(params.timeout);
    for (bool first_wait = true;; first_wait = false) {
        auto left = std::chrono::duration<double>(limit - waited).count();
        // A timeout of 0.0 still polls once, so replies that have already arrived are seen.
        if (left <= 0.0 && !first_wait)
            break;
        auto start = Clock::now();
        bool readable = XutSocketCheck(sock.fd(), 0, left > 0.0 ? left : 0.0) != FALSE;
        // Time spent trying servers is not counted. With a timeout of 5.0 and a reply after 2.0
        // seconds, 3.0 remain however long its servers took to try.
        waited += Clock::now() - start;
        if (!readable)
            break;
        char reply[plex::ipc::kDiscoverReplyMax];
        ssize_t got = recv(sock.fd(), reply, sizeof reply, 0);
        // An empty datagram counts as a failure too, but one bad receive does not end the search.
        if (got < 1) {
            plex::ut::SetSocketErrorFromErrno(got < 0 ? errno : EMSGSIZE);
            XutPerror("recv");
            continue;
        }
        // Without a null in the received bytes, parsing would run past them. A datagram longer
        // than the buffer is cut by recv and can end up here.
        if (std::memchr(reply, '\0', static_cast<std::size_t>(got)) == nullptr) {
            // Gives up the last byte so that the text can be printed; the reply is not used
            // otherwise.
            reply[got - 1] = '\0';
            XutOutCat(2, msg::kSrvDiscoverNotTerminated, reply);
            continue;
        }
        Xconn conn = HandleReply(reply, params);
        if (conn != nullptr)
            return conn;
    }
    XutOutCat(3, msg::kSrvDiscoverEnd);
    return nullptr;
}

} // namespace

Xconn plex::ipc::BroadcastDiscover(const char *link_name, const DiscoverParams &params) try {
    return Discover(link_name, params);
} catch (const std::bad_alloc &) {
    // The strings and vectors used by the search can throw. The socket has already been closed by
    // its destructor when this handler runs.
    return plex::core::RefusedByContainer<Xconn>(nullptr);
}

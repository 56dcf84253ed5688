// reridira: the stand-in message server. One thread and one event dispatch manager wait
// on the listening link, every client link, the discovery socket, the control input, the
// stop signals and the server's timers; the logic lives in server/core.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/conn/linkdrivers.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/str.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/signals.h"
#include "server/core/control.h"
#include "server/core/server.h"
#include "transport/conn/conn.h"

namespace {

using plex::server::ConnInit;
using plex::server::Control;
using plex::server::Server;
using plex::server::Settings;

// The window message every raw source of the manager is reported with.
constexpr X_UINT4 kSocketMessage = 0x7000;
constexpr X_UINT4 kTermControl = 1;
// How often what cannot be watched is looked at: SIGINT's pipe, a control pipe.
constexpr double kPollInterval = 0.05;
// Each client's write buffers: allocated size, the fill at which the next one is started,
// and how many emptied ones are kept (below the allocator's own threshold for mapping).
constexpr X_INT4 kWriteBufSize = 64 * 1024;
constexpr X_INT4 kWriteBufFill = 60 * 1024;
constexpr X_INT4 kWriteBufKept = 32;
// Destroyed message records the server's thread keeps for the next ones.
constexpr X_REAL8 kMessagePool = 256;

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Loop;

class ConnPeer : public plex::server::Peer {
  public:
    ConnPeer(Loop *loop, Xconn conn) : loop_(loop), conn_(conn) {}
    X_INT4 Version() const override { return conn_->protocol_version; }
    bool Queue(const X_UCHAR *packet, X_INT4 length) override;
    X_INT8 Unsent() const override { return conn_->write_size.load(std::memory_order_relaxed); }
    void Close() override;

    Loop *loop_;
    Xconn conn_;
    X_INT4 id = 0;
    XedmObject read_watch = nullptr;
    XedmObject write_watch = nullptr;
    bool dirty = false;
    bool closing = false;
};

struct Loop {
    Settings settings;
    Xedm edm = nullptr;
    Xconn listener = nullptr;
    X_INT4 tcp_port = 0;
    int udp_fd = -1;
    X_INT4 udp_port = 0;
    int stdin_fd = 0;
    int term_pipe[2] = {-1, -1};
    bool control = false;
    bool stop = false;
    std::string control_input;
    std::unique_ptr<Server> server;
    std::unique_ptr<Control> control_channel;
    std::vector<ConnPeer *> peers; // every live peer
    std::vector<ConnPeer *> dirty; // peers with output queued this pass
    std::vector<Xconn> failed;
    // The socket records the manager watches the raw sockets through.
    std::vector<XipcLinkSocketDevice> devices; // connections whose init exchange failed
};

// Watches a raw socket for reading; false when it cannot be watched.
bool WatchSocket(Loop *loop, int fd, XedmCallbackFunc callback) {
    XipcLinkSocketDevice device = nullptr;
    if (!XipcLinkSocketDeviceCreate(fd, &device))
        return false;
    if (XedmSourceAdd(loop->edm, device, 0, XipcWinLinkSocketSetMultiplex, kSocketMessage, 0,
                      callback, loop) == nullptr) {
        XipcLinkSocketDeviceDestroy(&device);
        return false;
    }
    loop->devices.push_back(device);
    return true;
}

class Timers : public plex::server::Scheduler {
  public:
    explicit Timers(Loop *loop) : loop_(loop) {}
    // Tasks still pending at the end are dropped with the manager.
    ~Timers() {
        for (Task *task : pending_)
            delete task;
    }
    void After(double seconds, std::function<void()> task) override;

  private:
    struct Task {
        Timers *owner;
        std::function<void()> run;
    };
    static X_INT4 Run(X_PTR, XedmCallData *call_data, X_PTR argument);

    Loop *loop_;
    std::set<Task *> pending_;
};

X_INT4 Timers::Run(X_PTR, XedmCallData *call_data, X_PTR argument) {
    auto *task = static_cast<Task *>(argument);
    XedmObjectRemove(call_data->edm, call_data->object);
    task->owner->pending_.erase(task);
    task->run();
    delete task;
    return 0;
}

void Timers::After(double seconds, std::function<void()> task) {
    auto *held = new Task{this, std::move(task)};
    if (XedmTimeoutAdd(loop_->edm, seconds, Run, held) == nullptr)
        delete held;
    else
        pending_.insert(held);
}

bool ConnPeer::Queue(const X_UCHAR *packet, X_INT4 length) {
    if (closing)
        return true;
    if (!plex::conn::QueuePacket(conn_, packet, length))
        return false;
    if (!dirty) {
        dirty = true;
        loop_->dirty.push_back(this);
    }
    return true;
}

void ConnPeer::Close() {
    if (closing)
        return;
    closing = true;
    if (!dirty) {
        dirty = true;
        loop_->dirty.push_back(this);
    }
}

void Forget(Loop *loop, ConnPeer *peer) {
    if (peer->read_watch != nullptr)
        XedmObjectRemove(loop->edm, peer->read_watch);
    if (peer->write_watch != nullptr)
        XedmObjectRemove(loop->edm, peer->write_watch);
    peer->read_watch = peer->write_watch = nullptr;
    XconnDestroy(peer->conn_);
    std::erase(loop->peers, peer);
    delete peer;
}

X_INT4 OnWritable(X_PTR, XedmCallData *, X_PTR argument) {
    auto *peer = static_cast<ConnPeer *>(argument);
    if (!peer->dirty) {
        peer->dirty = true;
        peer->loop_->dirty.push_back(peer);
    }
    return 0;
}

// Takes every message the link holds now.
void Drain(ConnPeer *peer) {
    Loop *loop = peer->loop_;
    while (!peer->closing) {
        Xmsg msg = XconnMsgNext(peer->conn_, 0.0);
        if (msg == nullptr) {
            X_INT4 err = XutErrNumGet();
            if (err != X_ERR_TIMEOUT && err != X_ERR_WOULD_BLOCK) {
                // End of file, a reset or a corrupt packet: only this client goes.
                loop->server->Detach(peer->id);
                peer->Close();
            }
            return;
        }
        loop->server->Receive(peer->id, msg);
        XconnMsgDestroy(msg);
    }
}

X_INT4 OnReadable(X_PTR, XedmCallData *, X_PTR argument) {
    Drain(static_cast<ConnPeer *>(argument));
    return 0;
}

// The end of one accepted connection's init exchange.
void OnInitDone(X_PTR object, X_PTR call_data, X_PTR argument) {
    auto *loop = static_cast<Loop *>(argument);
    auto conn = static_cast<Xconn>(object);
    auto *data = static_cast<XconnConnectCbData *>(call_data);
    if (data->outcome == 0) {
        loop->failed.push_back(conn);
        return;
    }
    // A relay: ordered and guaranteed messages pass as they came, nothing is spooled and
    // no acknowledgement is taken here.
    XutProperties props = XutPropertiesCreate();
    if (props != nullptr) {
        XutPropertiesSet(props, "conn.auto_sod", "false");
        XconnIoctl(conn, 1, props);
        XutPropertiesDestroy(props);
    }
    conn->auto_gmd = 0;
    conn->auto_sod = 0;
    // The exchange named the connection's guaranteed-delivery files after the peer's
    // unique subject, which keeps a second client of that name out while this one lives;
    // the server spools nothing, and a reconnecting client must be able to take over.
    static X_INT8 accepted = 0;
    XconnSetGmdBaseName(conn, ("reridira_client_" + std::to_string(++accepted)).c_str());
    // A fan-out queues many packets per pass: write buffers made big enough from the start
    // and kept for reuse, so that queueing neither reallocates nor frees per pass.
    conn->write_buf_max = kWriteBufFill;
    if (conn->write_buf_initial < kWriteBufSize)
        conn->write_buf_initial = kWriteBufSize;
    if (conn->free_list_max < kWriteBufKept)
        conn->free_list_max = kWriteBufKept;
    XconnSetAutoFlushSize(conn, -1);
    XconnSetTimeout(conn, X_CONN_TIMEOUT_WRITE, 0.0);
    XconnSetBlockMode(conn, 0);
    ConnInit init;
    X_CONST_STR text = nullptr;
    auto copy = [](X_CONST_STR t) { return t == nullptr ? std::string() : std::string(t); };
    if (XconnGetUniqueSubject(conn, &text))
        init.unique_subject = copy(text);
    if (XconnGetNode(conn, &text))
        init.node = copy(text);
    if (XconnGetUser(conn, &text))
        init.user = copy(text);
    if (XconnGetArch(conn, &text))
        init.arch = copy(text);
    XconnGetPid(conn, &init.pid);
    auto *peer = new ConnPeer(loop, conn);
    loop->peers.push_back(peer);
    peer->id = loop->server->Attach(peer, init);
    peer->read_watch = XedmLinkAdd(loop->edm, conn->link, 0, OnReadable, peer);
    if (peer->read_watch == nullptr) {
        loop->server->Detach(peer->id);
        peer->Close();
        return;
    }
    // What came with the "conn_init" is read already.
    Drain(peer);
}

X_INT4 OnAccept(X_PTR, XedmCallData *, X_PTR argument) {
    auto *loop = static_cast<Loop *>(argument);
    XconnAcceptConnect(loop->listener, loop->edm, loop->settings.unique_subject.c_str(), OnInitDone,
                       loop, nullptr);
    return 0;
}

X_INT4 OnUdp(X_PTR, XedmCallData *, X_PTR argument) {
    auto *loop = static_cast<Loop *>(argument);
    char request[2048];
    while (true) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(loop->udp_fd, request, sizeof request, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n < 0)
            return 0;
        for (const std::string &reply :
             loop->server->DiscoveryReplies(request, static_cast<size_t>(n)))
            sendto(loop->udp_fd, reply.data(), reply.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr *>(&from), from_len);
    }
}

X_INT4 OnControl(X_PTR, XedmCallData *, X_PTR argument) {
    auto *loop = static_cast<Loop *>(argument);
    char chunk[4096];
    while (true) {
        ssize_t n = read(loop->stdin_fd, chunk, sizeof chunk);
        if (n == 0) {
            // The test that drove the server is gone: so is the server.
            loop->stop = true;
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                loop->stop = true;
            return 0;
        }
        loop->control_input.append(chunk, static_cast<size_t>(n));
        size_t eol;
        while ((eol = loop->control_input.find('\n')) != std::string::npos) {
            std::string line = loop->control_input.substr(0, eol);
            loop->control_input.erase(0, eol + 1);
            loop->control_channel->Line(line, Now());
        }
    }
}

X_INT4 OnSigintCheck(X_PTR, XedmCallData *, X_PTR argument) {
    if (plex::platform::SigintDrain() > 0)
        static_cast<Loop *>(argument)->stop = true;
    return 0;
}

X_INT4 OnControlCheck(X_PTR thing, XedmCallData *call_data, X_PTR argument) {
    auto *loop = static_cast<Loop *>(argument);
    pollfd p{loop->stdin_fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0)
        OnControl(thing, call_data, argument);
    return 0;
}

X_INT4 OnStopSignal(X_PTR, XedmCallData *, X_PTR argument) {
    auto *loop = static_cast<Loop *>(argument);
    char drain[64];
    while (loop->term_pipe[0] >= 0 && read(loop->term_pipe[0], drain, sizeof drain) > 0) {
    }
    loop->stop = true;
    return 0;
}

// After each pass: output of the pass leaves together, once per client; closed clients
// and failed exchanges are taken down.
void EndOfPass(Loop *loop) {
    std::vector<ConnPeer *> dirty;
    dirty.swap(loop->dirty);
    for (ConnPeer *peer : dirty) {
        peer->dirty = false;
        Xconn conn = peer->conn_;
        bool ok = XconnFlush(conn) != 0;
        X_INT4 err = ok ? 0 : XutErrNumGet();
        if (peer->closing) {
            Forget(loop, peer);
            continue;
        }
        if (!ok && err != X_ERR_WOULD_BLOCK) {
            loop->server->Detach(peer->id);
            Forget(loop, peer);
            continue;
        }
        if (!ok && peer->write_watch == nullptr)
            peer->write_watch = XedmLinkAdd(loop->edm, conn->link, 1, OnWritable, peer);
        else if (ok && peer->write_watch != nullptr) {
            XedmObjectRemove(loop->edm, peer->write_watch);
            peer->write_watch = nullptr;
        }
    }
    for (Xconn conn : loop->failed)
        XconnDestroy(conn);
    loop->failed.clear();
}

int Usage(const char *program) {
    std::fprintf(stderr,
                 "usage: %s [--host H] [--port P] [--udp-port P] [--protocol V] [--name N]\n"
                 "          [--usid S] [--advertise H] [--slow-limit BYTES] [--pid-file F]\n"
                 "          [--control]\n",
                 program);
    return 2;
}

bool ParseInt(const char *text, long low, long high, long *out) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    *out = v;
    return true;
}

X_INT4 BoundPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

bool OpenUdp(Loop *loop, long port) {
    loop->udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (loop->udp_fd < 0)
        return false;
    // Bound to every local address: a request sent to the loopback network's broadcast
    // address reaches only such a socket.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(loop->udp_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return false;
    loop->udp_port = BoundPort(loop->udp_fd);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    Loop loop;
    std::string host = "_any";
    long port = 5101, udp_port = -1;
    const char *pid_file = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        if (arg == "--control") {
            loop.control = true;
            continue;
        }
        if (value == nullptr)
            return Usage(argv[0]);
        i++;
        if (arg == "--host")
            host = value;
        else if (arg == "--port" && ParseInt(value, 0, 65535, &n))
            port = n;
        else if (arg == "--udp-port" && ParseInt(value, 0, 65535, &n))
            udp_port = n;
        else if (arg == "--protocol" && ParseInt(value, 66, 78, &n))
            loop.settings.version = static_cast<X_INT4>(n);
        else if (arg == "--name")
            loop.settings.name = value;
        else if (arg == "--usid")
            loop.settings.unique_subject = value;
        else if (arg == "--advertise")
            loop.settings.advertised_host = value;
        else if (arg == "--slow-limit" && ParseInt(value, 1, 0x7fffffff, &n))
            loop.settings.slow_consumer_limit = n;
        else if (arg == "--pid-file")
            pid_file = value;
        else
            return Usage(argv[0]);
    }
    std::signal(SIGPIPE, SIG_IGN);
    // One socket read is cut into as many messages as it holds before the first is
    // routed: a pool that keeps as many of their records spares an allocation for each.
    XutOptionSetNumValue("_msg_pool_max_size", kMessagePool);

    loop.edm = XedmCreate("reridira");
    if (loop.edm == nullptr) {
        std::fprintf(stderr, "reridira: cannot make the event manager: %s\n", XutErrStrGet());
        return 1;
    }
    std::string link_name = "tcp:" + host + ":" + std::to_string(port);
    loop.listener = XconnCreateServer(link_name.c_str());
    if (loop.listener == nullptr) {
        std::fprintf(stderr, "reridira: cannot listen on %s: %s\n", link_name.c_str(),
                     XutErrStrGet());
        return 1;
    }
    XipcLink link = nullptr;
    XconnGetLink(loop.listener, &link);
    int listen_fd = -1;
    XconnGetSocket(loop.listener, &listen_fd);
    loop.tcp_port = BoundPort(listen_fd);
    loop.settings.port = loop.tcp_port;
    auto set_version = [&loop](X_INT4 version) {
        XutProperties props = XutPropertiesCreate();
        if (props == nullptr)
            return;
        XutPropertiesSet(props, "conn.protocol_version", std::to_string(version).c_str());
        XconnIoctl(loop.listener, 1, props);
        XutPropertiesDestroy(props);
    };
    set_version(loop.settings.version);
    if (udp_port >= 0 && !OpenUdp(&loop, udp_port)) {
        std::fprintf(stderr, "reridira: cannot open udp port %ld: %s\n", udp_port,
                     std::strerror(errno));
        return 1;
    }

    Timers timers(&loop);
    loop.server = std::make_unique<Server>(loop.settings, &timers);
    Control::Hooks hooks;
    hooks.set_version = set_version;
    hooks.ports = [&loop] {
        return std::to_string(loop.tcp_port) + " " + std::to_string(loop.udp_port);
    };
    hooks.quit = [&loop] { loop.stop = true; };
    // With the control channel on standard output, what the library prints goes to the
    // standard error instead, so that nothing but answers reaches the channel.
    static int answers_fd = 1;
    if (loop.control) {
        answers_fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (answers_fd < 0 || dup2(2, 1) < 0) {
            std::fprintf(stderr, "reridira: %s\n", std::strerror(errno));
            return 1;
        }
    }
    loop.control_channel = std::make_unique<Control>(
        *loop.server,
        [](const std::string &line) {
            std::string text = line + "\n";
            size_t at = 0;
            while (at < text.size()) {
                ssize_t n = write(answers_fd, text.data() + at, text.size() - at);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    // The channel may share its descriptor with the non-blocking input.
                    pollfd p{answers_fd, POLLOUT, 0};
                    poll(&p, 1, -1);
                    continue;
                }
                if (n <= 0)
                    return;
                at += static_cast<size_t>(n);
            }
        },
        hooks);

    if (XedmLinkAdd(loop.edm, link, 0, OnAccept, &loop) == nullptr) {
        std::fprintf(stderr, "reridira: %s\n", XutErrStrGet());
        return 1;
    }
    if (loop.udp_fd >= 0 && !WatchSocket(&loop, loop.udp_fd, OnUdp)) {
        std::fprintf(stderr, "reridira: cannot watch the udp socket: %s\n", XutErrStrGet());
        return 1;
    }
    // SIGTERM writes a word to a socket the manager watches; SIGINT's owner writes its own
    // pipe, which is looked at by a timer of the manager.
    int err = 0;
    if (!plex::platform::SigintDaemonArm(&err) ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, loop.term_pipe) != 0) {
        std::fprintf(stderr, "reridira: cannot take the stop signals: %s\n",
                     std::strerror(err != 0 ? err : errno));
        return 1;
    }
    plex::platform::SigtermControlBegin(loop.term_pipe[1], kTermControl);
    if (!WatchSocket(&loop, loop.term_pipe[0], OnStopSignal) ||
        XedmTimeoutAdd(loop.edm, kPollInterval, OnSigintCheck, &loop) == nullptr) {
        std::fprintf(stderr, "reridira: cannot watch the stop signals: %s\n", XutErrStrGet());
        return 1;
    }
    if (loop.control) {
        fcntl(loop.stdin_fd, F_SETFL, fcntl(loop.stdin_fd, F_GETFL) | O_NONBLOCK);
        // A socket is watched; a pipe or file is looked at by a timer.
        if (!WatchSocket(&loop, loop.stdin_fd, OnControl) &&
            XedmTimeoutAdd(loop.edm, kPollInterval, OnControlCheck, &loop) == nullptr) {
            std::fprintf(stderr, "reridira: cannot watch the control input: %s\n", XutErrStrGet());
            return 1;
        }
    }
    if (pid_file != nullptr) {
        FILE *f = std::fopen(pid_file, "w");
        if (f == nullptr) {
            std::fprintf(stderr, "reridira: cannot write %s: %s\n", pid_file, std::strerror(errno));
            return 1;
        }
        std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
        std::fclose(f);
    }
    // The ports it got, so that a caller that asked for port 0 can reach it.
    char banner[80];
    std::snprintf(banner, sizeof banner, "reridira listening %ld %ld",
                  static_cast<long>(loop.tcp_port), static_cast<long>(loop.udp_port));
    if (loop.control) {
        std::string text = std::string(banner) + "\n";
        if (write(answers_fd, text.data(), text.size()) < 0)
            return 1;
    } else {
        std::printf("%s\n", banner);
        std::fflush(stdout);
    }

    while (!loop.stop) {
        double wait = loop.control_channel->Remaining(Now());
        if (wait < 0.0 || wait > 1.0)
            wait = 1.0;
        if (!XedmDispatch(loop.edm, wait) && XutErrNumGet() != X_ERR_TIMEOUT) {
            std::fprintf(stderr, "reridira: dispatch failed: %s\n", XutErrStrGet());
            break;
        }
        EndOfPass(&loop);
        loop.control_channel->Poll(Now());
        EndOfPass(&loop);
    }
    plex::platform::SigtermControlEnd();
    while (!loop.peers.empty())
        Forget(&loop, loop.peers.back());
    loop.server.reset();
    XedmDestroy(loop.edm);
    for (XipcLinkSocketDevice device : loop.devices)
        XipcLinkSocketDeviceDestroy(&device);
    XconnDestroy(loop.listener);
    if (pid_file != nullptr)
        unlink(pid_file);
    return 0;
}

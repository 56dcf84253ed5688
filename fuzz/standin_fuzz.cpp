// The stand-in server's handling of one client's input: the bytes are cut into reads by
// a scripted link (first byte), read into messages by the connection reader and handed
// to the core after a scripted handshake (second byte: none, "connect_call" or the
// credentialed dialogue). A second client subscribed to everything takes what is routed.
// Every packet the core queues must read back as a message, and the core must be left
// with its clients in a consistent state.
#include <plexcore/conn/conn.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/packet.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "server/core/server.h"
#include "tests/support/script_link.h"
#include "transport/conn/conn.h"

namespace {

constexpr X_INT4 kMax = 65536;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

class CheckingPeer : public plex::server::Peer {
  public:
    bool closed = false;
    X_INT4 Version() const override { return 78; }
    bool Queue(const X_UCHAR *packet, X_INT4 length) override {
        std::vector<X_UCHAR> copy(packet, packet + length);
        XutBufRec buf{};
        buf.data = copy.data();
        buf.size = length;
        buf.allocated_size = length;
        buf.is_static = 1;
        Xmsg msg = XmsgBufMsgDeserializeEx(&buf, 0, nullptr, 78, 0);
        Check(msg != nullptr || XutErrNumGet() == X_ERR_NO_MEMORY);
        if (msg != nullptr)
            XmsgDestroy(msg);
        return true;
    }
    X_INT8 Unsent() const override { return 0; }
    void Close() override { closed = true; }
};

class NoTimers : public plex::server::Scheduler {
  public:
    void After(double, std::function<void()> task) override { task(); }
};

void Setup() {
    static bool done = [] { return plex::fuzz::ConnectionsWithPacketLimit(kMax); }();
    (void)done;
}

void Send(plex::server::Server &server, X_INT4 id, Xmsg msg) {
    if (msg == nullptr)
        return;
    server.Receive(id, msg);
    XmsgDestroy(msg);
}

Xmsg Make(X_INT4 type) {
    return XmsgCreate(XmsgMtLookupByNum(type));
}

void Handshake(plex::server::Server &server, X_INT4 id, int form, const char *subject) {
    if (form == 1) {
        Xmsg m = Make(-75);
        if (m == nullptr)
            return;
        XmsgAppendStr(m, "project");
        XmsgAppendStr(m, "ident");
        XmsgAppendInt2(m, 1);
        X_CONST_STR names[] = {subject};
        X_INT4 lb[] = {0};
        XmsgAppendStrArray(m, names, 1);
        XmsgAppendInt4Array(m, lb, 1);
        Send(server, id, m);
    } else if (form == 2) {
        Xmsg c = Make(-83);
        if (c != nullptr)
            XmsgAppendStr(c, "ident");
        Send(server, id, c);
        Xmsg o = Make(-85);
        if (o == nullptr)
            return;
        XmsgAppendInt4(o, 0);
        XmsgAppendBinary(o, "", 0);
        XmsgAppendStr(o, "");
        XmsgAppendStr(o, "project");
        XmsgAppendInt4(o, 1);
        XmsgAppendInt2(o, 0);
        Send(server, id, o);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    Setup();
    std::uint32_t seed = data[0];
    int form = data[1] % 3;
    std::string stream(reinterpret_cast<const char *>(data) + 2, size - 2);

    NoTimers timers;
    plex::server::Server server(plex::server::Settings{}, &timers);
    server.settings().prefix = (data[1] & 4) ? "/pre" : "";
    CheckingPeer watcher_peer, peer;
    plex::server::ConnInit init;
    init.unique_subject = "/fuzz/watcher";
    X_INT4 watcher = server.Attach(&watcher_peer, init);
    Handshake(server, watcher, 1, "...");
    init.unique_subject = "/fuzz/client";
    X_INT4 id = server.Attach(&peer, init);
    Handshake(server, id, form, "/fuzz/...");

    Xconn conn = XconnCreate();
    if (conn == nullptr)
        return 0;
    plex::test::ScriptDevice *device = nullptr;
    XconnSetLink(conn, plex::test::ScriptLinkCreate(&device));
    conn->auto_sod = 0;
    conn->auto_gmd = 0;
    plex::fuzz::InChunks(stream, seed, [device](std::string chunk) {
        device->recvs.push_back({plex::test::RecvStep::kData, std::move(chunk)});
    });
    for (;;) {
        Xmsg m = XconnMsgNext(conn, 0.0);
        if (m == nullptr) {
            if (XutErrNumGet() == X_ERR_WOULD_BLOCK && !device->recvs.empty())
                continue;
            break;
        }
        server.Receive(id, m);
        XconnMsgDestroy(m);
    }
    XconnDestroy(conn);

    // A closed client holds no subscription; each peer was closed exactly when its
    // client was (the input may take over the watcher's name).
    plex::server::Server::ClientView view{};
    Check(server.View(id, &view));
    Check(view.live || view.subscriptions.empty());
    Check(view.live == !peer.closed);
    Check(server.View(watcher, &view) && view.live == !watcher_peer.closed);
    return 0;
}

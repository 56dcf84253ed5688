// The init exchange on a byte stream from a peer. The first byte chooses a client
// exchange or one accepted from a listening connection; the rest goes into the other end
// of a socketpair link, which is then shut. A private manager is dispatched until the
// exchange has called back, which it must do exactly once, leaving no object behind.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "tests/support/pair_link.h"
#include "transport/conn/init.h"

namespace {

struct Outcome {
    int calls = 0;
    Xconn conn = nullptr;
};

void Completed(X_PTR object, X_PTR, X_PTR argument) {
    auto *outcome = static_cast<Outcome *>(argument);
    outcome->calls++;
    outcome->conn = static_cast<Xconn>(object);
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void SetSeconds(const char *name, X_REAL8 value) {
    XutOption opt = XutOptionLookup(name);
    if (opt == nullptr)
        opt = XutOptionCreate(name, X_OPTION_NUMERIC);
    XutOptionSetNum(opt, value);
}

Xconn Listening() {
    static Xconn listening = [] {
        Xconn conn = XconnCreate();
        Check(conn != nullptr);
        XconnSetName(conn, "fuzz");
        XconnSetGmdBaseName(conn, "fuzz");
        return conn;
    }();
    return listening;
}

void Setup() {
    static bool done = [] {
        plex::fuzz::UseTheTreesZbHome();
        Check(XconnInit() == TRUE);
        // A stuck exchange ends by its timeout.
        SetSeconds("_conn_init_timeout", 1.0);
        XutOption level = XutOptionLookup("_trace_level_conn");
        if (level != nullptr)
            XutOptionSetEnum(level, "never");
        plex::test::PairDriverRegister();
        return true;
    }();
    (void)done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    Setup();
    bool accepted = (data[0] & 1) != 0;
    const std::uint8_t *input = data + 1;
    std::size_t left = size - 1;
    int peer = -1;
    XipcLink link = plex::test::PairLinkCreate(&peer);
    Check(link != nullptr);
    fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK);
    Xconn conn = XconnCreate();
    Check(conn != nullptr);
    XconnSetLink(conn, link);
    Xedm edm = XedmCreate("fuzz");
    Check(edm != nullptr);
    Outcome outcome;
    Check(!plex::conn::InitExchangeStart(accepted ? Listening() : nullptr, conn, edm, "/fuzz",
                                         plex::conn::kInitConnected, Completed, &outcome,
                                         nullptr) &&
          XutErrNumGet() == X_ERR_OPERATION_PENDING);
    bool shut = false;
    while (outcome.calls == 0) {
        while (left > 0) {
            ssize_t n = send(peer, input, left, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            input += n;
            left -= static_cast<std::size_t>(n);
        }
        if (left == 0 && !shut) {
            shutdown(peer, SHUT_WR);
            shut = true;
        }
        char drain[4096];
        while (recv(peer, drain, sizeof drain, 0) > 0) {
        }
        XedmDispatch(edm, 0.01);
    }
    for (int i = 0; i < 3; i++)
        XedmDispatch(edm, 0.0);
    Check(outcome.calls == 1 && outcome.conn == conn);
    Check(XedmObjectTraverse(
              edm, [](Xedm, XedmObject, X_PTR) -> X_INT4 { return 1; }, nullptr) == 0);
    XedmDestroy(edm);
    XconnDestroy(conn);
    close(peer);
    return 0;
}

// The connection reader on a byte stream from a peer. The first byte chooses how the
// scripted link cuts the stream into reads; the second the peer's byte order (unknown,
// little or big), a decode callback that strips a length word, and the auto_sod and
// automatic guaranteed-delivery modes. Every message is taken, processed and destroyed
// until the read fails; the read buffer stays within the packet bound, and a connection
// closed by a corrupt packet reads nothing more.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/script_link.h"
#include "transport/conn/conn.h"

namespace {

constexpr X_INT4 kMax = 65536;
constexpr X_INT4 kReadSize = 512;

thread_local std::vector<unsigned char> decoded;

// An encoded packet is a length word and the packet.
void Decode(X_PTR, X_PTR call_data, X_PTR) {
    auto *call = static_cast<XconnDecodeCbData *>(call_data);
    decoded.assign(static_cast<unsigned char *>(call->data),
                   static_cast<unsigned char *>(call->data) + call->length);
    call->data = decoded.data();
}

void Ignore(X_PTR, X_PTR, X_PTR) {}

void Setup() {
    static bool done = [] { return plex::fuzz::ConnectionsWithPacketLimit(kMax); }();
    (void)done;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    Setup();
    std::uint32_t seed = data[0];
    std::uint8_t flags = data[1];
    std::string stream(reinterpret_cast<const char *>(data) + 2, size - 2);
    Xconn conn = XconnCreate();
    if (conn == nullptr)
        return 0;
    plex::test::ScriptDevice *device = nullptr;
    XconnSetLink(conn, plex::test::ScriptLinkCreate(&device));
    XconnSetReadSize(conn, kReadSize);
    switch (flags & 3) {
    case 1:
        conn->peer_int_format = 0;
        break;
    case 2:
        conn->peer_int_format = 1;
        break;
    default:
        break;
    }
    if (flags & 4)
        XconnDecodeCbCreate(conn, Decode, nullptr);
    conn->auto_sod = (flags & 8) ? 1 : 0;
    conn->auto_gmd = (flags & 16) ? 1 : 0;
    XconnDefaultCbCreate(conn, Ignore, nullptr);
    plex::fuzz::InChunks(stream, seed, [device](std::string chunk) {
        device->recvs.push_back({plex::test::RecvStep::kData, std::move(chunk)});
    });
    for (;;) {
        Xmsg m = XconnMsgNext(conn, 0.0);
        X_INT4 held = 0;
        XconnBufferGetReadSize(conn, &held);
        Check(held <= kMax + kReadSize);
        if (m == nullptr) {
            X_INT4 err = XutErrNumGet();
            if (err == X_ERR_MSG_CORRUPT) {
                int calls = device->recv_calls;
                Check(!XconnRead(conn, 0.0) && XutErrNumGet() == X_ERR_MSG_CORRUPT);
                Check(device->recv_calls == calls);
            }
            if (err == X_ERR_WOULD_BLOCK && !device->recvs.empty())
                continue;
            break;
        }
        XconnMsgProcess(conn, m);
        XconnMsgDestroy(m);
    }
    XconnDestroy(conn);
    return 0;
}

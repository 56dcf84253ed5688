// Pieces of the init exchange's tests: "conn_init" packets written byte by byte, a
// listening connection on loopback, and the record a "conn_connect" callback fills.
#pragma once

#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/option.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/packet.h"
#include "tests/support/raw_peer.h"
#include "tests/transport/link/link_fixture.h"

namespace plex::test {

// The identity a peer's "conn_init" carries; a NULL text is sent as a descriptor without
// a value.
struct InitFields {
    const char *subject = "/peer.one";
    const char *node = "peerhost";
    const char *user = "peeruser";
    std::int32_t pid = 4242;
    const char *arch = "x86_64_linux";
};

inline void StrField(FieldAreaBuilder &area, const char *text) {
    if (text == nullptr)
        area.Raw(3, 0, 0, 0);
    else
        area.Placed(3, text, static_cast<std::uint32_t>(std::strlen(text) + 1), 1);
}

// A little-endian "conn_init" packet of the fields (or of another type).
inline std::string InitPacket(const InitFields &f = {}, std::int32_t type = -10) {
    FieldAreaBuilder area(false);
    StrField(area, f.subject);
    StrField(area, f.node);
    StrField(area, f.user);
    area.Inline(7, 4, &f.pid, 4);
    StrField(area, f.arch);
    PacketBuilder b(false);
    b.type = type;
    b.DefaultExt().Area(area);
    auto bytes = b.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

// A packet made from an area built by the caller.
inline std::string AreaPacket(const FieldAreaBuilder &area, std::int32_t type = -10) {
    PacketBuilder b(false);
    b.type = type;
    b.DefaultExt().Area(area);
    auto bytes = b.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

// A valid little-endian header of this host's formats.
inline std::string GoodHeader(std::uint32_t version = 78) {
    return InitHeader(version, 16, 0, static_cast<std::uint32_t>(XutGetRealFormat()));
}

// What a "conn_connect" callback was told.
struct ConnectResult {
    int calls = 0;
    X_INT4 outcome = -1;
    X_INT4 err = -1;
    Xconn conn = nullptr;
};

inline void OnConnect(X_PTR object, X_PTR call_data, X_PTR argument) {
    auto *result = static_cast<ConnectResult *>(argument);
    auto *data = static_cast<XconnConnectCbData *>(call_data);
    result->calls++;
    result->outcome = data->outcome;
    result->err = data->err_num;
    result->conn = static_cast<Xconn>(object);
}

// Dispatches until the callback has run (at most a minute).
inline bool DispatchUntil(Xedm edm, const ConnectResult &result) {
    for (int i = 0; i < 600 && result.calls == 0; i++)
        XedmDispatch(edm, 0.1);
    return result.calls > 0;
}

// A listening connection on loopback port 0, with a name and a GMD base name.
struct Listener {
    Xconn conn = nullptr;
    int port = 0;

    explicit Listener(const char *name = "listener", const char *addr = "127.0.0.1") {
        XipcLink link = XipcLinkCreateServer((std::string("tcp:") + addr + ":0").c_str());
        if (link == nullptr)
            return;
        port = std::stoi(ServerPort(link));
        conn = XconnCreate();
        XconnSetLink(conn, link);
        XconnSetName(conn, name);
        XconnSetGmdBaseName(conn, name);
    }
    ~Listener() {
        if (conn != nullptr)
            XconnDestroy(conn);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
};

// Sets an option to a number, creating it when missing.
inline void SetNumOption(const char *name, X_REAL8 value) {
    XutOption opt = XutOptionLookup(name);
    if (opt == nullptr)
        opt = XutOptionCreate(name, X_OPTION_NUMERIC);
    XutOptionSetNum(opt, value);
}

} // namespace plex::test

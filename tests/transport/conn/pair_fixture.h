// Two connections joined by a loopback tcp link pair, made in thread mode, with no init
// exchange: each learns the other's byte order from the packets.
#pragma once

#include <plexcore/conn/conn.h>

#include "tests/transport/conn/conn_fixture.h"
#include "tests/transport/link/link_fixture.h"

namespace plex::test {

struct ConnPair {
    LinkPair links;
    Xconn a = nullptr;
    Xconn b = nullptr;

    ConnPair() {
        XconnInitThreads();
        StrType(); // made once, before the threads look it up

        if (!links.Ok())
            return;
        a = XconnCreate();
        b = XconnCreate();
        XconnSetLink(a, links.client);
        XconnSetLink(b, links.peer);
        links.client = nullptr;
        links.peer = nullptr;
    }
    ~ConnPair() {
        if (a != nullptr)
            XconnDestroy(a);
        if (b != nullptr)
            XconnDestroy(b);
    }
    ConnPair(const ConnPair &) = delete;
    ConnPair &operator=(const ConnPair &) = delete;
};

} // namespace plex::test

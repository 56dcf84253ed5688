// The SNA link end to end over the CPI-C stand-in: set-up by a client and the accept
// thread, records both ways, readiness, notifications and the end of a pair.
#include <gtest/gtest.h>

#include <plexcore/conn/edm.h>
#include <plexcore/conn/link.h>
#include <plexcore/conn/sna.h>
#include <plexcore/ut/err.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/alloc.h"
#include "platform/lasterror.h"
#include "platform/window_queue.h"
#include "tests/support/capture.h"
#include "tests/transport/edm/edm_fixture.h"
#include "tests/transport/sna/sna_fixture.h"
#include "transport/sna/cpic_layer.h"
#include "transport/sna/sna_token.h"

namespace {

using namespace plex::cpic;
using plex::test::LocalNode;

constexpr X_UINT4 kSnaMessage = 0x7002;

class SnaLink : public plex::test::SnaTest {
  protected:
    void TearDown() override {
        for (SnaToken *t : {client_, accepted_, server_})
            if (t != nullptr)
                XipcLinkSnaDestroy(t);
    }

    // A server for LUA, then a client of this node and the server's side of its pair.
    void Connect() {
        if (server_ == nullptr) {
            SnaLuAddress a = Address("LUA");
            server_ = XipcLinkSnaCreateServer(&a);
            ASSERT_NE(server_, nullptr);
        }
        std::string node = LocalNode();
        std::thread client([&] {
            SnaLuAddress a = Address("LUA", node.c_str());
            client_ = XipcLinkSnaCreateClient(&a);
        });
        EXPECT_EQ(XipcLinkSnaCheck(server_, 1, -1.0), 1);
        accepted_ = XipcLinkSnaAcceptClient(server_);
        client.join();
        ASSERT_NE(client_, nullptr);
        ASSERT_NE(accepted_, nullptr);
        ASSERT_EQ(XipcLinkSnaCheck(accepted_, 1, 0.0), 1); // established
    }

    static std::string Recv(SnaToken *token, X_INT4 size) {
        std::vector<char> buffer(static_cast<size_t>(size));
        X_INT4 n = XipcLinkSnaRecv(token, buffer.data(), size);
        return n < 0 ? "<" + std::to_string(XutErrNumGet()) + ">"
                     : std::string(buffer.data(), static_cast<size_t>(n));
    }

    SnaToken *server_ = nullptr;
    SnaToken *accepted_ = nullptr;
    SnaToken *client_ = nullptr;
};

TEST_F(SnaLink, CarriesRecordsBothWaysAfterTheServerTokenRefusedToEnd) {
    SnaLuAddress a = Address("LUA");
    XutErrNumSet(X_ERR_VALUE_SAME);
    server_ = XipcLinkSnaCreateServer(&a);
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    // A server token is never established: ending it leaves the accept thread running.
    EXPECT_EQ(SnaTerm(server_, 0), SNA_RC_BAD_TOKEN);
    Connect();
    // Success leaves the caller's error number as it was.
    XutErrNumSet(X_ERR_VALUE_SAME);
    EXPECT_EQ(XipcLinkSnaSend(client_, "hello", 5), 5);
    EXPECT_EQ(Recv(accepted_, 64), "hello");
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    EXPECT_EQ(XipcLinkSnaSend(accepted_, "back", 4), 4);
    EXPECT_EQ(Recv(client_, 64), "back");

    // A record is delivered in pieces to a small buffer, one record per call.
    std::string record25 = "abcdefghijklmnopqrstuvwxy";
    ASSERT_EQ(XipcLinkSnaSend(client_, record25.data(), 25), 25);
    ASSERT_EQ(XipcLinkSnaSend(client_, "12345", 5), 5);
    ASSERT_EQ(XipcLinkSnaSend(client_, "67890", 5), 5);
    for (const char *piece : {"abcdefghij", "klmnopqrst", "uvwxy", "12345", "67890"})
        EXPECT_EQ(Recv(accepted_, 10), piece);

    // The largest record goes whole; one byte more is refused before anything is sent.
    std::string big(SNA_RECORD_MAX, 'x');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(XipcLinkSnaSend(accepted_, big.data(), SNA_RECORD_MAX), SNA_RECORD_MAX);
    EXPECT_EQ(Recv(client_, SNA_RECORD_MAX), big);
    std::string over(SNA_RECORD_MAX + 1, 'y');
    XutErrNumSet(X_ERR_VALUE_SAME);
    plex::platform::SetSocketError(0);
    EXPECT_EQ(XipcLinkSnaSend(accepted_, over.data(), SNA_RECORD_MAX + 1), -1);
    EXPECT_EQ(plex::platform::GetSocketError(), plex::platform::kSockMsgSize);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_SAME);
    EXPECT_EQ(SnaSend(accepted_, over.data(), SNA_RECORD_MAX + 1, 0), SNA_RC_TOO_BIG);
    EXPECT_EQ(SnaSend(accepted_, nullptr, 5, 0), SNA_RC_BAD_TOKEN);
    EXPECT_EQ(SnaSend(accepted_, "x", 0, 0), SNA_RC_BAD_TOKEN);
    EXPECT_EQ(SnaSend(nullptr, "x", 1, 0), SNA_RC_BAD_TOKEN);
}

TEST_F(SnaLink, NonBlockingReadsAndTheEndOfThePair) {
    Connect();
    ASSERT_EQ(XipcLinkSnaSetBlockMode(accepted_, 0), 1);
    EXPECT_EQ(Recv(accepted_, 64), "<" + std::to_string(X_ERR_WOULD_BLOCK) + ">");
    X_INT4 got = -1;
    char buffer[16];
    EXPECT_EQ(SnaRecv(accepted_, buffer, sizeof buffer, 0, 0, &got), 0);
    EXPECT_EQ(got, 0);
    // Nothing ready: a timeout below one second does not wait.
    EXPECT_EQ(XipcLinkSnaCheck(accepted_, 0, 0.5), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(XipcLinkSnaCheck(accepted_, 1, 0.0), 1); // established

    // Data sent before the partner ends is still delivered; then the end is readable.
    ASSERT_EQ(XipcLinkSnaSend(client_, "last", 4), 4);
    EXPECT_TRUE(XipcLinkSnaDestroy(client_));
    client_ = nullptr;
    ASSERT_EQ(XipcLinkSnaCheck(accepted_, 0, -1.0), 1);
    EXPECT_EQ(Recv(accepted_, 64), "last");
    ASSERT_EQ(XipcLinkSnaCheck(accepted_, 0, -1.0), 1);
    EXPECT_EQ(Recv(accepted_, 64), "<" + std::to_string(X_ERR_END_OF_FILE) + ">");
    EXPECT_EQ(SnaRecv(accepted_, buffer, sizeof buffer, 0, 0, &got), SNA_RC_ENDED);
    // A blocking token finds the end too, without waiting for ever.
    ASSERT_EQ(XipcLinkSnaSetBlockMode(accepted_, 1), 1);
    EXPECT_EQ(Recv(accepted_, 64), "<" + std::to_string(X_ERR_END_OF_FILE) + ">");
}

TEST_F(SnaLink, NotifiesTheWindowOfAcceptDataAndClose) {
    void *window = plex::platform::WindowCreate(nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    SnaLuAddress a = Address("LUA");
    server_ = XipcLinkSnaCreateServer(&a);
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(SnaWinAsyncNotify(server_, window, kSnaMessage, 8), 0);
    Connect();
    plex::platform::WindowMessage m{};
    ASSERT_EQ(plex::platform::WindowGet(window, &m), 1);
    EXPECT_EQ(m.message, kSnaMessage);
    EXPECT_EQ(m.wparam, reinterpret_cast<std::uintptr_t>(server_));
    EXPECT_EQ(m.lparam, 8);

    // Data already queued is announced at registration.
    ASSERT_EQ(XipcLinkSnaSend(client_, "ping", 4), 4);
    ASSERT_EQ(XipcLinkSnaCheck(accepted_, 0, -1.0), 1);
    EXPECT_EQ(SnaWinAsyncNotify(accepted_, window, kSnaMessage, 1 | 32), 0);
    ASSERT_EQ(plex::platform::WindowGet(window, &m), 1);
    EXPECT_EQ(m.wparam, reinterpret_cast<std::uintptr_t>(accepted_));
    EXPECT_EQ(m.lparam, 1);
    EXPECT_EQ(Recv(accepted_, 64), "ping");
    // Registering made the token non-blocking.
    EXPECT_EQ(Recv(accepted_, 64), "<" + std::to_string(X_ERR_WOULD_BLOCK) + ">");

    ASSERT_EQ(XipcLinkSnaSend(client_, "pong", 4), 4);
    ASSERT_EQ(plex::platform::WindowGet(window, &m), 1);
    EXPECT_EQ(m.lparam, 1);
    EXPECT_TRUE(XipcLinkSnaDestroy(client_));
    client_ = nullptr;
    ASSERT_EQ(plex::platform::WindowGet(window, &m), 1);
    EXPECT_EQ(m.wparam, reinterpret_cast<std::uintptr_t>(accepted_));
    EXPECT_EQ(m.lparam, 32);
    XipcLinkSnaDestroy(accepted_);
    accepted_ = nullptr;
    plex::platform::WindowDestroy(window);
}

// Two links a process sets up at the same moment each get their own partner.
TEST_F(SnaLink, ClientsSetUpAtOnceAreNotPairedCrosswise) {
    SnaLuAddress a = Address("LUA");
    server_ = XipcLinkSnaCreateServer(&a);
    ASSERT_NE(server_, nullptr);
    std::string node = LocalNode();
    SnaToken *clients[2] = {};
    std::thread starts[2];
    for (int i = 0; i < 2; i++)
        starts[i] = std::thread([&, i] {
            SnaLuAddress c = Address("LUA", node.c_str());
            clients[i] = XipcLinkSnaCreateClient(&c);
        });
    SnaToken *accepted[2] = {};
    for (SnaToken *&token : accepted) {
        ASSERT_EQ(XipcLinkSnaCheck(server_, 1, -1.0), 1);
        token = XipcLinkSnaAcceptClient(server_);
        ASSERT_NE(token, nullptr);
    }
    for (std::thread &t : starts)
        t.join();
    ASSERT_NE(clients[0], nullptr);
    ASSERT_NE(clients[1], nullptr);
    ASSERT_EQ(XipcLinkSnaSend(clients[0], "zero", 4), 4);
    ASSERT_EQ(XipcLinkSnaSend(clients[1], "one", 3), 3);
    // Each server side answers the client it heard from, on its own pair.
    for (SnaToken *token : accepted) {
        std::string heard = Recv(token, 16);
        std::string answer = "to " + heard;
        ASSERT_EQ(XipcLinkSnaSend(token, answer.data(), static_cast<X_INT4>(answer.size())),
                  static_cast<X_INT4>(answer.size()));
    }
    EXPECT_EQ(Recv(clients[0], 16), "to zero");
    EXPECT_EQ(Recv(clients[1], 16), "to one");
    for (SnaToken *token : {clients[0], clients[1], accepted[0], accepted[1]})
        XipcLinkSnaDestroy(token);
}

// Whatever a local peer writes to the server's sockets, the accept side goes on: a frame
// longer than the stand-in takes, or no allocation at all, is dropped with its socket.
TEST_F(SnaLink, TheAcceptSideOutlivesPeersThatSpeakNonsense) {
    SnaLuAddress a = Address("LUA");
    server_ = XipcLinkSnaCreateServer(&a);
    ASSERT_NE(server_, nullptr);
    SnaToken probe{};
    probe.address = a;
    char tp[65];
    plex::sna::CreateSnaTpname(tp, sizeof tp, &probe, "S");
    std::string path = dir_.file(tp);
    const std::string junk[] = {
        std::string("A\xff\xff\xff\xff", 5), // a length beyond any frame
        std::string("D\0\0\0\x04"
                    "data",
                    9), // data before the allocation
        std::string("A\0\0\0\x03"
                    "abc",
                    8), // an allocation without its names
    };
    for (const std::string &bytes : junk) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0); // the stand-in hangs up
        ::close(fd);
    }
    Connect();
    EXPECT_EQ(XipcLinkSnaSend(client_, "still", 5), 5);
    EXPECT_EQ(Recv(accepted_, 64), "still");
}

// A client that cannot be set up is not created; the trace names the step that failed.
TEST_F(SnaLink, AClientThatCannotBeSetUpIsNotCreated) {
    ASSERT_TRUE(plex::test::SetStrList("_sna_trace", {"on"}));
    XutOption lib = XutOptionLookup("sna_cpic_lib");
    ASSERT_NE(lib, nullptr);
    struct Case {
        const char *library;
        const char *status;
    } cases[] = {
        {"no_such_cpic_library", "SnaInit - InitCpic, RC = -1\n"},
        // Loaded now, but no server listens for the node's TP names.
        {"wcpic32.dll", "ICC-CMALLC, RC = 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(XutOptionSetStr(lib, c.library));
        SnaLuAddress a = Address("LUA", "nosuchnode");
        XutErrNumSet(X_ERR_VALUE_SAME);
        plex::test::FdCapture out(1);
        EXPECT_EQ(XipcLinkSnaCreateClient(&a), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_C);
        std::string text = out.Stop();
        EXPECT_NE(text.find(c.status), std::string::npos) << text;
    }
}

// A partner of our own on the CPI-C calls: it accepts both conversations of a client and
// answers with the bytes given. Only the acceptance code in the first two bytes
// establishes the client; what follows them in the record is not data of the link.
TEST_F(SnaLink, OnlyTheAcceptanceCodeEstablishesTheClient) {
    ASSERT_EQ(plex::sna::InitCpic("wcpic32.dll", nullptr), 0);
    std::string node = LocalNode();
    SnaToken probe{};
    probe.address = Address("LUA", node.c_str());
    char tp[2][65];
    plex::sna::CreateSnaTpname(tp[0], sizeof tp[0], &probe, "S");
    plex::sna::CreateSnaTpname(tp[1], sizeof tp[1], &probe, "R");
    for (char *name : tp) {
        CmInt len = static_cast<CmInt>(std::strlen(name));
        ASSERT_EQ(plex::sna::CpicCall(plex::sna::kGateSpecifyLocalTpName,
                                      reinterpret_cast<unsigned char *>(name), &len),
                  CM_OK);
    }
    ASSERT_TRUE(plex::test::SetStrList("_sna_trace", {"on"}));
    struct Case {
        std::string answer;
        bool established;
    } cases[] = {
        {"\xAC\xCE", false},
        {"\xAC", false},
        {"\xCD\xAC", false},
        // Longer than the client's set-up buffer: the rest of the record is dropped.
        {"\xAC\xCD" + std::string(2000, 'z'), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.size());
        int ended = 0;
        // Both conversations first, as the client allocates the second before it receives.
        std::thread partner([&] {
            unsigned char convs[2][kConvIdSize];
            unsigned char *send_conv = nullptr;
            for (auto &conv : convs) {
                if (plex::sna::CpicCall(plex::sna::kGateAccept, conv) != CM_OK)
                    return;
                char ident[1024] = {};
                SnaReceiveRecord record{};
                SnaReceiveData(conv, ident, sizeof ident - 1, &record);
                unsigned char name[65] = {};
                CmInt len = 0;
                plex::sna::CpicCall(plex::sna::kGateExtractTpName, conv, name, &len);
                if (name[0] == 'S')
                    send_conv = conv;
            }
            if (send_conv == nullptr)
                return;
            unsigned char turn[80];
            SnaReceiveRecord record{};
            SnaReceiveData(send_conv, turn, sizeof turn, &record);
            SnaSendData(send_conv, c.answer.data(), static_cast<X_INT4>(c.answer.size()));
            if (c.established) {
                SnaSendData(send_conv, "next", 4);
                return;
            }
            // The refused client ends both conversations.
            for (auto &conv : convs) {
                unsigned char rest[80];
                SnaReceiveRecord end{};
                ended += SnaReceiveData(conv, rest, sizeof rest, &end) == CM_DEALLOCATED_ABEND;
            }
        });
        SnaLuAddress a = Address("LUA", node.c_str());
        plex::test::FdCapture out(1);
        SnaToken *client = XipcLinkSnaCreateClient(&a);
        partner.join();
        std::string text = out.Stop();
        if (c.established) {
            ASSERT_NE(client, nullptr);
            EXPECT_EQ(Recv(client, 64), "next");
            XipcLinkSnaDestroy(client);
        } else {
            EXPECT_EQ(client, nullptr);
            EXPECT_EQ(XutErrNumGet(), X_ERR_C);
            EXPECT_NE(text.find("SI-RECV Not Accepted, RC = -1\n"), std::string::npos);
            EXPECT_EQ(ended, 2);
        }
    }
}

TEST_F(SnaLink, TheLinkLayerAndAnEventManagerRunOverIt) {
    XipcLink server = XipcLinkCreateServer("sna:_node:LUB");
    ASSERT_NE(server, nullptr) << XutErrNumGet();
    std::string name = "sna:" + LocalNode() + ":LUB.MODEB";
    XipcLink client = nullptr;
    std::thread connect([&] { client = XipcLinkCreateClient(name.c_str()); });
    EXPECT_TRUE(XipcLinkCheck(server, 1, -1.0));
    XipcLink accepted = XipcLinkAcceptClient(server);
    connect.join();
    ASSERT_NE(accepted, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(XipcLinkSend(client, "over sna", 8), 8);
    char buffer[32];
    EXPECT_EQ(XipcLinkRecv(accepted, buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "over sna");

    // Readiness reaches the manager's window as the link's own notifications.
    Xedm edm = XedmCreate("sna");
    ASSERT_NE(edm, nullptr);
    plex::test::Reader reader;
    reader.per_run = 64;
    ASSERT_NE(XedmLinkAdd(edm, accepted, 0, plex::test::ReadSome, &reader), nullptr);
    EXPECT_EQ(XipcLinkSend(client, "via edm", 7), 7);
    while (reader.got.size() < 7 && XedmDispatch(edm, 30.0)) {
    }
    EXPECT_EQ(reader.got, "via edm");
    EXPECT_TRUE(XipcLinkDestroy(client));
    while (!reader.eof && XedmDispatch(edm, 30.0)) {
    }
    EXPECT_TRUE(reader.eof);
    EXPECT_TRUE(XedmDestroy(edm));
    EXPECT_TRUE(XipcLinkDestroy(accepted));
    EXPECT_TRUE(XipcLinkDestroy(server));
}

TEST_F(SnaLink, GlueRefusesMissingTokensAndBadTimeouts) {
    SnaLuAddress a = Address("LUA");
    server_ = XipcLinkSnaCreateServer(&a);
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(XipcLinkSnaCheck(server_, 1, -2.0), 0);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_EQ(XipcLinkSnaCheck(server_, 1, 0.5), 0); // no pair queued: no wait
    EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
    EXPECT_EQ(XipcLinkSnaCheck(server_, 7, 0.0), 0);
    char buffer[4];
    struct Call {
        const char *name;
        X_INT4 result;
        X_INT4 expected;
    } calls[] = {
        {"check", XipcLinkSnaCheck(nullptr, 0, 0.0), 0},
        {"send", XipcLinkSnaSend(nullptr, "x", 1), 0},
        {"recv", XipcLinkSnaRecv(nullptr, buffer, 4), 0},
        {"block mode", XipcLinkSnaSetBlockMode(nullptr, 1), 0},
        {"destroy", XipcLinkSnaDestroy(nullptr), FALSE},
        {"notify", SnaWinAsyncNotify(nullptr, nullptr, 0, 0), -1},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
    EXPECT_EQ(XipcLinkSnaAcceptClient(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(XipcLinkSnaCreateServer(nullptr), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // Sends and receives need an established token.
    EXPECT_EQ(XipcLinkSnaSend(server_, "x", 1), -1);
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    X_INT4 got = 0;
    EXPECT_EQ(SnaRecv(server_, buffer, 4, 0, 0, &got), SNA_RC_BAD_TOKEN);
}

TEST(SnaTpName, JoinsPrefixNodeAndInstanceUpperCased) {
    std::string long_node(70, 'n');
    struct Case {
        const char *address;
        const char *node; // NULL: the local node, forced to host7
        const char *prefix;
        std::string expected;
    } cases[] = {
        {"LU1", nullptr, "S", "SHOST70"},
        {"LU1", nullptr, "R", "RHOST70"},
        {"LU1.M.P.inst", "serverb", "s", "SSERVERBINST"},
        {"LU1", long_node.c_str(), "S", "S" + std::string(62, 'N') + "0"},
    };
    plex::test::EnvOverride env("ZB_FORCE_NODE_NAME", "host7");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        SnaToken token{};
        ASSERT_TRUE(XipcLinkSnaParseLuAddress(c.address, &token.address));
        token.address.pszNodeName = const_cast<X_STR>(c.node);
        char tp[65];
        plex::sna::CreateSnaTpname(tp, sizeof tp, &token, c.prefix);
        EXPECT_EQ(std::string(tp), c.expected);
    }
}

} // namespace

namespace {

// Every allocation of a client set-up refused in turn: no crash, no leak (asan), and the
// client is refused with an error of its own.
TEST_F(SnaLink, AllocRefusedClientSetUpFailsCleanly) {
    plex::test::EnvOverride fatal("ZB_FATAL_ERROR_CONTINUE", "1");
    plex::test::FdCapture quiet(1);
    long sweeps = 0;
    for (long n = 1; n < 10000; n++) {
        SnaLuAddress a = Address("LUA", "nosuchnode");
        plex::core::FailNthAllocation(n);
        XutErrNumSet(X_ERR_NONE);
        SnaToken *token = XipcLinkSnaCreateClient(&a);
        bool refused = plex::core::FailNthAllocation(0);
        sweeps = n;
        EXPECT_EQ(token, nullptr);
        EXPECT_TRUE(XutErrNumGet() == X_ERR_C || XutErrNumGet() == X_ERR_NO_MEMORY)
            << "allocation " << n << ": " << XutErrNumGet();
        if (!refused)
            break;
    }
    EXPECT_GT(sweeps, 2);
}

} // namespace

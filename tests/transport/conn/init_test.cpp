// The init exchange against a raw tcp peer: headers and "conn_init" messages of every
// kind through the asynchronous and the blocking entry points, the exact bytes this side
// sends, naming, the claimed guaranteed-delivery names, timeouts and a driver that
// queues the header.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/edm.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/time.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/fieldarea.h"
#include "tests/support/pair_link.h"
#include "tests/support/raw_peer.h"
#include "tests/transport/conn/init_fixture.h"
#include "transport/conn/conn.h"

namespace {

using plex::test::ConnectResult;
using plex::test::DispatchUntil;
using plex::test::GoodHeader;
using plex::test::InitFields;
using plex::test::InitHeader;
using plex::test::InitPacket;
using plex::test::Listener;
using plex::test::OnConnect;
using plex::test::RawPeer;

// Each test here runs after SetUp has initialised the connection layer; a fatal failure in SetUp
// makes gtest skip the test body.
class InitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(XconnInit());
        // The tests search captured stdout for catalog numbers, on some accepted rows too, so what
        // gets traced matters. Where the lookup finds no such option the level is left as it is.
        XutOption level = XutOptionLookup("_trace_level_conn");
        if (level != nullptr)
            XutOptionSetEnum(level, "warning");
    }
};

// One peer's opening: what it sends and what the exchange must make of it.
struct HeaderRow {
    const char *name;
    std::string bytes; // header, extra bytes and "conn_init"
    bool ok;
    // Compared only for refused rows and only by the asynchronous test. The blocking entries
    // report X_ERR_CONN_INIT_FAILED whatever the cause.
    X_INT4 err;
    const char *catalog; // a catalog number the output must show, or ""
    // This and char_format are read only through ExpectPeerLearnt, which runs for accepted rows,
    // so refused rows carry 0 in both.
    X_INT2 version;      // the stored protocol version on success
    X_UINT2 char_format; // the peer's character format on success
};

// Filler that follows the 16 header bytes when a row claims a longer header. The count has to
// match the claim: length 20 goes with Extra(4), so "conn_init" starts exactly where the header
// says it ends.
std::string Extra(std::size_t n) {
    return std::string(n, '\x5a');
}

std::vector<HeaderRow> HeaderRows() {
    // Using this machine's own real format keeps that word acceptable, so in each row only the
    // word under test can cause a refusal.
    const std::uint32_t real = static_cast<std::uint32_t>(XutGetRealFormat());
    const std::string init = InitPacket();
    // InitHeader takes version, length, integer format and real format. The rows sit on both sides
    // of each limit: 65 is refused and 66 taken, 32767 taken and 32768 refused, 10016 (16 + 10000
    // extra) taken and 10017 refused. Version 65601 is 65536 + 65: cut to 16 bits it would read as
    // 65 and give 00170, so expecting 00169 shows that the whole word is judged.
    return {
        {"version 64", InitHeader(64, 16, 0, real) + init, false, X_ERR_VALUE_INVALID, "00169", 0,
         0},
        {"version 65", InitHeader(65, 16, 0, real) + init, false, X_ERR_VALUE_INVALID, "00170", 0,
         0},
        {"version 66", InitHeader(66, 16, 0, real) + init, true, 0, "", 66, 437},
        {"version 32767", InitHeader(32767, 16, 0, real) + init, true, 0, "", 32767, 437},
        {"version 32768", InitHeader(32768, 16, 0, real) + init, false, X_ERR_VALUE_INVALID,
         "00169", 0, 0},
        {"version 65536", InitHeader(65536, 16, 0, real) + init, false, X_ERR_VALUE_INVALID,
         "00169", 0, 0},
        {"version 65601", InitHeader(65601, 16, 0, real) + init, false, X_ERR_VALUE_INVALID,
         "00169", 0, 0},
        {"length 15", InitHeader(78, 15, 0, real) + init, false, X_ERR_VALUE_INVALID, "00171", 0,
         0},
        {"length 0xffffffff", InitHeader(78, 0xffffffffu, 0, real) + init, false,
         X_ERR_VALUE_INVALID, "00172", 0, 0},
        {"length 20", InitHeader(78, 20, 0, real) + Extra(4) + init, true, 0, "00175", 78, 437},
        {"length 10016", InitHeader(78, 10016, 0, real) + Extra(10000) + init, true, 0, "00175", 78,
         437},
        {"length 10017", InitHeader(78, 10017, 0, real) + Extra(10001) + init, false,
         X_ERR_VALUE_INVALID, "00172", 0, 0},
        {"integer format 2", InitHeader(78, 16, 2, real) + init, false, X_ERR_VALUE_INVALID,
         "00173", 0, 0},
        {"real format 4", InitHeader(78, 16, 0, 4) + init, false, X_ERR_VALUE_INVALID, "00174", 0,
         0},
        {"real format 3", InitHeader(78, 16, 0, 3) + init, true, 0, "", 78, 37},
    };
}

// The peer connects, sends its bytes, takes this side's header and then keeps the
// connection until this side closes it.
void PeerOpens(RawPeer &peer, int port, const std::string &bytes, std::string *received) {
    ASSERT_TRUE(peer.Connect(port));
    // The lambda outlives this call, so it holds its own copy of the bytes, while received stays
    // the caller's string. That string must live until Join and is not to be read before it.
    peer.Start([bytes, received](RawPeer &p) {
        p.Send(bytes);
        std::string rest;
        p.WaitClosed(&rest);
        *received = rest;
    });
}

// The expected texts and the pid are the default fields of InitPacket, the same for each row; only
// the character format and the version come from the row. Changing those defaults means changing
// this function too.
void ExpectPeerLearnt(Xconn conn, const HeaderRow &row) {
    X_CONST_STR text = nullptr;
    ASSERT_TRUE(XconnGetUniqueSubject(conn, &text));
    EXPECT_STREQ(text, "/peer.one");
    ASSERT_TRUE(XconnGetNode(conn, &text));
    EXPECT_STREQ(text, "peerhost");
    ASSERT_TRUE(XconnGetUser(conn, &text));
    EXPECT_STREQ(text, "peeruser");
    ASSERT_TRUE(XconnGetArch(conn, &text));
    EXPECT_STREQ(text, "x86_64_linux");
    // The start values differ from the expected 4242 and 0, so a getter that reports success
    // without writing its result still fails the comparison.
    X_INT4 pid = 0, int_format = -1;
    ASSERT_TRUE(XconnGetPid(conn, &pid));
    EXPECT_EQ(pid, 4242);
    ASSERT_TRUE(XconnGetIntFormat(conn, &int_format));
    EXPECT_EQ(int_format, 0);
    X_UINT2 char_format = 0;
    ASSERT_TRUE(XconnGetCharFormat(conn, &char_format));
    EXPECT_EQ(char_format, row.char_format);
    EXPECT_EQ(conn->protocol_version, row.version);
}

TEST_F(InitTest, HeadersThroughAcceptConnect) {
    for (const HeaderRow &row : HeaderRows()) {
        SCOPED_TRACE(row.name);
        Listener listener;
        ASSERT_NE(listener.conn, nullptr);
        Xedm edm = XedmCreate("test");
        RawPeer peer;
        std::string received;
        // The listener is already listening, so the peer can connect and send before this side
        // starts to accept.
        PeerOpens(peer, listener.port, row.bytes, &received);
        ConnectResult result;
        plex::test::FdCapture out(1);
        // FALSE with X_ERR_OPERATION_PENDING is the normal start here, not a failure. The outcome
        // arrives later in result, through OnConnect, while DispatchUntil runs the dispatcher.
        EXPECT_FALSE(XconnAcceptConnect(listener.conn, edm, "/me", OnConnect, &result, nullptr));
        EXPECT_EQ(XutErrNumGet(), X_ERR_OPERATION_PENDING);
        ASSERT_TRUE(DispatchUntil(edm, result));
        std::string printed = out.Stop();
        // One callback per exchange, whether it succeeds or fails; a second call would show up as
        // 2.
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.outcome, row.ok ? 1 : 0);
        if (!row.ok) {
            EXPECT_EQ(result.err, row.err);
        }
        if (*row.catalog != '\0') {
            EXPECT_NE(printed.find(std::string("VES-VT-") + row.catalog), std::string::npos)
                << printed;
        }
        // The callback receives the connection after a refusal as well, and the test destroys it
        // in both cases.
        ASSERT_NE(result.conn, nullptr);
        if (row.ok)
            ExpectPeerLearnt(result.conn, row);
        // The exchange let go of every object it added.
        EXPECT_EQ(XedmObjectTraverse(
                      edm, [](Xedm, XedmObject, X_PTR) -> X_INT4 { return 1; }, nullptr),
                  0);
        // The order matters: the peer thread sits in WaitClosed until this side closes, so joining
        // before the destroy would wait on a connection that is still open.
        XconnDestroy(result.conn);
        peer.Join();
        EXPECT_TRUE(XedmDestroy(edm));
    }
}

// Runs the same rows through XconnAccept as the server and XconnSendInit as the client. Output is
// captured only to keep it off the terminal; catalog numbers are checked in the asynchronous test.
TEST_F(InitTest, HeadersThroughBlockingEntries) {
    for (const HeaderRow &row : HeaderRows()) {
        SCOPED_TRACE(row.name);
        {
            Listener listener;
            RawPeer peer;
            std::string received;
            PeerOpens(peer, listener.port, row.bytes, &received);
            plex::test::FdCapture out(1);
            Xconn conn = XconnAccept(listener.conn);
            out.Stop();
            if (row.ok) {
                ASSERT_NE(conn, nullptr) << XutErrNumGet();
                ExpectPeerLearnt(conn, row);
                XconnDestroy(conn);
            } else {
                EXPECT_EQ(conn, nullptr);
                EXPECT_EQ(XutErrNumGet(), X_ERR_CONN_INIT_FAILED);
            }
            // After a refusal there is no connection to destroy, so the peer's WaitClosed depends
            // on XconnAccept having closed the link itself.
            peer.Join();
        }
        {
            // The client side: the peer listens and answers the same way.
            RawPeer peer;
            // Listening comes first because the client link below is built from the port the peer
            // got.
            ASSERT_TRUE(peer.Listen());
            std::string bytes = row.bytes;
            peer.Start([bytes](RawPeer &p) {
                if (!p.Accept())
                    return;
                p.Send(bytes);
                p.WaitClosed();
            });
            XipcLink link =
                XipcLinkCreateClient(("tcp:127.0.0.1:" + std::to_string(peer.port())).c_str());
            ASSERT_NE(link, nullptr);
            Xconn conn = XconnCreate();
            XconnSetLink(conn, link);
            plex::test::FdCapture out(1);
            // This call covers both directions: it sends this side's opening and takes the peer's,
            // which is why the peer's details can be checked as soon as it returns.
            X_BOOL ok = XconnSendInit(conn);
            out.Stop();
            EXPECT_EQ(ok, row.ok ? TRUE : FALSE);
            if (row.ok)
                ExpectPeerLearnt(conn, row);
            else
                EXPECT_EQ(XutErrNumGet(), X_ERR_CONN_INIT_FAILED);
            // Unlike XconnAccept, the client entry leaves the caller holding the connection on
            // failure, so it is destroyed for refused rows too. That also releases the peer for
            // the Join.
            XconnDestroy(conn);
            peer.Join();
        }
    }
}

// The header and "conn_init" this side sends, checked against their layout: four words
// in network order, then a packet of type -10 with the fields str, str, str, int4, str.
struct SentInit {
    std::string header;
    // Holds the whole packet including its leading length word, and stays empty when the length
    // read was short or out of range.
    std::string packet;
};

// Reads one str field by walking the layout: 40 fixed bytes, the extension, one 16-byte descriptor
// per field, then the values. With no extension and five fields, descriptor 4 is at 40 + 64 = 104,
// an inline value at 112, and offsets count from 40 + 80 = 120. The index is not checked against
// the field count, so the caller asserts that count first.
std::string FieldText(const std::string &packet, int index) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(packet.data());
    std::uint32_t ext = plex::test::Read32(p + plex::test::kPkExtLength, false);
    std::uint32_t fields = plex::test::Read32(p + plex::test::kPkFields, false);
    const std::uint8_t *area = p + 40 + ext;
    plex::test::Descriptor d = plex::test::Decode(area + 16 * index);
    // The marker text makes a wrongly typed field fail the caller's comparison with a readable
    // message.
    if (d.type != 3)
        return "<not a str>";
    const std::uint8_t *value = (d.flags & plex::test::kInline) != 0
                                    ? area + 16 * index + 8
                                    : area + 16 * fields + d.offset;
    // The length is taken from the terminating zero byte, not from the descriptor.
    return std::string(reinterpret_cast<const char *>(value));
}

TEST_F(InitTest, SendsTheHeaderAndConnInitAsLaidOut) {
    // Byte by byte, the header has to be assembled from many small reads. In one write,
    // "conn_init" can arrive together with the header, and its bytes must not be lost when the
    // header is taken.
    for (bool byte_wise : {true, false}) {
        SCOPED_TRACE(byte_wise ? "header byte by byte" : "header and conn_init in one write");
        Listener listener;
        XconnSetGmdBaseName(listener.conn, "listener");
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(listener.port));
        SentInit sent;
        // The peer thread fills sent by reference; the checks read it only after Join.
        peer.Start([&sent, byte_wise](RawPeer &p) {
            if (byte_wise) {
                p.SendEachByte(GoodHeader());
                p.Send(InitPacket());
            } else {
                p.Send(GoodHeader() + InitPacket());
            }
            sent.header = p.Recv(16);
            std::string length = p.Recv(4);
            std::uint32_t total = 0;
            if (length.size() == 4)
                std::memcpy(&total, length.data(), 4); // the sender's order: little endian
            // The length counts its own four bytes, so a total of 200 leaves 196 to read. Less
            // than 40 cannot hold the fixed part, and the upper bound keeps a garbled length from
            // asking for a huge read.
            if (total >= 40 && total < 65536)
                sent.packet = length + p.Recv(total - 4);
            p.WaitClosed();
        });
        Xconn conn = XconnAccept(listener.conn);
        ASSERT_NE(conn, nullptr) << XutErrNumGet();
        // The rest of "conn_init" goes out with the next flush at the latest.
        EXPECT_TRUE(XconnFlush(conn));
        XconnDestroy(conn);
        peer.Join();

        // These size checks are fatal because the reads after them index straight into the
        // strings.
        ASSERT_EQ(sent.header.size(), 16u);
        EXPECT_EQ(plex::test::HeaderWord(sent.header, 0), 78u);
        EXPECT_EQ(plex::test::HeaderWord(sent.header, 1), 16u);
        EXPECT_EQ(plex::test::HeaderWord(sent.header, 2), 0u); // x86_64 is little endian
        EXPECT_EQ(plex::test::HeaderWord(sent.header, 3),
                  static_cast<std::uint32_t>(XutGetRealFormat()));
        ASSERT_GE(sent.packet.size(), 40u);
        const auto *p = reinterpret_cast<const std::uint8_t *>(sent.packet.data());
        EXPECT_EQ(sent.packet.size() % 8, 0u);
        EXPECT_EQ(static_cast<std::int32_t>(plex::test::Read32(p + plex::test::kPkType, false)),
                  -10);
        ASSERT_EQ(plex::test::Read32(p + plex::test::kPkFields, false), 5u);
        EXPECT_EQ(FieldText(sent.packet, 0), XsubjectGetUnique());
        char node[256] = {}, user[256] = {};
        EXPECT_EQ(FieldText(sent.packet, 1), XutGetNodeName(node));
        EXPECT_EQ(FieldText(sent.packet, 2), XutGetUserName(user));
        std::uint32_t ext = plex::test::Read32(p + plex::test::kPkExtLength, false);
        // The pid is field 3, so its descriptor is 3 * 16 = 48 bytes into the field area; its
        // value is read from the descriptor itself.
        plex::test::Descriptor pid = plex::test::Decode(p + 40 + ext + 48);
        EXPECT_EQ(pid.type, 7);
        std::int32_t pid_value = 0;
        std::memcpy(&pid_value, pid.value, 4);
        EXPECT_EQ(pid_value, static_cast<std::int32_t>(getpid()));
        EXPECT_EQ(FieldText(sent.packet, 4), "x86_64_linux");
    }
}

// "conn_init" messages that cannot be taken.
TEST_F(InitTest, MalformedConnInitFails) {
    InitFields null_subject;
    null_subject.subject = nullptr;
    InitFields bad_subject;
    bad_subject.subject = "/ /";
    // Three texts and the pid, each of the right type, with the last text left out: only the field
    // count is wrong.
    plex::test::FieldAreaBuilder four(false);
    for (const char *t : {"/peer.one", "a", "b"})
        plex::test::StrField(four, t);
    std::int32_t pid = 1;
    four.Inline(7, 4, &pid, 4);
    // Here the count of five is right and only the first field has the wrong type, so the expected
    // error is a type mismatch and not an invalid message.
    plex::test::FieldAreaBuilder int_first(false);
    int_first.Inline(7, 4, &pid, 4);
    for (const char *t : {"a", "b"})
        plex::test::StrField(int_first, t);
    int_first.Inline(7, 4, &pid, 4);
    plex::test::StrField(int_first, "c");
    struct Row {
        const char *name;
        std::string packet;
        X_INT4 err;
    } rows[] = {
        {"wrong type", InitPacket({}, -19), X_ERR_MSG_INVALID},
        {"four fields", plex::test::AreaPacket(four), X_ERR_MSG_INVALID},
        {"int4 first", plex::test::AreaPacket(int_first), X_ERR_FIELD_TYPE_MISMATCH},
        {"invalid subject", InitPacket(bad_subject), X_ERR_INVALID_SUBJECT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Listener listener;
        Xedm edm = XedmCreate("test");
        RawPeer peer;
        std::string received;
        // The header is a good one, so the failure can come only from the message behind it.
        PeerOpens(peer, listener.port, GoodHeader() + row.packet, &received);
        ConnectResult result;
        plex::test::FdCapture out(1);
        XconnAcceptConnect(listener.conn, edm, "/me", OnConnect, &result, nullptr);
        ASSERT_TRUE(DispatchUntil(edm, result));
        std::string printed = out.Stop();
        // The cause differs by row in result.err, but the same two catalog numbers are expected in
        // the output each time.
        EXPECT_EQ(result.outcome, 0);
        EXPECT_EQ(result.err, row.err);
        EXPECT_NE(printed.find("VES-VT-00166"), std::string::npos) << printed;
        EXPECT_NE(printed.find("VES-VT-00177"), std::string::npos) << printed;
        XconnDestroy(result.conn);
        peer.Join();
        XedmDestroy(edm);
    }
    // A text without a value: the packet reader refuses it before the exchange sees it.
    Listener listener;
    RawPeer peer;
    std::string received;
    // This case expects 00176 in place of the 00166 and 00177 of the rows above, which tells the
    // reader's refusal from one made by the exchange.
    PeerOpens(peer, listener.port, GoodHeader() + InitPacket(null_subject), &received);
    plex::test::FdCapture out(1);
    Xconn conn = XconnAccept(listener.conn);
    std::string printed = out.Stop();
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_CONN_INIT_FAILED);
    EXPECT_NE(printed.find("VES-VT-00176"), std::string::npos) << printed;
    peer.Join();
}

} // namespace

// The reridira process driven by connection-layer clients on loopback: its identity and
// handshakes as a client reads them, routing between clients, guaranteed and ordered
// messages passing untouched, fault hooks, bad input, discovery and the process itself.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <plexcore/msg/propext.h>
#include <plexcore/ut/ident.h>

#include "tests/server/wire_fixture.h"
#include "tests/support/packet.h"

namespace plex::server::test {
namespace {

using plex::test::Reridira;

// Owns a message got from Call or Next and destroys it at the end of the scope, also when a failed
// ASSERT returns early. NULL is allowed, for a reply that never came. Each message belongs to one
// holder, since a copy would destroy it a second time.
struct MsgHold {
    Xmsg msg;
    ~MsgHold() {
        if (msg != nullptr)
            XconnMsgDestroy(msg);
    }
};

// Reads the text at the current field and moves past it, so successive calls walk through a
// message. A failed read is recorded but does not stop the test, and a NULL text is given as "".
std::string Str(Xmsg msg) {
    X_STR v = nullptr;
    EXPECT_TRUE(XmsgNextStr(msg, &v));
    return v == nullptr ? "" : v;
}
X_INT4 Int4(Xmsg msg) {
    X_INT4 v = -1;
    EXPECT_TRUE(XmsgNextInt4(msg, &v));
    return v;
}

// Makes a request without fields; a NULL dest leaves the destination unset. The caller destroys it
// with XmsgDestroy, also after sending it, while received messages go to XconnMsgDestroy.
Xmsg Make(X_INT4 type, const char *dest = "_server") {
    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(type));
    if (dest != nullptr)
        XmsgSetDest(msg, dest);
    return msg;
}

TEST(Reridira, ProcessPortsAndStops) {
    Reridira server;
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.Command("ports"),
              "ok " + std::to_string(server.tcp_port()) + " " + std::to_string(server.udp_port()));
    // A second server on the same port refuses to start.
    Reridira second({"--port", std::to_string(server.tcp_port())}, false);
    EXPECT_FALSE(second.started());
    // The wait status must show a normal exit with a nonzero code, which tells a refusal to start
    // from a crash.
    int status = second.Stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    // The end of the control input ends it, and so does SIGTERM.
    status = server.Stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Reridira third;
    ASSERT_TRUE(third.started());
    // Stop has already ended the first server, so the signal needs a fresh process. Code 0 shows
    // that SIGTERM leads to an orderly exit and does not kill the process.
    status = third.Signal(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The client reads the announced version and the server's identity from the init
// exchange, and each request form gets its reply, whatever was announced.
TEST(Reridira, HandshakesAsAClientReadsThem) {
    Reridira server({"--protocol", "74", "--name", "srv_a", "--usid", "/srv/a"});
    ASSERT_TRUE(server.started());
    // Names without a leading slash get this prefix, so the client "rel_66" is known to the server
    // as "/site/rel_66".
    ASSERT_EQ(server.Command("prefix /site"), "ok");
    struct Row {
        X_INT4 version;
        X_INT4 request;
        X_INT4 reply;
    } rows[] = {{66, -2, -1}, {73, -75, -74}, {74, -81, -80}, {78, -75, -74}, {77, -81, -80}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.request);
        // Set before the client connects, because the version is read in the init exchange.
        ASSERT_EQ(server.Command("version " + std::to_string(row.version)), "ok");
        std::string usid = "rel_" + std::to_string(row.version);
        WireClient client(server.link_name(), usid);
        ASSERT_TRUE(client.ok());
        EXPECT_EQ(client.conn()->protocol_version, row.version);
        X_CONST_STR text = nullptr;
        XconnGetUniqueSubject(client.conn(), &text);
        EXPECT_STREQ(text, "/srv/a");
        X_INT4 pid = 0;
        XconnGetPid(client.conn(), &pid);
        EXPECT_EQ(pid, server.pid());
        Xmsg call = Make(row.request);
        XmsgAppendStr(call, "project");
        XmsgAppendStr(call, "ident");
        // The server must show this 2 again as the client's "disconnect" item.
        XmsgAppendInt2(call, 2);
        X_CONST_STR names[] = {usid.c_str(), "topic"};
        XmsgAppendStrArray(call, names, 2);
        // The oldest form has no flags for its subjects. The server then lists each with 1, so
        // version 66 gives "/site/rel_66:1,/site/topic:1", while the other forms give
        // "/site/topic:0" from the flags sent here.
        if (row.request != -2) {
            X_INT4 lb[] = {1, 0};
            XmsgAppendInt4Array(call, lb, 2);
        }
        // This form ends with two more fields, which the others lack.
        if (row.request == -81) {
            XmsgAppendInt4(call, 1);
            XmsgAppendStr(call, "");
        }
        MsgHold reply{client.Call(call)};
        XmsgDestroy(call);
        ASSERT_NE(reply.msg, nullptr);
        X_INT4 type = 0;
        XmsgGetTypeNum(reply.msg, &type);
        EXPECT_EQ(type, row.reply);
        XmsgSetCurrent(reply.msg, 0);
        EXPECT_EQ(Int4(reply.msg), 1);
        EXPECT_EQ(Str(reply.msg), "reridira ready");
        EXPECT_EQ(Str(reply.msg), "/site");
        std::string view = server.Command("client /site/" + usid);
        EXPECT_EQ(Reridira::Item(view, "handshaken"), "1");
        EXPECT_EQ(Reridira::Item(view, "disconnect"), "2");
        EXPECT_EQ(Reridira::Item(view, "subs"),
                  "/site/" + usid + ":1,/site/topic:" + (row.request == -2 ? "1" : "0"));
        // The client lives in the test's own process, so that is the pid the server should have
        // learned.
        EXPECT_EQ(Reridira::Item(view, "pid"), std::to_string(getpid()));
    }
    // Scripted refusals: the status and info, and the result code, as the client reads
    // them; the refused client is not handshaken.
    ASSERT_EQ(server.Command("answer -75 status=0 info=no%20entry"), "ok");
    ASSERT_EQ(server.Command("answer -83 code=4711"), "ok");
    WireClient refused(server.link_name(), "/c/refused");
    ASSERT_TRUE(refused.ok());
    EXPECT_FALSE(refused.Handshake());
    Xmsg connect = Make(-83);
    XmsgAppendStr(connect, "me");
    MsgHold coded{refused.Call(connect)};
    XmsgDestroy(connect);
    ASSERT_NE(coded.msg, nullptr);
    XmsgSetCurrent(coded.msg, 0);
    EXPECT_EQ(Str(coded.msg), "me");
    EXPECT_EQ(Int4(coded.msg), 4711);
    std::vector<std::string> lines;
    // The two are the refused connect call and the -83 request; the init exchange is not counted.
    EXPECT_EQ(server.Command("received /c/refused", &lines), "ok 2");
    EXPECT_EQ(Reridira::Item(server.Command("client /c/refused"), "handshaken"), "0");
}

TEST(Reridira, CredentialedDialogueChecksThePasswordBlock) {
    Reridira server;
    ASSERT_TRUE(server.started());
    ASSERT_EQ(server.Command("credentials alice s3cret"), "ok");
    // Runs the whole two-step dialogue on a connection of its own and returns the result code, or
    // -1 without a second reply. The client is destroyed on return, so the server is asked about
    // it afterwards. Only EXPECT is used inside, because ASSERT cannot be used in a function that
    // returns a value.
    auto open = [&](const char *usid, const char *password) {
        WireClient client(XconnCreateClientTcp("127.0.0.1", server.tcp_port()));
        EXPECT_TRUE(client.ok());
        Xmsg connect = Make(-83);
        XmsgAppendStr(connect, "ident");
        MsgHold r1{client.Call(connect)};
        XmsgDestroy(connect);
        EXPECT_NE(r1.msg, nullptr);
        // The block has 84 bytes: the user name in the first 64, filled up with zeros, then the
        // encoded password as five 4-byte words, 20 bytes from offset 64.
        unsigned char block[84] = {'a', 'l', 'i', 'c', 'e'};
        X_UINT4 record[5];
        EXPECT_TRUE(XutPasswordStrEncode(password, record));
        std::memcpy(block + 64, record, 20);
        Xmsg open_call = Make(-85);
        XmsgAppendInt4(open_call, 2);
        XmsgAppendBinary(open_call, block, 84);
        XmsgAppendStr(open_call, usid);
        XmsgAppendStr(open_call, "project");
        XmsgAppendInt4(open_call, 1);
        XmsgAppendInt2(open_call, 0);
        MsgHold r2{client.Call(open_call)};
        XmsgDestroy(open_call);
        EXPECT_NE(r2.msg, nullptr);
        if (r2.msg == nullptr)
            return -1;
        XmsgSetCurrent(r2.msg, 0);
        X_INT4 code = Int4(r2.msg);
        if (code != 0) {
            // Refused: the server closes the link.
            EXPECT_EQ(client.Next(), nullptr);
            // Next also gives NULL when the time runs out; the error number shows that the link
            // was really closed.
            EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_FILE);
        }
        return code;
    };
    EXPECT_EQ(open("/c/good", "s3cret"), 0);
    EXPECT_NE(open("/c/bad", "wrong"), 0);
    // The refused client is asked for by number, as the second to connect.
    EXPECT_EQ(Reridira::Item(server.Command("client 2"), "handshaken"), "0");
    // The form names both steps of the dialogue, with the comma between them written as %2c.
    EXPECT_EQ(Reridira::Item(server.Command("client /c/good"), "form"),
              "client_connect_call%2cclient_open_call");
}

TEST(Reridira, RoutesBetweenClients) {
    Reridira server;
    ASSERT_TRUE(server.started());
    WireClient a(server.link_name(), "/c/a"), b(server.link_name(), "/c/b"),
        c(server.link_name(), "/c/c");
    // Both patterns match "/news/sport", yet one copy is due. A second copy of "one" would show up
    // where "two" is expected.
    ASSERT_TRUE(a.Handshake({"/news/*", "/news/..."}));
    ASSERT_TRUE(b.Handshake({"/news/sport"}));
    ASSERT_TRUE(c.Handshake());
    ASSERT_TRUE(c.Publish("/news/sport", "one")); // a once, b
    ASSERT_TRUE(a.Publish("/news/x/y", "two"));   // a itself
    // The case differs from the "/c/c" that c connected with, and the message must still find it.
    ASSERT_TRUE(a.Publish("/C/C", "three"));      // c by its unique subject
    EXPECT_EQ(a.NextText(), "one");
    EXPECT_EQ(a.NextText(), "two");
    EXPECT_EQ(b.NextText(), "one");
    EXPECT_EQ(c.NextText(), "three");
    // Unsubscribed with -76: the next message to a's patterns reaches only b's.
    Xmsg unsub = Make(-76);
    XmsgAppendStr(unsub, "/news/*");
    XmsgAppendInt4(unsub, 0);
    XmsgAppendInt4(unsub, 1);
    ASSERT_TRUE(a.Send(unsub));
    XmsgDestroy(unsub);
    ASSERT_TRUE(server.Wait("received /c/a 2"));
    ASSERT_TRUE(c.Publish("/news/sport", "four"));
    ASSERT_TRUE(c.Publish("/c/a", "five"));
    EXPECT_EQ(a.NextText(), "four"); // still under "/news/..."
    // "five" goes to a's unique subject and serves as an end mark: read right after "four", it
    // shows that "four" came once.
    EXPECT_EQ(a.NextText(), "five");
    EXPECT_EQ(b.NextText(), "four");
}

// Guaranteed and ordered messages arrive with their numbers, flags and stream id as
// sent, and the receiver's "gmd_ack" reaches the sender.
TEST(Reridira, GuaranteedAndOrderedPassUntouched) {
    Reridira server;
    ASSERT_TRUE(server.started());
    WireClient pub(server.link_name(), "/c/pub"), sub(server.link_name(), "/c/sub");
    ASSERT_TRUE(pub.Handshake());
    ASSERT_TRUE(sub.Handshake({"/g"}));
    Xmsg g = Make(-30, "/g");
    XmsgAppendStr(g, "guaranteed");
    // The client numbers nothing while auto_gmd is off, so mode, number and resend flag are set by
    // hand. With 41, a number given anew along the way would be noticed.
    XmsgSetDeliveryMode(g, 1);
    XmsgSetSeqNum(g, 41);
    XmsgSetResendMode(g, 1);
    XmsgSetSender(g, "/c/pub");
    ASSERT_TRUE(pub.Send(g));
    XmsgDestroy(g);
    pub.conn()->auto_sod = 1; // the sender numbers its ordered message and names its stream
    Xmsg o = Make(-30, "/g");
    XmsgAppendStr(o, "ordered");
    XmsgSetDeliveryMode(o, 3);
    ASSERT_TRUE(pub.Send(o));
    XmsgDestroy(o);
    MsgHold got{sub.Next()};
    ASSERT_NE(got.msg, nullptr);
    X_UINT4 seq = 0;
    X_INT4 resend = 0, mode = 0;
    XmsgGetSeqNum(got.msg, &seq);
    XmsgGetResendMode(got.msg, &resend);
    XmsgGetDeliveryMode(got.msg, &mode);
    EXPECT_EQ(seq, 41u);
    EXPECT_EQ(resend, 1);
    EXPECT_EQ(mode, 1);
    MsgHold ordered{sub.Next()};
    ASSERT_NE(ordered.msg, nullptr);
    XmsgGetSeqNum(ordered.msg, &seq);
    // The ordered message has a numbering of its own that starts at 1, unaffected by the 41 before
    // it.
    EXPECT_EQ(seq, 1u);
    std::vector<std::string> lines;
    server.Command("received /c/pub", &lines);
    // The server has logged the handshake, the guaranteed message and the ordered one, so the last
    // line holds the stream id.
    ASSERT_EQ(lines.size(), 3u);
    std::string sid = Reridira::Item(lines[2], "sid");
    EXPECT_FALSE(sid.empty());
    X_INT4 kind = 0;
    char *got_sid = nullptr;
    // The stream id travels as extension property -99 and must equal the one the server saw
    // arriving.
    ASSERT_TRUE(XmsgPropExtGet(ordered.msg, -99, &kind, &got_sid, nullptr));
    EXPECT_EQ(sid, got_sid);
    // The acknowledgement is routed like any message, here to the publisher's unique subject.
    Xmsg ack = Make(-11, "/c/pub");
    XmsgAppendInt4(ack, 41);
    ASSERT_TRUE(sub.Send(ack));
    XmsgDestroy(ack);
    MsgHold relayed{pub.Next()};
    ASSERT_NE(relayed.msg, nullptr);
    X_INT4 type = 0;
    XmsgGetTypeNum(relayed.msg, &type);
    EXPECT_EQ(type, -11);
}

TEST(Reridira, FaultHooksAndADelayedReplyHoldsNobodyElse) {
    Reridira server;
    ASSERT_TRUE(server.started());
    WireClient slow(server.link_name(), "/c/slow"), fast(server.link_name(), "/c/fast"),
        quiet(server.link_name(), "/c/quiet");
    ASSERT_TRUE(slow.Handshake({"/t"}));
    ASSERT_TRUE(fast.Handshake({"/t"}));
    ASSERT_TRUE(quiet.Handshake({"/t"}));
    ASSERT_EQ(server.Command("delay -19 30"), "ok");
    ASSERT_EQ(server.Command("silence /c/quiet on"), "ok");
    Xmsg probe = Make(-19, nullptr);
    ASSERT_TRUE(slow.Send(probe));
    XmsgDestroy(probe);
    // The probe and the publication come over different connections, so their order is not given.
    // Waiting here makes sure the reply is already pending when "/t" is published.
    ASSERT_TRUE(server.Wait("msg /c/slow -19"));
    ASSERT_TRUE(fast.Publish("/t", "not held back"));
    EXPECT_EQ(fast.NextText(), "not held back");
    EXPECT_EQ(slow.NextText(), "not held back"); // before the delayed reply
    ASSERT_EQ(server.Command("silence /c/quiet off"), "ok");
    ASSERT_EQ(server.Command("inject /c/quiet -30 sender=/x server=far field=str:in%20jected"),
              "ok");
    MsgHold injected{quiet.Next()};
    ASSERT_NE(injected.msg, nullptr);
    X_STR sender = nullptr;
    XmsgGetSender(injected.msg, &sender);
    EXPECT_STREQ(sender, "/x");
    XmsgSetCurrent(injected.msg, 0);
    EXPECT_EQ(Str(injected.msg), "in jected"); // "not held back" never reached it
    ASSERT_EQ(server.Command("drop /c/fast"), "ok");
    EXPECT_EQ(fast.Next(), nullptr);
    // Three clients were connected and one was dropped, which leaves two.
    EXPECT_TRUE(server.Wait("live 2"));
}

// Bad input closes only the client that sent it; another client keeps receiving.
TEST(Reridira, BadInputClosesOnlyItsClient) {
    Reridira server({"--slow-limit", "100000"});
    ASSERT_TRUE(server.started());
    WireClient watcher(server.link_name(), "/c/watcher"), pub(server.link_name(), "/c/pub");
    ASSERT_TRUE(watcher.Handshake({"/t"}));
    ASSERT_TRUE(pub.Handshake());
    // Each act spoils a fresh connection in its own way. The loop then checks that the server
    // closed it and that pub and watcher still work.
    struct Row {
        const char *name;
        std::function<void(WireClient &)> act;
    } rows[] = {
        {"a message before the handshake", [](WireClient &c) { c.Publish("/t", "early"); }},
        {"a handshake request with wrong fields",
         [](WireClient &c) {
             Xmsg m = Make(-75);
             XmsgAppendStr(m, "only one field");
             c.Send(m);
             XmsgDestroy(m);
         }},
        {"a corrupt packet",
         [](WireClient &c) {
             // The packet is well formed but for its probe word. It is sent on the link beneath
             // the connection layer, which would otherwise build a correct packet itself.
             plex::test::PacketBuilder packet;
             packet.probe = 0x12345678;
             std::vector<std::uint8_t> bytes = packet.DefaultExt().Bytes();
             XipcLink link = nullptr;
             XconnGetLink(c.conn(), &link);
             XipcLinkSend(link, bytes.data(), static_cast<X_INT4>(bytes.size()));
         }},
        {"a link closed in the middle of a packet",
         [](WireClient &c) {
             // Only six bytes go out before the sending side is shut. The client object stays
             // open, so the server has to notice the end of input within a packet.
             std::uint8_t half[] = {0x40, 0, 0, 0, 0xef, 0xbe};
             XipcLink link = nullptr;
             XconnGetLink(c.conn(), &link);
             XipcLinkSend(link, half, sizeof half);
             int fd = -1;
             XconnGetSocket(c.conn(), &fd);
             shutdown(fd, SHUT_WR);
         }},
    };
    X_INT4 closed = 0;
    for (auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The count makes each subject unique, from "/bad/0" to "/bad/3", so no row takes over or
        // waits for another's client.
        std::string usid = std::string("/bad/") + std::to_string(closed);
        WireClient bad(server.link_name(), usid);
        ASSERT_TRUE(bad.ok());
        row.act(bad);
        EXPECT_TRUE(server.Wait("gone " + usid));
        closed++;
        ASSERT_TRUE(pub.Publish("/t", row.name));
        // This also proves that "early" was not routed: the watcher subscribes to "/t" and would
        // have read that text first.
        EXPECT_EQ(watcher.NextText(), row.name);
    }
    // Junk in place of the init header never becomes a client at all.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.tcp_port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const char junk[] = "GET / HTTP/1.0\r\n\r\n";
    // MSG_NOSIGNAL turns a send on a closed link into an error; otherwise SIGPIPE could end the
    // test process. The 19 bytes include the text's terminating zero.
    ASSERT_GT(send(fd, junk, sizeof junk, MSG_NOSIGNAL), 0);
    // The server's own header and conn_init may come; then the link is closed.
    ssize_t n = 0;
    size_t got = 0;
    char chunk[512];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) == 1 && (n = recv(fd, chunk, sizeof chunk, 0)) > 0)
        got += static_cast<size_t>(n);
    // Closed by the server: an end of file, or a reset for the junk it never read.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n;
    EXPECT_LT(got, 512u);
    close(fd);
    ASSERT_TRUE(pub.Publish("/t", "after the junk"));
    EXPECT_EQ(watcher.NextText(), "after the junk");
    // The watcher, the publisher and the four bad clients take the numbers 1 to 6, so the junk
    // connection would have been 7.
    EXPECT_EQ(server.Command("clients").find("7"), std::string::npos)
        << "the junk never became a client";
    // A subscriber that never reads is closed once its output passes the limit.
    WireClient sink(server.link_name(), "/c/sink");
    ASSERT_TRUE(sink.Handshake({"/flood"}));
    std::string big(8000, 'x');
    // The sink never calls Next, so its output piles up at the server, beyond what the sockets
    // take, until it passes the 100000 bytes. The bound of 4000 messages, 32 million bytes, ends
    // the loop should the server never close it.
    for (int i = 0;
         i < 4000 && server.Command("client /c/sink").find("live=1") != std::string::npos; i++)
        ASSERT_TRUE(pub.Publish("/flood", big)) << i;
    EXPECT_TRUE(server.Wait("gone /c/sink")) << server.Command("client /c/sink");
    ASSERT_TRUE(pub.Publish("/t", "after the sink"));
    std::string last;
    // Skips whatever the watcher still has waiting until the marker is read. An empty text means
    // that nothing came in time and ends the loop too.
    while (last != "after the sink" && !(last = watcher.NextText()).empty()) {
    }
    EXPECT_EQ(last, "after the sink");
}

TEST(Reridira, TakeoverAndServerDestinations) {
    Reridira server;
    ASSERT_TRUE(server.started());
    WireClient first(server.link_name(), "/c/same");
    ASSERT_TRUE(first.Handshake());
    // Claims the unique subject that the first client still holds; the newer client wins.
    WireClient second(server.link_name(), "/c/same");
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second.Handshake());
    EXPECT_EQ(first.Next(), nullptr); // closed by the takeover
    // A request to ".../_server" is the server's own.
    Xmsg sub = Make(-70, "/some/prefix/_Server");
    XmsgAppendStr(sub, "/topic");
    XmsgAppendInt4(sub, 1);
    ASSERT_TRUE(second.Send(sub));
    XmsgDestroy(sub);
    // The request is sent without waiting for a reply, so the server's control side tells when the
    // subscription is in place.
    EXPECT_TRUE(server.Wait("subscribed /c/same /topic"));
}

TEST(Reridira, DiscoveryOverUdp) {
    Reridira server({"--protocol", "77", "--name", "disco"});
    ASSERT_TRUE(server.started());
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Without this option the system refuses to send to the broadcast address used below.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one, and the answers come back to it.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    auto ask = [&](const char *to, const std::string &request) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server.udp_port()));
        inet_pton(AF_INET, to, &addr.sin_addr);
        sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&addr),
               sizeof addr);
    };
    // Waits up to ten seconds. "(none)" stands for no datagram, which keeps it apart from an empty
    // one; a failed recv gives an empty text.
    auto reply = [&] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return std::string("(none)");
        char buf[1024];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    };
    using namespace std::string_literals;
    // The s suffix keeps the zero byte in the string, where a plain literal would end at it. The
    // requests need it too: "46 mynode" is sent as 10 bytes.
    std::string want = "77 disco tcp:127.0.0.1:" + std::to_string(server.tcp_port()) + "\0"s;
    ask("127.0.0.1", "46 mynode\0"s);
    EXPECT_EQ(reply(), want);
    ask("127.255.255.255", "46 mynode\0"s);
    EXPECT_EQ(reply(), want);
    ask("127.0.0.1", "45 mynode\0"s); // too old: ignored
    ask("127.0.0.1", "46 mynode"s);   // no terminating zero: ignored
    ask("127.0.0.1", "47 other\0"s);
    // Three requests went out but one answer is due. Had an ignored one been answered, the surplus
    // reply would be read below in place of the scripted text.
    EXPECT_EQ(reply(), want);
    // The count covers all datagrams received, including the two that were ignored.
    EXPECT_TRUE(server.Wait("udp 5"));
    // Scripts two datagrams for the next request, sent exactly as given: the first lacks the
    // terminating zero of a normal answer, and the second is 512 bytes of filler. One request must
    // bring both, in this order.
    ASSERT_EQ(server.Command("udp-script 46%20x%20tcp:a:1 " + std::string(512, 'y')), "ok");
    ask("127.0.0.1", "46 n\0"s);
    EXPECT_EQ(reply(), "46 x tcp:a:1");
    EXPECT_EQ(reply(), std::string(512, 'y'));
    close(fd);
}

} // namespace
} // namespace plex::server::test

// The traffic log: start and stop sequences against what the file holds, a name that is
// not registered, credentials blanked on the logged copy only, and two threads logging
// while the file is closed and reopened.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/file.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/msgdump.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"
#include "tests/transport/conn/conn_fixture.h"
#include "tests/transport/conn/gmd_fixture.h"

namespace {

using plex::test::ConnOnScript;
using plex::test::DumpMsg;
using plex::test::OutputCapture;
using plex::test::StrMsg;
using plex::test::TempDir;

// Every message the file holds, read back as text.
std::vector<Xmsg> ReadBack(const std::string &path) {
    std::vector<Xmsg> out;
    XmsgFile file = XmsgFileCreate(path.c_str(), 0);
    // A file that can't be opened gives an empty list, so a caller sees it as a wrong count or an
    // unequal list, not as a crash.
    if (file == nullptr)
        return out;
    Xmsg msg = nullptr;
    // A read may succeed and still leave no message, so both are checked. Clearing msg after each
    // push keeps a message already stored from being taken for a new one. The caller must destroy
    // what is returned.
    while (XmsgFileRead(file, &msg) && msg != nullptr) {
        out.push_back(msg);
        msg = nullptr;
    }
    XmsgFileDestroy(file);
    return out;
}

// A file's reader names the sender "_file"; the rest must be as sent.
std::vector<std::string> Dumps(const std::vector<Xmsg> &msgs) {
    std::vector<std::string> out;
    for (Xmsg m : msgs) {
        std::string d = DumpMsg(m);
        // The 12 replaced below is the length of "sender=_file", 7 for "sender=" and 5 for
        // "_file". Only the first match is changed.
        size_t at = d.find("sender=_file");
        if (at != std::string::npos)
            d.replace(at, 12, "sender=(none)");
        out.push_back(d);
        // The messages end here, so the caller's vector holds dead handles afterwards and must not
        // be used again.
        XmsgDestroy(m);
    }
    return out;
}

// The type is looked up before it is made, so one already registered under this name is reused.
// The static runs this once per process.
XmsgMt OtherType() {
    static XmsgMt mt = [] {
        XmsgMt made = XmsgMtLookup("log_test_other");
        return made != nullptr ? made : XmsgMtCreate("log_test_other", 4711, "str");
    }();
    return mt;
}

Xmsg OtherMsg(const char *text) {
    Xmsg m = XmsgCreate(OtherType());
    XmsgAppendStr(m, text);
    return m;
}

// A connection on the scripted link and a log file registered under its path.
struct Logged {
    // Member order matters: path is built from tmp, and at_path and fp from path. Destruction runs
    // the other way, so the directory goes last, after the file is closed and the connection
    // fixture is gone.
    TempDir tmp;
    ConnOnScript on;
    std::string path = tmp.file("traffic.log");
    std::string at_path = "@" + path;
    FILE *fp = XutOpenFile(path.c_str(), "w");
    ~Logged() {
        if (fp != nullptr)
            XutCloseFile(fp);
    }
    // Takes ownership of the message, so tests can pass a freshly made one inline.
    void Send(Xmsg m) {
        EXPECT_TRUE(XconnMsgSend(on.conn, m));
        XmsgDestroy(m);
    }
    // Hands the message straight to the connection's read callbacks, so no bytes need to be
    // scripted on the link. It also destroys the message.
    void Receive(Xmsg m) {
        XconnReadCbCall(on.conn, m, 0);
        XmsgDestroy(m);
    }
    std::vector<std::string> Held() {
        // ReadBack opens the path on its own, so anything still in this handle's buffer would be
        // missing from it.
        XutFlushFile(fp);
        return Dumps(ReadBack(path));
    }
};

// Consumes its argument, which lets the expected lists be built from temporaries without a leak.
std::string Dump(Xmsg m) {
    std::string d = DumpMsg(m);
    XmsgDestroy(m);
    return d;
}

TEST(ConnLog, StartAndStopSequences) {
    {
        SCOPED_TRACE("out, all types, then stopped");
        Logged l;
        ASSERT_TRUE(XconnLogOutStart(l.on.conn, l.path.c_str(), nullptr));
        l.Send(StrMsg(3, 'a'));
        l.Send(OtherMsg("o1"));
        ASSERT_TRUE(XconnLogOutStop(l.on.conn, l.path.c_str(), nullptr));
        // Sent after the stop, so it must be absent from the expected list.
        l.Send(StrMsg(3, 'b'));
        EXPECT_EQ(l.Held(), (std::vector<std::string>{Dump(StrMsg(3, 'a')), Dump(OtherMsg("o1"))}));
    }
    {
        SCOPED_TRACE("in, one type, through @name");
        Logged l;
        ASSERT_TRUE(XconnLogInStart(l.on.conn, l.at_path.c_str(), OtherType()));
        // Kept out by its type; the send two lines on is kept out by its direction.
        l.Receive(StrMsg(3, 'a'));
        l.Receive(OtherMsg("o2"));
        l.Send(OtherMsg("not logged"));
        EXPECT_EQ(l.Held(), std::vector<std::string>{Dump(OtherMsg("o2"))});
    }
    {
        SCOPED_TRACE("two types on one name, in and out");
        Logged l;
        // Registrations on one name add up: two outgoing ones differing in type and one incoming
        // for all types. Each message is still written once, in the order it passed.
        ASSERT_TRUE(XconnLogOutStart(l.on.conn, l.path.c_str(), OtherType()));
        ASSERT_TRUE(XconnLogOutStart(l.on.conn, l.path.c_str(), plex::test::StrType()));
        ASSERT_TRUE(XconnLogInStart(l.on.conn, l.path.c_str(), nullptr));
        l.Send(OtherMsg("x"));
        l.Send(StrMsg(2, 'y'));
        l.Receive(OtherMsg("z"));
        EXPECT_EQ(l.Held(), (std::vector<std::string>{Dump(OtherMsg("x")), Dump(StrMsg(2, 'y')),
                                                      Dump(OtherMsg("z"))}));
    }
}

TEST(ConnLog, StopNeedsTheSamePointer) {
    Logged l;
    ASSERT_TRUE(XconnLogOutStart(l.on.conn, l.path.c_str(), nullptr));
    // Equal text at another address: the stop compares the name's pointer, so this one is not
    // found and logging goes on, as the next send shows.
    std::string copy = l.path;
    EXPECT_FALSE(XconnLogOutStop(l.on.conn, copy.c_str(), nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    l.Send(StrMsg(1, 'k'));
    EXPECT_EQ(l.Held().size(), 1u);
    EXPECT_FALSE(XconnLogInStart(nullptr, l.path.c_str(), nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XconnLogOutStop(l.on.conn, nullptr, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(ConnLog, AnUnregisteredNameIsReportedPerMessage) {
    TempDir tmp;
    ConnOnScript on;
    std::string name = tmp.file("never_opened.log");
    // Starting succeeds although no file is registered under the name; the trouble only shows when
    // a message is to be logged, and even then the send itself succeeds.
    ASSERT_TRUE(XconnLogOutStart(on.conn, name.c_str(), nullptr));
    OutputCapture out;
    XutErrNumSet(X_ERR_NONE);
    for (int i = 0; i < 2; i++) {
        Xmsg m = OtherMsg("lost");
        EXPECT_TRUE(XconnMsgSend(on.conn, m));
        XmsgDestroy(m);
    }
    std::string text = out.text();
    size_t first = text.find("log_test_other");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("log_test_other", first + 1), std::string::npos) << text;
    // Two sends must give exactly two mentions of the type, so a third search, starting past the
    // second, has to fail.
    EXPECT_EQ(text.find("log_test_other", text.find("log_test_other", first + 1) + 1),
              std::string::npos)
        << text;
    EXPECT_FALSE(XutFileExists(name.c_str()));
}

// With binary false the second field is a string instead of a binary block, which makes the
// message break its type's grammar.
Xmsg ClientOpenCall(bool binary) {
    Xmsg m = XmsgCreate(XmsgMtLookupByNum(-85));
    XmsgAppendInt4(m, 2);
    // sizeof counts the inner and the closing zero byte: 4 + 1 + 16 + 1 = 22.
    const char secret[] = "user\0encoded-password";
    if (binary)
        XmsgAppendBinary(m, secret, sizeof secret);
    else
        XmsgAppendStr(m, "not binary");
    XmsgAppendStr(m, "usid");
    XmsgAppendStr(m, "project");
    XmsgAppendInt4(m, 0);
    XmsgAppendInt2(m, 0);
    return m;
}

Xmsg ConnectCall(const char *credentials) {
    Xmsg m = XmsgCreate(XmsgMtLookupByNum(-81));
    XmsgAppendStr(m, "project");
    XmsgAppendStr(m, "ident");
    XmsgAppendInt2(m, 0);
    const char *subjects[] = {"/a"};
    XmsgAppendStrArray(m, subjects, 1);
    X_INT4 lb[] = {1};
    XmsgAppendInt4Array(m, lb, 1);
    XmsgAppendInt4(m, 0);
    // The credentials are the seventh field, index 6 when read back.
    XmsgAppendStr(m, credentials);
    return m;
}

TEST(ConnLog, CredentialsAreBlankedOnTheLoggedCopyOnly) {
    Logged l;
    ASSERT_TRUE(XconnLogOutStart(l.on.conn, l.path.c_str(), nullptr));
    ASSERT_TRUE(XconnLogInStart(l.on.conn, l.path.c_str(), nullptr));
    Xmsg open = ClientOpenCall(true);
    // Dumped before the send, to prove that blanking leaves the caller's message alone.
    std::string before = DumpMsg(open);
    ASSERT_TRUE(XconnMsgSend(l.on.conn, open));
    ASSERT_TRUE(XconnFlush(l.on.conn));
    EXPECT_EQ(DumpMsg(open), before);
    // The link must still carry the real credentials, or the other side could not use them.
    EXPECT_NE(l.on.device->sent.find("encoded-password"), std::string::npos);
    XmsgDestroy(open);
    l.Receive(ConnectCall("user:secret"));
    OutputCapture out;
    l.Receive(ClientOpenCall(false));
    EXPECT_NE(out.text().find("client_open_call"), std::string::npos);
    l.Receive(OtherMsg("after")); // a failed block leaves nothing that stops the reader

    std::vector<Xmsg> held = ReadBack(l.path);
    // The third does not match its type's grammar: it is reported, never written clear.
    ASSERT_EQ(held.size(), 3u) << plex::test::ReadFile(l.path);
    EXPECT_EQ(plex::test::TextOf(held[2]), "after");
    // The binary block: zeros of its length.
    XmsgSetCurrent(held[0], 1);
    X_PTR data = nullptr;
    X_INT4 size = 0;
    ASSERT_TRUE(XmsgNextBinary(held[0], &data, &size));
    ASSERT_EQ(size, static_cast<X_INT4>(sizeof "user\0encoded-password"));
    EXPECT_EQ(std::string(static_cast<char *>(data), static_cast<size_t>(size)),
              std::string(static_cast<size_t>(size), '\0'));
    // The credentials text: empty.
    XmsgSetCurrent(held[1], 6);
    X_STR text = nullptr;
    ASSERT_TRUE(XmsgNextStr(held[1], &text));
    EXPECT_STREQ(text, "");
    // A neighbouring field is still intact, so only the credentials were emptied.
    XmsgSetCurrent(held[1], 1);
    ASSERT_TRUE(XmsgNextStr(held[1], &text));
    EXPECT_STREQ(text, "ident");
    // The raw bytes are searched too, since a partly written record could hold text that the
    // message reader never returns.
    std::string file = plex::test::ReadFile(l.path);
    EXPECT_EQ(file.find("secret"), std::string::npos);
    EXPECT_EQ(file.find("not binary"), std::string::npos);
    for (Xmsg m : held)
        XmsgDestroy(m);
}

TEST(ConnLog, TwoThreadsIntoOneFileWhileItIsReopened) {
    // Thread mode is switched on before either connection is made.
    XconnInitThreads();
    Logged l;
    ConnOnScript second;
    ASSERT_TRUE(XconnLogOutStart(l.on.conn, l.path.c_str(), nullptr));
    ASSERT_TRUE(XconnLogOutStart(second.conn, l.path.c_str(), nullptr));
    constexpr int kCount = 200;
    auto sender = [](Xconn conn, char fill) {
        for (int i = 0; i < kCount; i++) {
            Xmsg m = StrMsg(64, fill);
            XconnMsgSend(conn, m);
            XmsgDestroy(m);
        }
    };
    std::atomic<bool> done{false};
    OutputCapture out; // a send between close and reopen reports the missing file
    std::thread closer([&] {
        // Only this thread touches l.fp until it is joined. It reopens with "a" because "w" would
        // wipe what was logged so far, and it leaves the last handle for the destructor to close.
        while (!done.load()) {
            XutCloseFile(l.fp);
            l.fp = XutOpenFile(l.path.c_str(), "a");
        }
    });
    std::thread a(sender, l.on.conn, 'a');
    std::thread b(sender, second.conn, 'b');
    a.join();
    b.join();
    // Set only after both senders are joined, so the file keeps being closed and reopened for as
    // long as they send.
    done = true;
    closer.join();
    std::vector<Xmsg> held = ReadBack(l.path);
    // Only an upper bound, 400, can be checked: messages sent while the file is closed are not
    // logged.
    EXPECT_LE(held.size(), static_cast<size_t>(2 * kCount));
    for (Xmsg m : held) {
        std::string t = plex::test::TextOf(m);
        // A text mixing the two letters, or of another length, would mean that writes of the two
        // threads ran into each other.
        EXPECT_TRUE(t == std::string(64, 'a') || t == std::string(64, 'b')) << t;
        XmsgDestroy(m);
    }
}

} // namespace

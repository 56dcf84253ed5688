// The guaranteed-delivery policy: opening the files with the fallback to memory and its
// report, resending oldest first, failing one message and every expired one through the
// "gmd_failure" process callbacks, and deleting the files.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/time.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "messages/msg.h"
#include "tests/support/capture.h"
#include "tests/support/options.h"
#include "tests/support/tempdir.h"
#include "tests/transport/conn/conn_fixture.h"
#include "tests/transport/conn/gmd_fixture.h"
#include "transport/conn/spool.h"

namespace {

using plex::test::ConnOnScript;
using plex::test::EnsureOption;
using plex::test::GmdMsg;
using plex::test::PeerTables;
using plex::test::SplitPackets;
using plex::test::TempDir;
using plex::test::TextOf;

void SetWallTime(X_INT8 seconds) {
    XutTimeStruct t{seconds, 0};
    ASSERT_TRUE(XutSetTestWallTimeStruct(&t));
}

// A linked connection whose GMD files go to a fresh temporary directory under base "b".
struct GmdLinked {
    TempDir tmp;
    ConnOnScript on;
    explicit GmdLinked(const char *type = "default", bool dir = true) {
        XutOptionSetStr(EnsureOption("ipc_gmd_directory", X_OPTION_STRING), tmp.path().c_str());
        // Set each time, even to the default, so that a memory type chosen by an earlier test does
        // not carry over.
        EXPECT_TRUE(XutOptionSetEnum(XutOptionLookup("ipc_gmd_type"), type));
        if (dir)
            XconnSetGmdDirName(on.conn, "client1");
        XconnSetGmdBaseName(on.conn, "b");
    }
    // Points into client1 even when no directory name was set, so a row without one can check that
    // nothing appeared there.
    std::string File(const char *ext) const { return tmp.path() + "/gmd/client1/b" + ext; }
};

// The sequence numbers and resend modes of every packet the link took.
struct Sent {
    // The three lists run in parallel: index i of each describes the same packet.
    std::vector<X_UINT4> seq;
    std::vector<X_INT4> resend;
    std::vector<std::string> text;
};

Sent SentOf(const std::string &stream) {
    bool whole = false;
    Sent out;
    PeerTables peer;
    for (const std::string &p : SplitPackets(stream, &whole)) {
        Xmsg msg = peer.Read(p);
        if (msg == nullptr) {
            ADD_FAILURE() << "unreadable packet";
            continue;
        }
        out.seq.push_back(msg->seq_num);
        out.resend.push_back(msg->resend_mode);
        out.text.push_back(TextOf(msg));
        XmsgDestroy(msg);
    }
    // whole starts as false, so this passes only if SplitPackets reported a complete stream.
    EXPECT_TRUE(whole);
    return out;
}

// What the library prints on both standard streams meanwhile.
struct Printed {
    // Capturing starts when the object is made, so it has to be declared before the call whose
    // output is wanted. text() ends both captures and puts standard output before standard error,
    // whatever order they were written in.
    plex::test::FdCapture out{1};
    plex::test::FdCapture err{2};
    std::string text() { return out.Stop() + err.Stop(); }
};

X_INT4 SpoolCount(Xconn conn) {
    X_INT4 n = -1;
    EXPECT_TRUE(XconnSpoolGetNumMsgs(conn->spool, &n));
    return n;
}

TEST(ConnGmdOpen, FilesMemoryAndFallback) {
    struct Row {
        const char *what;
        const char *type;
        bool dir; // a GMD directory name is set
        bool files;
        bool report;
    };
    // Asking for memory is no failure and prints no report, while a missing directory name leads
    // to memory as well but with the report.
    const Row rows[] = {
        {"files", "default", true, true, false},
        {"memory type", "memory", true, false, false},
        {"default unique subject", "default", false, false, true},
    };
    for (const Row &r : rows) {
        GmdLinked env(r.type, r.dir);
        Printed out;
        // True in each row: falling back to memory counts as success, and the caller learns of it
        // only from the report or the names.
        ASSERT_TRUE(XconnGmdFileCreate(env.on.conn)) << r.what;
        X_CONST_STR name = nullptr;
        ASSERT_TRUE(XconnSpoolGetName(env.on.conn->spool, &name));
        // The spool and the sequence table must agree: either both use the files or both are in
        // memory.
        EXPECT_STREQ(name, r.files ? "b" : "memory") << r.what;
        ASSERT_TRUE(XconnHsnGetName(env.on.conn->gmd_hsn, &name));
        EXPECT_STREQ(name, r.files ? "b" : "memory") << r.what;
        EXPECT_EQ(plex::test::FileSize(env.File(".map")) >= 0, r.files) << r.what;
        EXPECT_EQ(plex::test::FileSize(env.File(".hsn")) >= 0, r.files) << r.what;
        std::string text = out.text();
        EXPECT_EQ(text.find("guaranteed-delivery files") != std::string::npos, r.report)
            << r.what << ": " << text;
        EXPECT_EQ(text.find("in memory only") != std::string::npos, r.report) << r.what;
        EXPECT_EQ(text.find(": error = <"), std::string::npos) << r.what; // left out for 13
        EXPECT_FALSE(XconnGmdFileCreate(env.on.conn)) << r.what;
        EXPECT_EQ(XutErrNumGet(), X_ERR_ALREADY_EXISTS) << r.what;
    }
    EXPECT_FALSE(XconnGmdFileCreate(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(ConnGmdOpen, ACorruptSequenceTableFallsBackAndLeavesTheSpool) {
    GmdLinked env;
    ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
    Xmsg msg = GmdMsg(10);
    ASSERT_TRUE(XconnMsgSend(env.on.conn, msg));
    XmsgDestroy(msg);
    std::string map = plex::test::ReadFile(env.File(".map"));
    std::string data = plex::test::ReadFile(env.File(".msg"));
    // Destroying the connection and creating another stands for a restart. The names are set per
    // connection, so the new one needs both again to reach the same files.
    XconnDestroy(env.on.conn);
    env.on.conn = XconnCreate();
    XconnSetGmdDirName(env.on.conn, "client1");
    XconnSetGmdBaseName(env.on.conn, "b");
    plex::test::WriteFile(env.File(".hsn"), "not a table");
    Printed out;
    ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
    X_CONST_STR name = nullptr;
    ASSERT_TRUE(XconnSpoolGetName(env.on.conn->spool, &name));
    // Only the .hsn file is damaged, yet the spool is in memory too: the two use files as a pair
    // or not at all.
    EXPECT_STREQ(name, "memory");
    std::string printed = out.text();
    EXPECT_NE(printed.find("in memory only"), std::string::npos) << printed;
    // The fallback must not touch what an earlier run stored, so both files are compared byte for
    // byte.
    EXPECT_EQ(plex::test::ReadFile(env.File(".map")), map);
    EXPECT_EQ(plex::test::ReadFile(env.File(".msg")), data);
}

// The lines of a captured text, without their ends.
std::vector<std::string> LinesOf(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // A final newline adds no empty entry, while two newlines in a row do. When the last line has
    // no newline, end becomes the size and at moves past it, which ends the loop.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The lines of a report with each line's leading "hh:mm:ss: " taken off.
std::vector<std::string> Untimed(const std::string &text) {
    std::vector<std::string> lines = LinesOf(text);
    for (std::string &l : lines) {
        // The ten characters are eight of time plus a colon and a space: "12:34:56: text" becomes
        // "text". The length is tested first so the indexes stay in range, and a line that starts
        // with XconnSpoolCreate has no colon at index 2 and is left alone.
        if (l.size() >= 10 && l[2] == ':' && l[5] == ':' && l.compare(8, 2, ": ") == 0)
            l.erase(0, 10);
    }
    return lines;
}

// Files in the GMD directory that refuse the reopen: a corrupt map (24), and a foreign
// file at the map's name (1). Each falls back to memory; only the 24 names its error.
TEST(ConnGmdOpen, RefusedFilesFallBackWithTheirReport) {
    enum class Plant { kShortMap, kSymlink, kFifo };
    struct Row {
        const char *what;
        Plant plant;
        const char *perror_line; // nullptr: the error has no C detail to print
        const char *end_line;
    };
    const Row rows[] = {
        {"map shorter than its header", Plant::kShortMap, nullptr, ": error = <file corrupt>."},
        {"map is a symbolic link", Plant::kSymlink,
         "XconnSpoolCreate: Too many levels of symbolic links", "."},
        {"map is a fifo", Plant::kFifo, "XconnSpoolCreate: Operation not permitted", "."},
    };
    // The link and fifo rows expect a perror-style line in the output, so such lines are switched
    // on first.
    ASSERT_TRUE(XutPerrorSetEnable(1));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        GmdLinked env;
        ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
        Xmsg msg = GmdMsg(10);
        ASSERT_TRUE(XconnMsgSend(env.on.conn, msg));
        XmsgDestroy(msg);
        XconnDestroy(env.on.conn);
        env.on.conn = XconnCreate();
        XconnSetGmdDirName(env.on.conn, "client1");
        XconnSetGmdBaseName(env.on.conn, "b");
        std::string map = env.File(".map");
        switch (r.plant) {
        case Plant::kShortMap:
            plex::test::WriteFile(map, std::string(10, '\0'));
            break;
        case Plant::kSymlink: {
            // The target is a copy of the valid map, so the open can only object to the link and
            // not to the contents.
            std::string target = env.tmp.path() + "/elsewhere";
            plex::test::WriteFile(target, plex::test::ReadFile(map));
            // symlink and mkfifo fail on a name that exists, so the map goes first.
            ASSERT_EQ(unlink(map.c_str()), 0);
            ASSERT_EQ(symlink(target.c_str(), map.c_str()), 0);
            break;
        }
        case Plant::kFifo:
            ASSERT_EQ(unlink(map.c_str()), 0);
            ASSERT_EQ(mkfifo(map.c_str(), 0600), 0);
            break;
        }
        std::string data = plex::test::ReadFile(env.File(".msg"));
        Printed out;
        ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
        std::string printed = out.text();
        X_CONST_STR name = nullptr;
        ASSERT_TRUE(XconnSpoolGetName(env.on.conn->spool, &name));
        EXPECT_STREQ(name, "memory");
        ASSERT_TRUE(XconnHsnGetName(env.on.conn->gmd_hsn, &name));
        EXPECT_STREQ(name, "memory");
        EXPECT_EQ(plex::test::ReadFile(env.File(".msg")), data);
        // The whole output is compared, so an extra, missing or misplaced line fails. The perror
        // line comes first, then the two warnings.
        std::vector<std::string> want;
        if (r.perror_line != nullptr)
            want.push_back(r.perror_line);
        want.push_back("VES-VT-00142-W Could not open the guaranteed-delivery files b of "
                       "connection <NO NAME>");
        want.push_back(r.end_line);
        want.push_back("VES-VT-00143-W Guaranteed messages are kept in memory only and do not "
                       "survive a restart.");
        EXPECT_EQ(Untimed(printed), want);
    }
}

// Message i carries its letter four times: aaaa, bbbb and so on. The letters are meant for small
// counts; the large run in the concurrency test compares numbers only.
void SendNumbered(Xconn conn, int n) {
    for (int i = 0; i < n; i++) {
        Xmsg msg = GmdMsg(4, static_cast<char>('a' + i));
        ASSERT_TRUE(XconnMsgSend(conn, msg));
        // The caller gives the message up right after the send, so later resends and failure
        // reports depend on what the spool kept.
        XmsgDestroy(msg);
    }
}

TEST(ConnGmdResend, OldestFirstAsResendsAcrossTheWrap) {
    for (const char *type : {"default", "memory"}) {
        // The second start crosses from 0x7fffffff to 0x80000000, where a signed comparison
        // changes its order; the third passes 0xffffffff, after which new numbers are smaller than
        // old ones. Sorting by plain value would put newer messages ahead of older ones there.
        for (X_UINT4 start : {1u, 0x7ffffffeu, 0xfffffffeu}) {
            SCOPED_TRACE(std::string(type) + " from " + std::to_string(start));
            GmdLinked env(type);
            ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
            // The spool's number is set one below the wanted start, so 0xfffffffd is meant to let
            // the first message take 0xfffffffe.
            env.on.conn->spool->hsn = start - 1;
            SendNumbered(env.on.conn, 4);
            ASSERT_TRUE(XconnFlush(env.on.conn));
            Sent first = SentOf(env.on.device->sent);
            // Cleared after the flush, so that only resent packets are read the second time.
            env.on.device->sent.clear();
            ASSERT_TRUE(XconnGmdResend(env.on.conn));
            ASSERT_TRUE(XconnFlush(env.on.conn));
            Sent again = SentOf(env.on.device->sent);
            EXPECT_EQ(again.seq, first.seq);
            EXPECT_EQ(again.text, (std::vector<std::string>{"aaaa", "bbbb", "cccc", "dddd"}));
            EXPECT_EQ(again.resend, (std::vector<X_INT4>{1, 1, 1, 1}));
            // A resend neither removes a message nor spools it again.
            EXPECT_EQ(SpoolCount(env.on.conn), 4);
        }
    }
}

TEST(ConnGmdResend, AfterARestartOpensTheFiles) {
    GmdLinked env;
    ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
    SendNumbered(env.on.conn, 3);
    XconnDestroy(env.on.conn);
    env.on.conn = XconnCreate();
    // The new connection needs its own link, and env.on.device is passed along to be pointed at
    // the new device, so sent holds only what follows the restart.
    env.on.link = plex::test::ScriptLinkCreate(&env.on.device);
    XconnSetLink(env.on.conn, env.on.link);
    XconnSetGmdDirName(env.on.conn, "client1");
    XconnSetGmdBaseName(env.on.conn, "b");
    // There is no XconnGmdFileCreate here: the resend itself must open the files and find the
    // three messages in them.
    ASSERT_TRUE(XconnGmdResend(env.on.conn));
    ASSERT_TRUE(XconnFlush(env.on.conn));
    Sent again = SentOf(env.on.device->sent);
    EXPECT_EQ(again.seq, (std::vector<X_UINT4>{1, 2, 3}));
    EXPECT_EQ(SpoolCount(env.on.conn), 3);
}

TEST(ConnGmdResend, NothingSpooledAndChecks) {
    GmdLinked env;
    ASSERT_TRUE(XconnGmdResend(env.on.conn));
    // With no files from an earlier run there is nothing to resend, so no spool is opened.
    EXPECT_EQ(env.on.conn->spool, nullptr);
    EXPECT_TRUE(env.on.device->sent.empty());

    Xmsg msg = GmdMsg(4);
    EXPECT_FALSE(XconnGmdMsgResend(env.on.conn, msg)); // no number
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    msg->seq_num = 5;
    EXPECT_FALSE(XconnGmdMsgResend(env.on.conn, msg)); // no spool
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
    msg->resend_mode = 0;
    EXPECT_TRUE(XconnGmdMsgResend(env.on.conn, msg));
    // The message's own resend mode is the same afterwards, and a message that is not in the spool
    // is not added by resending it.
    EXPECT_EQ(msg->resend_mode, 0);
    EXPECT_EQ(SpoolCount(env.on.conn), 0);
    XmsgDestroy(msg);
    EXPECT_FALSE(XconnGmdMsgResend(env.on.conn, msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    EXPECT_FALSE(XconnGmdResend(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(ConnGmdResend, ASortedReadThatFailsIsReturned) {
    GmdLinked env;
    ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
    SendNumbered(env.on.conn, 2);
    // Flushed before the clear, so that no first send is still buffered and turns up as a resend.
    ASSERT_TRUE(XconnFlush(env.on.conn));
    env.on.device->sent.clear();
    // The packets' bytes no longer match their entries.
    std::string data = plex::test::ReadFile(env.File(".msg"));
    ASSERT_GT(data.size(), 64u);
    // The first 16 bytes and the total length stay as they were, so the failure comes from the
    // packet bytes and not from a short file.
    plex::test::WriteFile(env.File(".msg"),
                          data.substr(0, 16) + std::string(data.size() - 16, 'x'));
    EXPECT_FALSE(XconnGmdResend(env.on.conn));
    EXPECT_EQ(XutErrNumGet(), X_ERR_FILE_CORRUPT);
    EXPECT_TRUE(env.on.device->sent.empty());
}

// What the "gmd_failure" callbacks saw.
struct Failures {
    // Entry i of each list belongs to the same report.
    std::vector<X_UINT4> seq;
    std::vector<std::string> name, text;
    std::vector<X_INT4> err;
    std::vector<X_REAL8> time;
    // Makes the callback run the check again from inside, to see that a message being failed is
    // not failed a second time.
    bool read_on_conn = false;
};

void OnFailure(X_PTR object, X_PTR call_data, X_PTR argument) {
    auto *f = static_cast<Failures *>(argument);
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    Xmsg msg = data->msg;
    XmsgSetCurrent(msg, 0);
    Xmsg inner = nullptr;
    X_STR name = nullptr;
    X_INT4 err = 0;
    X_REAL8 time = 0;
    // The Next calls read in order, so this is the order of the fields: the undelivered message, a
    // name, the error and the time.
    ASSERT_TRUE(XmsgNextMsg(msg, &inner));
    ASSERT_TRUE(XmsgNextStr(msg, &name));
    ASSERT_TRUE(XmsgNextInt4(msg, &err));
    ASSERT_TRUE(XmsgNextReal8(msg, &time));
    f->seq.push_back(inner->seq_num);
    f->text.push_back(TextOf(inner));
    f->name.push_back(name);
    f->err.push_back(err);
    f->time.push_back(time);
    // The report is stored before re-entering, so a repeated failure of the same message would add
    // a second entry.
    if (f->read_on_conn)
        XconnGmdCheck(static_cast<Xconn>(object), XutGetWallTime());
}

TEST(ConnGmdCheck, EachExpiredMessageFailsOnce) {
    for (bool reentrant : {false, true}) {
        for (const char *type : {"default", "memory"}) {
            SCOPED_TRACE(std::string(type) + (reentrant ? " re-entered" : ""));
            GmdLinked env(type);
            Failures f;
            f.read_on_conn = reentrant;
            XmsgMt failure = XmsgMtLookup("gmd_failure");
            ASSERT_NE(XconnProcessCbCreate(env.on.conn, failure, OnFailure, &f), nullptr);
            SetWallTime(1000);
            // Three messages sent at 1000 follow: the first takes the connection's 10 seconds and
            // expires at 1010, the second has 100 and expires at 1100, the third has 0 and does
            // not expire.
            ASSERT_TRUE(XconnSetTimeout(env.on.conn, X_CONN_TIMEOUT_DELIVERY, 10.0));
            ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
            SendNumbered(env.on.conn, 1); // the connection's 10 s
            Xmsg longer = GmdMsg(4, 'L');
            XmsgSetDeliveryTimeout(longer, 100.0);
            ASSERT_TRUE(XconnMsgSend(env.on.conn, longer));
            XmsgDestroy(longer);
            Xmsg none = GmdMsg(4, 'N');
            XmsgSetDeliveryTimeout(none, 0.0);
            ASSERT_TRUE(XconnMsgSend(env.on.conn, none));
            XmsgDestroy(none);

            Printed out;
            ASSERT_TRUE(XconnGmdCheck(env.on.conn, 1009.0));
            EXPECT_TRUE(f.seq.empty());
            SetWallTime(1010);
            // The limit itself counts as expired. The second check at the same time must find
            // nothing new, so seq holds 1 just once.
            ASSERT_TRUE(XconnGmdCheck(env.on.conn, 1010.0));
            ASSERT_TRUE(XconnGmdCheck(env.on.conn, 1010.0));
            EXPECT_EQ(f.seq, std::vector<X_UINT4>{1});
            EXPECT_EQ(f.text, std::vector<std::string>{"aaaa"});
            EXPECT_EQ(f.name, std::vector<std::string>{"N/A"});
            EXPECT_EQ(f.err, std::vector<X_INT4>{X_ERR_GMD_SENDER_TIMEOUT});
            // The time reported is that of the send, not the 1010 of the failure.
            EXPECT_EQ(f.time, std::vector<X_REAL8>{1000.0});
            EXPECT_EQ(SpoolCount(env.on.conn), 2); // the built-in handler deleted it
            std::string printed = out.text();
            EXPECT_NE(printed.find("delivery timeout of"), std::string::npos);
            std::vector<std::string> lines = Untimed(printed);
            // Only the first three lines are compared. The min matters because resize would
            // otherwise pad a short output with empty lines.
            lines.resize(std::min<size_t>(lines.size(), 3));
            EXPECT_EQ(lines,
                      (std::vector<std::string>{
                          "VES-VT-00121-W Guaranteed delivery failed with "
                          "X_ERR_GMD_SENDER_TIMEOUT on connection <NO NAME>.",
                          std::string("VES-VT-00122-W The undelivered message was sent at ") +
                              XutTimeNumToStr(1000.0) + ".",
                          "VES-VT-00123-W It was not acknowledged within its delivery timeout "
                          "of 10 seconds."}));
            // 5000 is past 1100, so the second message fails now.
            SetWallTime(5000);
            ASSERT_TRUE(XconnGmdCheck(env.on.conn, 5000.0));
            EXPECT_EQ(f.seq, (std::vector<X_UINT4>{1, 2}));
            EXPECT_EQ(SpoolCount(env.on.conn), 1); // the one without a timeout stays
            // 0 stands for no expiry: the one message left has no timeout.
            EXPECT_EQ(env.on.conn->spool->earliest_expiration, 0.0);
        }
    }
}

TEST(ConnGmdCheck, ZeroTimeoutBadNowAndAReopenedSpool) {
    GmdLinked env;
    Failures f;
    ASSERT_NE(XconnProcessCbCreate(env.on.conn, XmsgMtLookup("gmd_failure"), OnFailure, &f),
              nullptr);
    SetWallTime(1000);
    ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
    Xmsg msg = GmdMsg(4);
    XmsgSetDeliveryTimeout(msg, 5.0);
    ASSERT_TRUE(XconnMsgSend(env.on.conn, msg));
    XmsgDestroy(msg);
    SetWallTime(2000);
    // The message's own 5 seconds ran out at 1005, but a connection timeout of 0 keeps the check
    // from failing it.
    ASSERT_TRUE(XconnGmdCheck(env.on.conn, 2000.0)); // the connection's timeout is 0
    EXPECT_TRUE(f.seq.empty());
    EXPECT_FALSE(XconnGmdCheck(env.on.conn, -1.0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    // A NaN compares false with every number, so a plain test for now below 0 would let it pass.
    EXPECT_FALSE(XconnGmdCheck(env.on.conn, std::nan("")));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);

    // Reopened with the expired entry, and a later insert of a longer timeout.
    XconnDestroy(env.on.conn);
    env.on.conn = XconnCreate();
    // Callbacks belong to a connection, so the new one needs its own; f is still empty and is used
    // again.
    ASSERT_NE(XconnProcessCbCreate(env.on.conn, XmsgMtLookup("gmd_failure"), OnFailure, &f),
              nullptr);
    XconnSetGmdDirName(env.on.conn, "client1");
    XconnSetGmdBaseName(env.on.conn, "b");
    ASSERT_TRUE(XconnSetTimeout(env.on.conn, X_CONN_TIMEOUT_DELIVERY, 10.0));
    ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
    Xmsg later = GmdMsg(4, 'z');
    // Expires at 3000. Its insert must not hide the earlier limit of 1005 that came back with the
    // files.
    XmsgSetDeliveryTimeout(later, 1000.0);
    ASSERT_TRUE(XconnMsgSend(env.on.conn, later));
    XmsgDestroy(later);
    ASSERT_TRUE(XconnGmdCheck(env.on.conn, 2000.0));
    EXPECT_EQ(f.seq, std::vector<X_UINT4>{1});
    // The send time has to come from the files, because the clock stands at 2000 by now.
    EXPECT_EQ(f.time, std::vector<X_REAL8>{1000.0});
}

// Sends in one thread while another runs the check: every message either stays spooled
// or fails exactly once.
TEST(ConnGmdCheck, ConcurrentWithSends) {
    XconnInitThreads();
    GmdLinked env("memory");
    std::mutex lock;
    Failures f;
    std::pair<std::mutex *, Failures *> both{&lock, &f};
    ASSERT_NE(XconnProcessCbCreate(
                  env.on.conn, XmsgMtLookup("gmd_failure"),
                  [](X_PTR, X_PTR call_data, X_PTR argument) {
                      auto *pair = static_cast<std::pair<std::mutex *, Failures *> *>(argument);
                      std::lock_guard<std::mutex> hold(*pair->first);
                      Xmsg inner = nullptr;
                      Xmsg msg = static_cast<XconnProcessCbData *>(call_data)->msg;
                      XmsgSetCurrent(msg, 0);
                      if (XmsgNextMsg(msg, &inner))
                          pair->second->seq.push_back(inner->seq_num);
                  },
                  &both),
              nullptr);
    SetWallTime(1000);
    ASSERT_TRUE(XconnSetTimeout(env.on.conn, X_CONN_TIMEOUT_DELIVERY, 1.0));
    ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
    constexpr int kCount = 300;
    std::atomic<bool> done{false};
    std::thread checker([&] {
        X_INT8 now = 1000;
        // The clock moves on a second with each round while messages live for one, so some can
        // expire while others are still being sent.
        while (!done.load()) {
            SetWallTime(++now);
            XconnGmdCheck(env.on.conn, static_cast<X_REAL8>(now));
        }
    });
    std::thread sender([&] { SendNumbered(env.on.conn, kCount); });
    sender.join();
    // Set only after the sender is done, so checks can run during the whole of the sending; the
    // checker is joined before the counts are read.
    done = true;
    checker.join();
    std::lock_guard<std::mutex> hold(lock);
    std::vector<X_UINT4> failed = f.seq;
    std::sort(failed.begin(), failed.end());
    // Once sorted, a number reported twice would stand next to itself, which adjacent_find looks
    // for.
    EXPECT_EQ(std::adjacent_find(failed.begin(), failed.end()), failed.end());
    // No message may be lost: with 120 failed, 180 must still be spooled.
    EXPECT_EQ(static_cast<int>(failed.size()) + SpoolCount(env.on.conn), kCount);
}

TEST(ConnGmdFailure, Arguments) {
    GmdLinked env;
    Failures f;
    ASSERT_NE(XconnProcessCbCreate(env.on.conn, XmsgMtLookup("gmd_failure"), OnFailure, &f),
              nullptr);
    struct Row {
        const char *what;
        bool conn;
        X_UINT4 seq;
        const char *name;
        X_INT4 err_num;
        bool spool;
        X_INT4 err;
    };
    const Row rows[] = {
        {"no connection", false, 1, "p", X_ERR_GMD_SENDER_TIMEOUT, true, X_ERR_NULL_POINTER},
        {"number 0", true, 0, "p", X_ERR_GMD_SENDER_TIMEOUT, true, X_ERR_VALUE_INVALID},
        {"error 0", true, 1, "p", 0, true, X_ERR_VALUE_INVALID},
        {"no name", true, 1, nullptr, X_ERR_GMD_SENDER_TIMEOUT, true, X_ERR_NULL_POINTER},
        {"no spool", true, 1, "p", X_ERR_GMD_SENDER_TIMEOUT, false, X_ERR_VALUE_INVALID},
        {"not spooled", true, 9, "p", X_ERR_GMD_SENDER_TIMEOUT, true, X_ERR_NOT_FOUND},
    };
    for (const Row &r : rows) {
        // The first row that needs a spool opens it and sends message 1; later rows use the same
        // one, which is why 9 is not found.
        if (r.spool && env.on.conn->spool == nullptr) {
            ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
            SendNumbered(env.on.conn, 1);
        }
        if (!r.spool && env.on.conn->spool != nullptr)
            continue;
        EXPECT_FALSE(XconnGmdFailure(r.conn ? env.on.conn : nullptr, r.seq, r.name, r.err_num))
            << r.what;
        EXPECT_EQ(XutErrNumGet(), r.err) << r.what;
    }
    EXPECT_TRUE(f.seq.empty());
    Printed out;
    ASSERT_TRUE(XconnGmdFailure(env.on.conn, 1, "proc", X_ERR_GMD_SENDER_TIMEOUT));
    EXPECT_EQ(f.seq, std::vector<X_UINT4>{1});
    EXPECT_EQ(f.name, std::vector<std::string>{"proc"});
    // After the failure is reported the message is gone from the spool.
    EXPECT_EQ(SpoolCount(env.on.conn), 0);
}

TEST(ConnGmdFileDelete, RefusedWhileOpenThenDeletesBoth) {
    GmdLinked env;
    ASSERT_TRUE(XconnGmdFileCreate(env.on.conn));
    SendNumbered(env.on.conn, 1);
    EXPECT_FALSE(XconnGmdFileDelete(env.on.conn));
    EXPECT_EQ(XutErrNumGet(), X_ERR_IN_USE);
    // A refusal must leave all three files, not delete some of them first.
    for (const char *ext : {".map", ".msg", ".hsn"})
        EXPECT_GE(plex::test::FileSize(env.File(ext)), 0) << ext;
    XconnDestroy(env.on.conn);
    env.on.conn = XconnCreate();
    // The delete works from the names alone: this connection has not opened its files.
    XconnSetGmdDirName(env.on.conn, "client1");
    XconnSetGmdBaseName(env.on.conn, "b");
    EXPECT_TRUE(XconnGmdFileDelete(env.on.conn));
    for (const char *ext : {".map", ".msg", ".hsn"})
        EXPECT_LT(plex::test::FileSize(env.File(ext)), 0) << ext;
    EXPECT_TRUE(XconnGmdFileDelete(env.on.conn)); // nothing left is no failure
    EXPECT_FALSE(XconnGmdFileDelete(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace

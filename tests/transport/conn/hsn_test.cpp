// Highest-sequence-number tables: the ".hsn" file read back from fixtures, appended and
// rewritten byte for byte, reopened, a failed append undone; the duplicate and update
// rules with their wrap; expiry; file deletes; prints.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/spool.h>
#include <plexcore/ut/err.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/transport/conn/gmd_fixture.h"
#include "transport/conn/conn.h"
#include "transport/conn/hsn.h"

namespace {

using plex::test::FaultIo;
using plex::test::FileSize;
using plex::test::GmdEnv;
using plex::test::IoKind;
using plex::test::ReadFile;
using plex::test::WriteFile;

// One file record: the key, a NUL, then the number as four little-endian bytes. Rec("/a", 7) is 2f
// 61 00 07 00 00 00, so the number starts at offset 3, the file pos that the print test expects.
std::string Rec(const std::string &key, uint32_t n) {
    std::string r = key + std::string(1, '\0') + std::string(4, '\0');
    plex::test::PutLe32(r, key.size() + 1, n);
    return r;
}

XconnAck Ack(const char *sender, X_UINT4 seq, const char *sid = nullptr, X_INT4 resend = 0) {
    XconnAck ack{};
    ack.sender = const_cast<char *>(sender);
    ack.sod_sid = sid;
    ack.seq_num = seq;
    ack.resend = resend;
    return ack;
}

std::string printed;
// Output piles up in printed across calls, so it has to be cleared before a print that is to be
// read.
int Capture(X_CONST_STR format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printed += text;
    return n;
}

// The number a table holds for a sender (without making an entry: -1 when it has none).
long long NumberOf(XconnHsn hsn, const char *sender) {
    printed.clear();
    XconnHsnPrint(hsn, Capture);
    std::string out = printed;
    // The comma after the key makes the match end there, so "/a" does not pick up the line for
    // "/a.s". The search is case-sensitive and needs the spelling the table prints.
    std::string key = std::string("  stream key = ") + sender + ",  hsn value = ";
    size_t at = out.find(key);
    if (at == std::string::npos)
        return -1;
    // stoll stops at the first character after the digits. A long long holds every unsigned 32-bit
    // number and leaves -1 free for "no entry": 0xfffffff9 comes back as 4294967289.
    return std::stoll(out.substr(at + key.size()));
}

TEST(HsnFile, FixturesLoadOrAreRefused) {
    struct Row {
        const char *what;
        std::string bytes;
        X_INT4 err;
        std::vector<std::pair<const char *, long long>> want;
    };
    // Zero bytes before or between records are skipped, and a key met twice becomes one entry that
    // keeps the first spelling and takes the later number. A file that ends inside a record is
    // refused whole: "number cut" keeps five of the record's seven bytes, so two of the number's
    // four are left, and "trailing bytes" is a key without its NUL.
    std::vector<Row> rows = {
        {"valid", Rec("/a", 7) + Rec("/b", 9), X_ERR_NONE, {{"/a", 7}, {"/b", 9}}},
        {"NUL runs",
         Rec("/a", 7) + std::string(5, '\0') + Rec("/b", 9),
         X_ERR_NONE,
         {{"/a", 7}, {"/b", 9}}},
        {"leading NULs", std::string(3, '\0') + Rec("/a", 7), X_ERR_NONE, {{"/a", 7}}},
        {"key again in another case", Rec("/a/B", 7) + Rec("/A/b", 12), X_ERR_NONE, {{"/a/B", 12}}},
        {"number cut", Rec("/a", 7) + Rec("/b", 9).substr(0, 5), X_ERR_FILE_CORRUPT, {}},
        {"trailing bytes", Rec("/a", 7) + "/b", X_ERR_FILE_CORRUPT, {}},
        {"empty", "", X_ERR_NONE, {}},
    };
    for (const Row &row : rows) {
        GmdEnv env;
        ASSERT_NE(XconnGetGmdDir(env.on.conn), nullptr);
        WriteFile(env.File("h", ".hsn"), row.bytes);
        XconnHsn hsn = XconnHsnCreate(env.on.conn, "h", 0);
        if (row.err != X_ERR_NONE) {
            EXPECT_EQ(hsn, nullptr) << row.what;
            EXPECT_EQ(XutErrNumGet(), row.err) << row.what;
        } else {
            ASSERT_NE(hsn, nullptr) << row.what << " " << XutErrNumGet();
            for (const auto &[key, n] : row.want)
                EXPECT_EQ(NumberOf(hsn, key), n) << row.what << " " << key;
            XconnHsnDestroy(hsn);
        }
        // Loading must not change the file, whether it is accepted or refused; NUL runs and
        // repeated keys stay where they were.
        EXPECT_EQ(ReadFile(env.File("h", ".hsn")), row.bytes) << row.what;
    }
}

TEST(HsnFile, AppendsAndRewritesInPlaceAndReopens) {
    GmdEnv env;
    XconnHsn hsn = XconnHsnCreate(env.on.conn, "h", 0);
    ASSERT_NE(hsn, nullptr);
    std::string path = env.File("h", ".hsn");
    EXPECT_EQ(FileSize(path), 0);
    XconnAck a = Ack("/a", 7), b = Ack("/b", 100, "s1");
    XconnHsnEntry ea = nullptr, eb = nullptr;
    ASSERT_TRUE(XconnHsnGetEntry(hsn, &a, &ea));
    // A new entry starts one below the message that caused it, 7 - 1 = 6, so that message does not
    // yet count as received. Only the update call stores 7.
    EXPECT_EQ(ReadFile(path), Rec("/a", 6));
    ASSERT_TRUE(XconnHsnGetEntry(hsn, &b, &eb));
    // With a sod_sid the key is the sender, a dot and the sid, so one sender can have an entry per
    // sid.
    EXPECT_EQ(ReadFile(path), Rec("/a", 6) + Rec("/b.s1", 99));
    ASSERT_TRUE(XconnHsnEntryUpdateHsn(ea, &a));
    EXPECT_EQ(ReadFile(path), Rec("/a", 7) + Rec("/b.s1", 99));
    ASSERT_TRUE(XconnHsnEntryUpdateHsn(eb, &b));
    // The second record starts at byte 7 and its key with the NUL takes six, so only the four
    // bytes from 13 on go from 99 to 100.
    EXPECT_EQ(ReadFile(path), Rec("/a", 7) + Rec("/b.s1", 100));
    XconnHsnEntry again = nullptr;
    ASSERT_TRUE(XconnHsnGetEntry(hsn, &a, &again));
    EXPECT_EQ(again, ea);
    XconnHsnDestroy(hsn);

    hsn = XconnHsnCreate(env.on.conn, "h", 0);
    ASSERT_NE(hsn, nullptr);
    EXPECT_EQ(NumberOf(hsn, "/a"), 7);
    EXPECT_EQ(NumberOf(hsn, "/b.s1"), 100);
    // A reloaded entry rewrites its own number.
    XconnAck a8 = Ack("/A", 8);
    // "/A" must find the entry loaded as "/a". Its place in the file has to come from the load,
    // since this table never appended it, and the record keeps its old spelling.
    ASSERT_TRUE(XconnHsnGetEntry(hsn, &a8, &ea));
    ASSERT_TRUE(XconnHsnEntryUpdateHsn(ea, &a8));
    EXPECT_EQ(ReadFile(path), Rec("/a", 8) + Rec("/b.s1", 100));
    XconnHsnDestroy(hsn);
}

TEST(HsnFile, FailedWritesLeaveTheFileAsItWas) {
    for (long tear : {-1L, 1L, 3L}) {
        GmdEnv env;
        XconnHsn hsn = XconnHsnCreate(env.on.conn, "h", 0);
        ASSERT_NE(hsn, nullptr);
        XconnAck a = Ack("/a", 7), c = Ack("/c", 3);
        XconnHsnEntry ea = nullptr, ec = nullptr;
        ASSERT_TRUE(XconnHsnGetEntry(hsn, &a, &ea));
        std::string before = ReadFile(env.File("h", ".hsn"));
        {
            FaultIo io;
            io.Arm(IoKind::kPwrite, 1, tear);
            EXPECT_FALSE(XconnHsnGetEntry(hsn, &c, &ec));
            EXPECT_EQ(XutErrNumGet(), X_ERR_C);
        }
        EXPECT_EQ(ReadFile(env.File("h", ".hsn")), before) << tear;
        // The append is undone in memory as well; an entry left behind would stand for a record
        // the file does not have.
        EXPECT_EQ(NumberOf(hsn, "/c"), -1);
        {
            FaultIo io;
            io.Arm(IoKind::kPwrite, 1, tear);
            EXPECT_FALSE(XconnHsnEntryUpdateHsn(ea, &a));
        }
        EXPECT_EQ(NumberOf(hsn, "/a"), 6); // memory kept the old number
        // The next append lands where the failed one would have.
        ASSERT_TRUE(XconnHsnGetEntry(hsn, &c, &ec));
        XconnHsnDestroy(hsn);
        hsn = XconnHsnCreate(env.on.conn, "h", 0);
        ASSERT_NE(hsn, nullptr) << tear;
        // 3 - 1 = 2, read from the file after reopening. Bytes left over from a torn write would
        // shift this record or make the load fail.
        EXPECT_EQ(NumberOf(hsn, "/c"), 2);
        XconnHsnDestroy(hsn);
    }
}

TEST(HsnRules, DuplicatesUpdatesAndWrap) {
    for (const char *name : {"memory", "h"}) {
        GmdEnv env;
        XconnHsn hsn = XconnHsnCreate(env.on.conn, name, 0);
        ASSERT_NE(hsn, nullptr);
        XconnAck first = Ack("/A/b", 7);
        XconnHsnEntry e = nullptr;
        ASSERT_TRUE(XconnHsnGetEntry(hsn, &first, &e));
        X_INT4 dup = -1;
        ASSERT_TRUE(XconnHsnEntryCheckDupMsg(e, &first, &dup));
        EXPECT_EQ(dup, 0);
        ASSERT_TRUE(XconnHsnEntryUpdateHsn(e, &first));
        EXPECT_EQ(NumberOf(hsn, "/A/b"), 7);
        // Keys compare ignoring case.
        XconnAck same = Ack("/a/B", 5, nullptr, 1);
        XconnHsnEntry e2 = nullptr;
        ASSERT_TRUE(XconnHsnGetEntry(hsn, &same, &e2));
        EXPECT_EQ(e2, e);
        // The rows build on each other, so their order matters: the number goes from 7 to 7, 8, 3,
        // 0xfffffff9 and 3. In the last row 3 is ten steps past 0xfffffff9 modulo 2^32, hence
        // newer, though smaller as a plain number.
        struct Row {
            X_UINT4 seq;
            X_INT4 resend;
            X_INT4 dup;
            long long after;
        };
        // From 7 accepted: a resent 5 is a duplicate and does not move the number back; a
        // resent 8 is new; a first transmission is never a duplicate and always taken.
        std::vector<Row> rows = {{5, 1, 1, 7},
                                 {8, 1, 0, 8},
                                 {3, 0, 0, 3},
                                 {0xfffffff9u, 0, 0, 0xfffffff9u},
                                 // Six below the top accepted, 3 wrapped around: new.
                                 {3, 1, 0, 3}};
        for (const Row &row : rows) {
            XconnAck ack = Ack("/a/b", row.seq, nullptr, row.resend);
            ASSERT_TRUE(XconnHsnEntryCheckDupMsg(e, &ack, &dup));
            EXPECT_EQ(dup, row.dup) << name << " " << row.seq;
            // The update is called even for the duplicate and has to hold the number back itself:
            // for the resent 5 it returns success and 7 stays.
            ASSERT_TRUE(XconnHsnEntryUpdateHsn(e, &ack));
            EXPECT_EQ(NumberOf(hsn, "/A/b"), row.after) << name << " " << row.seq;
        }
        XconnHsnDestroy(hsn);
    }
}

TEST(HsnRules, IdleEntriesExpire) {
    GmdEnv env;
    XconnHsn hsn = XconnHsnCreate(env.on.conn, "memory", 10);
    ASSERT_NE(hsn, nullptr);
    XconnAck a = Ack("/a", 7, "s"), b = Ack("/b", 3, "s");
    XconnHsnEntry ea = nullptr, eb = nullptr;
    ASSERT_TRUE(XconnHsnGetEntry(hsn, &a, &ea));
    ASSERT_TRUE(XconnHsnGetEntry(hsn, &b, &eb));
    // Moving the entry's own time back by 11 against an expiry of 10 avoids a real wait.
    ea->last_modified -= 11; // idle for longer than the expiry
    ASSERT_TRUE(XconnHsnCheckExpired(hsn));
    EXPECT_EQ(NumberOf(hsn, "/a.s"), -1);
    EXPECT_EQ(NumberOf(hsn, "/b.s"), 2);
    // The expiry check dropped the old entry, so ea must be fetched again before it is used. The
    // number starts over at 7 - 1 = 6.
    ASSERT_TRUE(XconnHsnGetEntry(hsn, &a, &ea)); // a fresh entry
    EXPECT_EQ(NumberOf(hsn, "/a.s"), 6);
    ASSERT_TRUE(XconnHsnEntryUpdateLmt(ea, &a));
    EXPECT_FALSE(XconnHsnEntryUpdateLmt(ea, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XconnHsnDestroy(hsn);
}

TEST(HsnFile, Delete) {
    struct Row {
        const char *what;
        const char *name;
        bool make;
        X_BOOL ok;
    };
    // Deleting succeeds when there is nothing to delete: the memory table, here in capitals, and a
    // name never created both give TRUE.
    std::vector<Row> rows = {{"memory", "MEMORY", false, TRUE},
                             {"existing", "h", true, TRUE},
                             {"missing", "h", false, TRUE}};
    for (const Row &row : rows) {
        GmdEnv env;
        if (row.make) {
            XconnHsn hsn = XconnHsnCreate(env.on.conn, row.name, 0);
            ASSERT_NE(hsn, nullptr);
            XconnHsnDestroy(hsn);
        }
        EXPECT_EQ(XconnHsnFileDelete(env.on.conn, row.name), row.ok) << row.what;
        EXPECT_LT(FileSize(env.File(row.name, ".hsn")), 0) << row.what;
    }
    GmdEnv env;
    ASSERT_NE(XconnGetGmdDir(env.on.conn), nullptr);
    std::string dir = env.File("h", ".hsn");
    // A directory under the file's name forces a genuine system failure, which must surface as
    // X_ERR_C and not pass for a missing file.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0); // cannot be unlinked
    EXPECT_FALSE(XconnHsnFileDelete(env.on.conn, "h"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    EXPECT_FALSE(XconnHsnFileDelete(nullptr, "h"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(HsnPrint, FileTable) {
    GmdEnv env;
    XconnHsn hsn = XconnHsnCreate(env.on.conn, "h", 0);
    ASSERT_NE(hsn, nullptr);
    XconnAck a = Ack("/a", 7);
    XconnHsnEntry e = nullptr;
    ASSERT_TRUE(XconnHsnGetEntry(hsn, &a, &e));
    printed.clear();
    // The value is 6 because the entry was created for message 7 but not updated with it.
    ASSERT_TRUE(XconnHsnPrint(hsn, Capture));
    EXPECT_EQ(printed, "Printing HSN table named <h>.\nfull_name = <" + env.File("h", ".hsn") +
                           ">\ntable\n  stream key = /a,  hsn value = 6, file pos = 3\n"
                           "memory_mode = FALSE\nfile = set\n");
    X_CONST_STR name = nullptr;
    ASSERT_TRUE(XconnHsnGetName(hsn, &name));
    EXPECT_STREQ(name, "h");
    XconnHsnDestroy(hsn);
}

} // namespace

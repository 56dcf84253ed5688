// The file spool: map maintenance (slot reuse, trailing holes, merging, wrap) checked on
// the bytes of the map and reopened; corrupt and truncated files; faults injected into
// every write, sync and truncate; the order of syncs; a child killed mid-run; sending
// order across 2^31 and 2^32; the memory spool's reads; prints.
#include <gtest/gtest.h>

#include <plexcore/conn/conn.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/header.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>

#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "messages/msg.h"
#include "tests/support/allocfail.h"
#include "tests/transport/conn/gmd_fixture.h"

namespace {

using plex::test::DecodeMap;
using plex::test::FaultIo;
using plex::test::FileSize;
using plex::test::GmdEnv;
using plex::test::GmdMsg;
using plex::test::IoKind;
using plex::test::MapFile;
using plex::test::MapHeader;
using plex::test::MapRecord;
using plex::test::PacketLength;
using plex::test::ReadFile;
using plex::test::TextOf;
using plex::test::WriteFile;

struct SpoolFiles {
    std::string map, msg;
};

SpoolFiles Files(const GmdEnv &env, const char *name = "s") {
    return {env.File(name, ".map"), env.File(name, ".msg")};
}

// One step of a sequence: insert a message of a text size (> 0) or delete a number (< 0).
struct Op {
    // A positive size means an insert and delete_num is then ignored; Del leaves the size at 0,
    // which is how Apply tells the two apart.
    int insert_size;
    unsigned delete_num;
};
Op Ins(int size) {
    return {size, 0};
}
Op Del(unsigned num) {
    return {0, num};
}

// Runs the steps, keeping the text of every live number.
void Apply(XconnSpool spool, const std::vector<Op> &ops, std::map<unsigned, std::string> *live) {
    // The letter moves on with each insert, so the messages differ in text as well as in length,
    // and a read that returned the wrong slot would show.
    char fill = 'a';
    for (const Op &op : ops) {
        if (op.insert_size > 0) {
            Xmsg msg = GmdMsg(static_cast<size_t>(op.insert_size), fill++);
            ASSERT_TRUE(XconnSpoolMsgInsert(spool, msg)) << XutErrNumGet();
            // The spool chooses the number and writes it into the message during the insert, so it
            // can be asked for only afterwards.
            X_UINT4 num = 0;
            XmsgGetSeqNum(msg, &num);
            (*live)[num] = TextOf(msg);
            XmsgDestroy(msg);
        } else {
            ASSERT_TRUE(XconnSpoolMsgDelete(spool, op.delete_num)) << XutErrNumGet();
            live->erase(op.delete_num);
        }
    }
}

// Every live message reads back by number and by position with its text and number.
void ExpectReadsBack(XconnSpool spool, const std::map<unsigned, std::string> &live,
                     const std::string &where) {
    // The number of live messages must agree first; the two passes below then read them by number
    // and by position.
    X_INT4 count = -1;
    ASSERT_TRUE(XconnSpoolGetNumMsgs(spool, &count));
    EXPECT_EQ(count, static_cast<X_INT4>(live.size())) << where;
    for (const auto &[num, text] : live) {
        Xmsg msg = nullptr;
        X_REAL8 when = 0;
        ASSERT_TRUE(XconnSpoolMsgRead(spool, num, &msg, &when)) << where << " " << num;
        X_UINT4 got = 0;
        XmsgGetSeqNum(msg, &got);
        EXPECT_EQ(got, num) << where;
        EXPECT_EQ(TextOf(msg), text) << where;
        // Above 1e9 the time can only be a real clock time in seconds, as that many seconds after
        // 1970 is the year 2001. A zero or a small interval fails.
        EXPECT_GT(when, 1e9) << where;
        // A read from a file spool builds a new message, which the reader owns and destroys. The
        // memory spool differs, as SpoolMemory shows.
        XmsgDestroy(msg);
    }
    size_t by_pos = 0;
    // Positions start at 1 and include holes. For a map of a hole and two messages, position 1
    // gives X_ERR_MSG_INVALID, 2 and 3 give messages and 4 gives X_ERR_VALUE_INVALID, which ends
    // the loop. Stopping at the hole would miss everything behind it.
    for (X_INT4 i = 1;; i++) {
        Xmsg msg = nullptr;
        if (!XconnSpoolMsgReadByPos(spool, i, &msg, nullptr)) {
            if (XutErrNumGet() == X_ERR_VALUE_INVALID)
                break;
            EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID) << where; // a hole
            continue;
        }
        X_UINT4 got = 0;
        XmsgGetSeqNum(msg, &got);
        ASSERT_TRUE(live.count(got)) << where;
        EXPECT_EQ(TextOf(msg), live.at(got)) << where;
        XmsgDestroy(msg);
        by_pos++;
    }
    // The number read by position has to match as well, so no live message is missing and none
    // appears in two slots.
    EXPECT_EQ(by_pos, live.size()) << where;
}

// The map as a list of (seq, pos, size) with the slot sizes given in packet lengths.
struct Slot {
    // A sequence number of 0 marks a hole: the slot keeps its place and size in the message file
    // but holds no message.
    unsigned seq;
    long long pos, size;
    bool operator==(const Slot &) const = default;
};

std::vector<Slot> Slots(const MapFile &map) {
    std::vector<Slot> out;
    for (const auto &r : map.entries)
        out.push_back({r.seq, r.pos, r.size});
    return out;
}

// Each row runs its steps on a new spool, compares the map byte by byte through DecodeMap, then
// reopens the files and checks that messages and numbering come from disk just as they were.
TEST(SpoolFile, MapMaintenanceAndReopen) {
    // Packet lengths of the sizes used, measured on the serialiser.
    auto len = [](int size) {
        Xmsg m = GmdMsg(static_cast<size_t>(size));
        X_INT4 l = PacketLength(m);
        XmsgDestroy(m);
        return static_cast<long long>(l);
    };
    long long a = len(100), b = len(400), s = len(10);
    // The rows depend on these relations, not on fixed packet sizes. A 180-byte text must be too
    // long for one slot of a and still fit in two, and s must fit into a; were a change in the
    // packet format to break this, the test would stop here instead of failing in a confusing way.
    ASSERT_LT(s, a);
    ASSERT_LT(a, b);
    ASSERT_GT(len(180), a);
    ASSERT_LE(len(180), 2 * a);
    struct Row {
        const char *what;
        std::vector<Op> ops;
        // The highest number given out so far. It does not fall when messages are deleted: the
        // emptied row keeps 2 although no slot is left.
        unsigned hsn;
        std::vector<Slot> slots;
        int live;
    };
    // Slots begin at 16 in the message file and follow one another without gaps. A reused slot
    // keeps its old size, so message 3 of the first row sits in a slot of a, not s. A hole at the
    // end is dropped, which is why the second row puts message 3 at 16 + a with a slot of just s.
    // In the last row the hole of s is too small, so the message is appended at 16 + s + a.
    std::vector<Row> rows = {
        {"slot reuse", {Ins(100), Ins(400), Del(1), Ins(10)}, 3, {{3, 16, a}, {2, 16 + a, b}}, 2},
        {"trailing hole dropped",
         {Ins(100), Ins(400), Del(2), Ins(10)},
         3,
         {{1, 16, a}, {3, 16 + a, s}},
         2},
        {"emptied", {Ins(100), Ins(400), Del(1), Del(2)}, 2, {}, 0},
        // Two holes of a each merge for a message longer than a but not than 2a.
        {"holes merge",
         {Ins(100), Ins(100), Ins(10), Del(1), Del(2), Ins(180)},
         4,
         {{4, 16, 2 * a}, {3, 16 + 2 * a, s}},
         2},
        {"small hole kept",
         {Ins(10), Ins(100), Del(1), Ins(100)},
         3,
         {{0, 16, s}, {2, 16 + s, a}, {3, 16 + s + a, a}},
         2},
    };
    for (const Row &row : rows) {
        GmdEnv env;
        SpoolFiles f = Files(env);
        std::map<unsigned, std::string> live;
        XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
        ASSERT_NE(spool, nullptr) << row.what << " " << XutErrNumGet();
        Apply(spool, row.ops, &live);
        MapFile map = DecodeMap(ReadFile(f.map));
        ASSERT_TRUE(map.ok) << row.what;
        EXPECT_EQ(map.hsn, row.hsn) << row.what;
        // The flag is down again between calls. One left up on disk tells the next open that an
        // update was cut short.
        EXPECT_EQ(map.in_use, 0u) << row.what;
        // The count includes the header, so it is one more than the number of slots. Header and
        // records take 24 bytes each: two slots make a map file of 72 bytes, an emptied one 24.
        EXPECT_EQ(map.count, row.slots.size() + 1) << row.what;
        EXPECT_EQ(Slots(map), row.slots) << row.what;
        long long end = 16;
        for (const Slot &sl : row.slots)
            end = std::max(end, sl.pos + sl.size);
        EXPECT_EQ(FileSize(f.map), 24 * static_cast<long long>(row.slots.size() + 1)) << row.what;
        // At least, not exactly: the message file may keep bytes behind the last slot, but it must
        // not end inside a slot.
        EXPECT_GE(FileSize(f.msg), end) << row.what;
        EXPECT_EQ(static_cast<int>(live.size()), row.live) << row.what;
        ExpectReadsBack(spool, live, std::string(row.what) + " before reopen");
        XconnSpoolDestroy(spool);

        spool = XconnSpoolCreate(env.on.conn, "s");
        ASSERT_NE(spool, nullptr) << row.what << " " << XutErrNumGet();
        ExpectReadsBack(spool, live, std::string(row.what) + " reopened");
        // The next number has to come from the stored header and not from the records. After the
        // emptied row there are no records to look at, and the insert must still give 3 and not 1.
        Xmsg next = GmdMsg(5);
        ASSERT_TRUE(XconnSpoolMsgInsert(spool, next));
        X_UINT4 num = 0;
        XmsgGetSeqNum(next, &num);
        EXPECT_EQ(num, row.hsn + 1) << row.what;
        XmsgDestroy(next);
        XconnSpoolDestroy(spool);
    }
}

TEST(SpoolFile, NumbersWrapPastZeroAndResendInSendingOrder) {
    struct Row {
        // The number stored in the map before the first insert, and the three numbers the inserts
        // must then give.
        unsigned start;
        std::vector<unsigned> want;
    };
    // 0 is skipped at the wrap, as it means no number: 0xffffffff is followed by 1. Both rows
    // break a plain comparison. Sorted as unsigned, the first would give 1, 2, 0xffffffff; sorted
    // as signed, the second would put 0x80000000 before 0x7fffffff.
    std::vector<Row> rows = {{0xfffffffeu, {0xffffffffu, 1, 2}},
                             {0x7ffffffeu, {0x7fffffffu, 0x80000000u, 0x80000001u}}};
    for (const Row &row : rows) {
        {
            GmdEnv env;
            // Creating and destroying a spool first leaves a valid message file, so only the map
            // has to be replaced by the fixture.
            XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
            ASSERT_NE(spool, nullptr);
            XconnSpoolDestroy(spool);
            // A fixture map: an empty spool whose numbering stands just before the row's start.
            WriteFile(Files(env).map, MapHeader(row.start, 0, 1));
            spool = XconnSpoolCreate(env.on.conn, "s");
            ASSERT_NE(spool, nullptr);
            std::vector<unsigned> got;
            for (int i = 0; i < 3; i++) {
                Xmsg m = GmdMsg(20, static_cast<char>('a' + i));
                ASSERT_TRUE(XconnSpoolMsgInsert(spool, m));
                X_UINT4 n = 0;
                XmsgGetSeqNum(m, &n);
                got.push_back(n);
                XmsgDestroy(m);
            }
            EXPECT_EQ(got, row.want);
            Xmsg *msgs = nullptr;
            X_INT4 count = 0;
            // The result is an array of messages in sending order. For a file spool the caller
            // destroys each message and then frees the array itself.
            ASSERT_TRUE(XconnSpoolMsgReadSort(spool, &msgs, &count));
            ASSERT_EQ(count, 3);
            for (int i = 0; i < 3; i++) {
                X_UINT4 n = 0;
                XmsgGetSeqNum(msgs[i], &n);
                EXPECT_EQ(n, row.want[static_cast<size_t>(i)]) << i;
                // The text follows the order of insertion, so it shows that each number still
                // belongs to the message it was given to.
                EXPECT_EQ(TextOf(msgs[i]), std::string(20, static_cast<char>('a' + i)));
                XmsgDestroy(msgs[i]);
            }
            XutFree(msgs);
            XconnSpoolDestroy(spool);
        }
    }
}

TEST(SpoolMemory, ReadsAndSortedReadGiveTheClones) {
    GmdEnv env;
    // The name selects the memory spool whatever its case, and the spelling given is kept, as the
    // check of XconnSpoolGetName below shows.
    XconnSpool spool = XconnSpoolCreate(env.on.conn, "MeMoRy");
    ASSERT_NE(spool, nullptr);
    std::map<unsigned, std::string> live;
    Apply(spool, {Ins(10), Ins(20), Ins(30), Del(2)}, &live);
    Xmsg msg = nullptr;
    X_REAL8 when = 0;
    ASSERT_TRUE(XconnSpoolMsgRead(spool, 3, &msg, &when));
    EXPECT_EQ(TextOf(msg), live[3]);
    EXPECT_GT(when, 1e9);
    Xmsg again = nullptr;
    // After number 2 is deleted, number 3 stands at position 2: the memory spool closes the gap,
    // where a file spool would keep a hole. Both ways of reading return the same pointer, so the
    // test must not destroy it.
    ASSERT_TRUE(XconnSpoolMsgReadByPos(spool, 2, &again, nullptr));
    EXPECT_EQ(again, msg); // the spool's own clone
    Xmsg *msgs = nullptr;
    X_INT4 count = 0;
    ASSERT_TRUE(XconnSpoolMsgReadSort(spool, &msgs, &count));
    ASSERT_EQ(count, 2);
    X_UINT4 n0 = 0, n1 = 0;
    XmsgGetSeqNum(msgs[0], &n0);
    XmsgGetSeqNum(msgs[1], &n1);
    EXPECT_EQ(n0, 1u);
    EXPECT_EQ(n1, 3u);
    // Only the array is freed. The messages in it belong to the spool and go with
    // XconnSpoolDestroy; destroying them here would free them twice.
    XutFree(msgs);
    // Three kinds of miss: number 2 existed and is gone, so it is not found, while 0 can never be
    // a number and position 3 is past the two messages left, so both are invalid values.
    EXPECT_FALSE(XconnSpoolMsgRead(spool, 2, &msg, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XconnSpoolMsgRead(spool, 0, &msg, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XconnSpoolMsgReadByPos(spool, 3, &msg, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    X_CONST_STR name = nullptr;
    ASSERT_TRUE(XconnSpoolGetName(spool, &name));
    EXPECT_STREQ(name, "MeMoRy");
    XconnSpoolDestroy(spool);
    // No files stand behind this name, so a lookup is a type mismatch. Deleting still succeeds, as
    // there is nothing to remove.
    EXPECT_FALSE(XconnSpoolFileLookup(env.on.conn, "MEMORY"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
    EXPECT_TRUE(XconnSpoolFileDelete(env.on.conn, "MEMORY"));
}

TEST(SpoolFile, InsertRefusals) {
    GmdEnv env;
    XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
    ASSERT_NE(spool, nullptr);
    // The third argument is what sets this message apart from the others, which use the helper's
    // default. The spool refuses it as an invalid value.
    Xmsg plain = GmdMsg(10, 'x', 0);
    EXPECT_FALSE(XconnSpoolMsgInsert(spool, plain));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XmsgDestroy(plain);
    ASSERT_TRUE(XconnSpoolSetMaxSize(spool, 100));
    Xmsg big = GmdMsg(1000);
    EXPECT_FALSE(XconnSpoolMsgInsert(spool, big));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    XmsgDestroy(big);
    // A count of 1 is the header alone, so neither refused insert left a record in the map.
    EXPECT_EQ(DecodeMap(ReadFile(Files(env).map)).count, 1u);
    EXPECT_FALSE(XconnSpoolMsgDelete(spool, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    XconnSpoolDestroy(spool);
}

// Builds a valid pair of files with two messages and a hole, for the corrupt rows.
struct ValidPair {
    // The complete contents of both files, so a test can damage a copy and write it back. The slot
    // sizes are kept because positions in the message file are worked out from them.
    std::string map, msg;
    long long slot1, slot2, slot3;
};

ValidPair MakeValid(GmdEnv &env) {
    XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
    std::map<unsigned, std::string> live;
    // The deleted message is the middle one. Were it the last, its hole would be dropped from the
    // map, and the pair would hold no hole at all.
    Apply(spool, {Ins(50), Ins(60), Ins(70), Del(2)}, &live);
    XconnSpoolDestroy(spool);
    SpoolFiles f = Files(env);
    MapFile m = DecodeMap(ReadFile(f.map));
    return {ReadFile(f.map), ReadFile(f.msg), m.entries[0].size, m.entries[1].size,
            m.entries[2].size};
}

// Opening a spool checks the map against itself and against the message file. Each row breaks one
// rule and leaves the others intact, so a missing check shows up as its own row.
TEST(SpoolFile, CorruptFilesAreRefusedAndLeftAlone) {
    struct Row {
        const char *what;
        // Edits the map and the message file's bytes; a missing file is "<none>".
        void (*edit)(std::string &map, std::string &msg, const ValidPair &v);
        X_INT4 err;
    };
    // The edits use the map's layout. In the 24-byte header the in-use flag is at 12 and the count
    // at 16. Records of 24 bytes follow at 24, 48 and 72, each with its time at 0, number at 8,
    // position at 12 and slot size at 16.
    std::vector<Row> rows = {
        {"valid", [](std::string &, std::string &, const ValidPair &) {}, X_ERR_NONE},
        {"map missing", [](std::string &map, std::string &, const ValidPair &) { map = "<none>"; },
         X_ERR_FILE_CORRUPT},
        {"msg missing", [](std::string &, std::string &msg, const ValidPair &) { msg = "<none>"; },
         X_ERR_FILE_CORRUPT},
        {"in-use flag set",
         [](std::string &map, std::string &, const ValidPair &) {
             plex::test::PutLe32(map, 12, 1);
         },
         X_ERR_FILE_CORRUPT},
        {"map shorter than a header",
         [](std::string &map, std::string &, const ValidPair &) { map.resize(23); },
         X_ERR_FILE_CORRUPT},
        {"count 0",
         [](std::string &map, std::string &, const ValidPair &) {
             // The count includes the header, so even an empty spool has 1 and 0 is impossible.
             plex::test::PutLe32(map, 16, 0);
         },
         X_ERR_FILE_CORRUPT},
        {"count past the file",
         [](std::string &map, std::string &, const ValidPair &) {
             // The file holds 4 units of 24 bytes, 96 in all. The largest signed count also checks
             // the arithmetic, since 24 times 0x7fffffff does not fit in 32 bits.
             plex::test::PutLe32(map, 16, 0x7fffffff);
         },
         X_ERR_FILE_CORRUPT},
        {"map cut inside a record",
         [](std::string &map, std::string &, const ValidPair &) { map.resize(map.size() - 5); },
         X_ERR_FILE_CORRUPT},
        {"slot below 40",
         [](std::string &map, std::string &, const ValidPair &) {
             // 32 is a multiple of 8, so only the minimum of 40 can refuse it.
             plex::test::PutLe32(map, 24 + 16, 32);
         },
         X_ERR_FILE_CORRUPT},
        {"slot not a multiple of 8",
         [](std::string &map, std::string &, const ValidPair &v) {
             // The opposite case: large enough, but 4 bytes off the 8-byte grid.
             plex::test::PutLe32(map, 24 + 16, static_cast<uint32_t>(v.slot1 + 4));
         },
         X_ERR_FILE_CORRUPT},
        {"first slot not at 16",
         [](std::string &map, std::string &, const ValidPair &) {
             // 24 is aligned, but the first slot has to begin right behind the 16 bytes at the
             // start of the message file.
             plex::test::PutLe32(map, 24 + 12, 24);
         },
         X_ERR_FILE_CORRUPT},
        {"slots overlap",
         [](std::string &map, std::string &, const ValidPair &v) {
             // Moves the second slot back so that it starts 8 bytes before the first one ends. The
             // position is still aligned and inside the file.
             plex::test::PutLe32(map, 48 + 12, static_cast<uint32_t>(16 + v.slot1 - 8));
         },
         X_ERR_FILE_CORRUPT},
        {"slot past the message file",
         [](std::string &, std::string &msg, const ValidPair &) { msg.resize(msg.size() - 8); },
         X_ERR_FILE_CORRUPT},
        {"numbers repeated",
         [](std::string &map, std::string &, const ValidPair &) {
             // The third record takes over the number of the first, so 1 would stand for two
             // messages. The hole between them does not take part.
             plex::test::PutLe32(map, 72 + 8, plex::test::Le32(map, 24 + 8));
         },
         X_ERR_FILE_CORRUPT},
        {"time not finite",
         [](std::string &map, std::string &, const ValidPair &) {
             // Put in the first 8 bytes of the first record. A NaN compares false with everything,
             // so no range check that looks for too small or too large would catch it.
             double nan = std::nan("");
             std::memcpy(&map[24], &nan, 8);
         },
         X_ERR_FILE_CORRUPT},
        {"message file of text",
         [](std::string &, std::string &msg, const ValidPair &) { msg.replace(0, 4, "text"); },
         X_ERR_FILE_CORRUPT},
        {"message file of another version",
         [](std::string &, std::string &msg, const ValidPair &) { msg[5] = 9; },
         X_ERR_FILE_CORRUPT},
        {"longer map accepted",
         [](std::string &map, std::string &, const ValidPair &) { map += std::string(24, 'z'); },
         X_ERR_NONE},
    };
    for (const Row &row : rows) {
        GmdEnv env;
        ValidPair v = MakeValid(env);
        std::string map = v.map, msg = v.msg;
        row.edit(map, msg, v);
        SpoolFiles f = Files(env);
        // Both originals are removed first, so a file the row wants missing is truly absent and
        // not just left from MakeValid.
        unlink(f.map.c_str());
        unlink(f.msg.c_str());
        if (map != "<none>")
            WriteFile(f.map, map);
        if (msg != "<none>")
            WriteFile(f.msg, msg);
        // Cleared so that the number seen below was set by the create and not by an earlier call.
        XutErrNumSet(X_ERR_NONE);
        XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
        if (row.err == X_ERR_NONE) {
            EXPECT_NE(spool, nullptr) << row.what << " " << XutErrNumGet();
        } else {
            EXPECT_EQ(spool, nullptr) << row.what;
            EXPECT_EQ(XutErrNumGet(), row.err) << row.what;
        }
        if (spool != nullptr)
            XconnSpoolDestroy(spool);
        // The files must be the same byte for byte whether the open was refused or not. A refused
        // spool can thus still be examined, and opening alone writes nothing.
        EXPECT_EQ(map == "<none>" ? "" : ReadFile(f.map), map == "<none>" ? "" : map) << row.what;
        // A negative size means that the file does not exist. The open must not create the missing
        // half of a pair, since that would make a damaged spool look like an empty one.
        EXPECT_EQ(plex::test::FileSize(f.map) < 0, map == "<none>") << row.what;
        EXPECT_EQ(msg == "<none>" ? "" : ReadFile(f.msg), msg == "<none>" ? "" : msg) << row.what;
        EXPECT_EQ(plex::test::FileSize(f.msg) < 0, msg == "<none>") << row.what;
    }
}

TEST(SpoolFile, APacketThatDoesNotMatchItsEntryIsNotRead) {
    GmdEnv env;
    ValidPair v = MakeValid(env);
    SpoolFiles f = Files(env);
    // The second live entry's packet is given another number.
    std::string msg = v.msg;
    // The second slot is a hole, but it still takes up its space, so its size counts towards the
    // third position.
    long long pos3 = 16 + v.slot1 + v.slot2;
    // The first packet (number 1, shorter) is copied into the third slot.
    std::string first = msg.substr(16, static_cast<size_t>(v.slot1));
    // The bytes replaced and the bytes put in have the same length, so the file keeps its size and
    // the map still fits it. The first slot is shorter than the third and stays inside it.
    msg.replace(static_cast<size_t>(pos3), first.size(), first);
    WriteFile(f.msg, msg);
    XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
    // The open succeeds, because it checks the map and the sizes but not the number inside each
    // packet. The mismatch is found when the packet is read.
    ASSERT_NE(spool, nullptr);
    Xmsg got = nullptr;
    EXPECT_FALSE(XconnSpoolMsgRead(spool, 3, &got, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_FILE_CORRUPT);
    // Damage in one slot does not block the others: number 1 can still be read.
    EXPECT_TRUE(XconnSpoolMsgRead(spool, 1, &got, nullptr));
    XmsgDestroy(got);
    Xmsg *msgs = nullptr;
    X_INT4 count = 0;
    // The sorted read gives all messages or none. The first packet is good, so a message built
    // before the failure has to be released by the call itself.
    EXPECT_FALSE(XconnSpoolMsgReadSort(spool, &msgs, &count)); // nothing leaks (asan)
    EXPECT_EQ(XutErrNumGet(), X_ERR_FILE_CORRUPT);
    XconnSpoolDestroy(spool);
}

// The spool's state as the tests compare it: live numbers with their texts, and the
// next number an insert would take.
struct State {
    // Only the live messages are held here. The tests check the numbering separately, by looking
    // at the number the next insert is given.
    std::map<unsigned, std::string> live;
    bool operator==(const State &) const = default;
};

State StateOf(XconnSpool spool) {
    State s;
    Xmsg *msgs = nullptr;
    X_INT4 count = 0;
    // A failed read gives an empty state. The tests compare with states that hold messages, so
    // such a failure shows up as a difference.
    if (!XconnSpoolMsgReadSort(spool, &msgs, &count))
        return s;
    for (X_INT4 i = 0; i < count; i++) {
        X_UINT4 n = 0;
        XmsgGetSeqNum(msgs[i], &n);
        s.live[n] = TextOf(msgs[i]);
        XmsgDestroy(msgs[i]);
    }
    XutFree(msgs);
    return s;
}

TEST(SpoolFile, FaultsUndoTheCallAndTheNextInsertHeals) {
    // Each call of an insert (slot reuse and append) and of a delete fails in turn, and
    // each write is torn at a few byte counts.
    struct Step {
        IoKind kind;
        // How many bytes of the write still reach the file before it fails; -1 stands for no torn
        // write.
        long tear;
    };
    // The tears end after the first byte, inside a 24-byte map record, and beyond the length of
    // one record.
    std::vector<Step> steps = {{IoKind::kPwrite, -1}, {IoKind::kPwrite, 1},
                               {IoKind::kPwrite, 13}, {IoKind::kPwrite, 30},
                               {IoKind::kSync, -1},   {IoKind::kTruncate, -1}};
    for (bool deleting : {false, true}) {
        for (const Step &step : steps) {
            // Four attempts cover more calls than some cases make; an insert in
            // SyncsFollowTheDurabilityOrder makes two syncs, for example. Where the nth call does
            // not happen the operation simply succeeds, and hit tells the two apart.
            for (int nth = 1; nth <= 4; nth++) {
                GmdEnv env;
                XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
                ASSERT_NE(spool, nullptr);
                std::map<unsigned, std::string> live;
                // Prepares both cases. Number 1 leaves a hole of a 50-byte text, so the insert of
                // 40 bytes below can reuse it, and number 3 is the last slot, so deleting it
                // shortens the map.
                Apply(spool, {Ins(50), Ins(300), Ins(60), Del(1)}, &live);
                State before = StateOf(spool);
                FaultIo io;
                io.Arm(step.kind, nth, step.tear);
                bool ok;
                Xmsg msg = GmdMsg(40, 'q');
                if (deleting)
                    ok = XconnSpoolMsgDelete(spool, 3) != FALSE;
                else
                    ok = XconnSpoolMsgInsert(spool, msg) != FALSE;
                // Must be read before Disarm. It says whether the armed call was reached, and so
                // whether the operation had to fail.
                bool hit = io.Seen(step.kind) >= nth;
                io.Disarm();
                std::string where = std::string(deleting ? "delete" : "insert") + " kind " +
                                    std::to_string(static_cast<int>(step.kind)) + " tear " +
                                    std::to_string(step.tear) + " nth " + std::to_string(nth);
                // What the call gives when it succeeds: the disk may hold it even when
                // a later step failed.
                State would = before;
                // The delete removes 3; the insert would take 4, because 3 was the last number
                // given out, even though a slot lower down is reused.
                if (deleting) {
                    would.live.erase(3);
                } else {
                    would.live[4] = std::string(40, 'q');
                }
                // What the open spool must show: the change on success, nothing of it on failure,
                // however far the files had got.
                State after = ok ? would : before;
                if (!ok) {
                    EXPECT_TRUE(hit) << where;
                    EXPECT_EQ(XutErrNumGet(), X_ERR_C) << where;
                    // Starts at 7 so that the 0 has to come from the message. A failed insert
                    // takes its number back, and the message can be inserted again.
                    X_UINT4 n = 7;
                    XmsgGetSeqNum(msg, &n);
                    EXPECT_EQ(n, 0u) << where;
                }
                // The operation fails exactly when the fault was reached, so no failed write, sync
                // or truncate passes unnoticed.
                EXPECT_EQ(ok, !hit) << where;
                EXPECT_EQ(StateOf(spool), after) << where;

                // From disk: the state before or after, or 24 with the flag left set.
                XconnSpool again = XconnSpoolCreate(env.on.conn, "s");
                if (again == nullptr) {
                    EXPECT_EQ(XutErrNumGet(), X_ERR_FILE_CORRUPT) << where;
                    EXPECT_EQ(DecodeMap(ReadFile(Files(env).map)).in_use, 1u) << where;
                } else {
                    // Either state is accepted here, because a fault after the data was written
                    // cannot always be undone on disk. A mixture of the two is not accepted.
                    State disk = StateOf(again);
                    EXPECT_TRUE(disk == before || disk == would) << where;
                    XconnSpoolDestroy(again);
                }
                // The next successful insert heals the files.
                Xmsg next = GmdMsg(20, 'n');
                // Goes through the spool that saw the fault. It has to bring the files back in
                // line with what it holds in memory, including a flag left set.
                ASSERT_TRUE(XconnSpoolMsgInsert(spool, next)) << where;
                X_UINT4 n = 0;
                XmsgGetSeqNum(next, &n);
                // Shows that a failed insert uses up no number: the next one gets 4 after a
                // failure or a delete, and 5 only when the insert of 'q' succeeded.
                EXPECT_EQ(n, 4u + (ok && !deleting ? 1u : 0u)) << where;
                after.live[n] = TextOf(next);
                XmsgDestroy(next);
                XmsgDestroy(msg);
                XconnSpoolDestroy(spool);
                again = XconnSpoolCreate(env.on.conn, "s");
                // After the healing insert the leniency ends: the files must open, and must hold
                // exactly the expected messages.
                ASSERT_NE(again, nullptr) << where;
                EXPECT_EQ(StateOf(again), after) << where;
                XconnSpoolDestroy(again);
            }
        }
    }
}

TEST(SpoolFile, SyncsFollowTheDurabilityOrder) {
    GmdEnv env;
    FaultIo io;
    // Each call is logged as its kind and file name, which lets the test compare the order of
    // operations and not just their results.
    io.record = true;
    XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
    ASSERT_NE(spool, nullptr);
    // Create: both files synced, then the directory.
    std::vector<std::string> create = io.calls;
    // Gives the index of the first match, or the list's size when there is none, so the first two
    // assertions below mean that both files were synced at all.
    auto at = [](const std::vector<std::string> &calls, const std::string &what) {
        return std::find(calls.begin(), calls.end(), what) - calls.begin();
    };
    ASSERT_LT(at(create, "sync:s.map"), static_cast<long>(create.size()));
    ASSERT_LT(at(create, "sync:s.msg"), static_cast<long>(create.size()));
    EXPECT_GT(at(create, "syncdir:client1"), at(create, "sync:s.map"));
    EXPECT_GT(at(create, "syncdir:client1"), at(create, "sync:s.msg"));

    io.calls.clear();
    Xmsg msg = GmdMsg(30);
    ASSERT_TRUE(XconnSpoolMsgInsert(spool, msg));
    // The packet is written and synced before the map is touched, so a power loss can leave bytes
    // that no record names, but not a record that names missing bytes. The sync of the map at the
    // end makes the insert durable before the call returns.
    std::vector<std::string> want = {"pwrite:s.msg", "sync:s.msg", "pwrite:s.map", "pwrite:s.map",
                                     "sync:s.map"};
    EXPECT_EQ(io.calls, want);
    XmsgDestroy(msg);

    io.calls.clear();
    ASSERT_TRUE(XconnSpoolMsgDelete(spool, 1));
    // A delete may be lost in a crash. The message then comes back and may be sent again, which is
    // no loss, so the cost of a sync is spared.
    want = {"pwrite:s.map", "truncate:s.map"};
    EXPECT_EQ(io.calls, want); // nothing synced at delete
    io.calls.clear();
    XconnSpoolDestroy(spool);
    // Destroying the spool has nothing left to write, so a process that ends without it loses
    // nothing.
    EXPECT_TRUE(io.calls.empty());
}

// The child inserts and deletes without end and reports each step through a pipe, and the parent
// kills it at a different point in each run. The files must then open with every reported message,
// or be refused with the in-use flag set.
TEST(SpoolFile, KilledChildLosesNothingReported) {
    for (int run = 0; run < 24; run++) {
        GmdEnv env;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child keeps only the writing end. It leaves through _exit on errors, so that no
            // destructor or exit handler inherited from the test runs twice.
            close(fds[0]);
            XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
            if (spool == nullptr)
                _exit(2);
            for (unsigned i = 0;; i++) {
                // The lengths vary from 20 to 319 bytes, so the holes left by deletes are
                // sometimes reused and sometimes too small.
                Xmsg m = GmdMsg(20 + (i * 37) % 300, static_cast<char>('a' + i % 26));
                if (!XconnSpoolMsgInsert(spool, m))
                    _exit(3);
                X_UINT4 n = 0;
                XmsgGetSeqNum(m, &n);
                XmsgDestroy(m);
                char line[32];
                int len = std::snprintf(line, sizeof line, "I%u\n", n);
                // An insert is reported only once it has finished, so the parent may count on each
                // number it reads.
                if (write(fds[1], line, static_cast<size_t>(len)) != len)
                    _exit(4);
                if (n % 3 == 0) {
                    // A delete is reported before it is begun. Reported afterwards, a kill in
                    // between would leave the parent waiting for a message that had rightly gone.
                    // Every third insert deletes the number before it: 3 removes 2, and 6 removes
                    // 5.
                    len = std::snprintf(line, sizeof line, "D%u\n", n - 1);
                    if (write(fds[1], line, static_cast<size_t>(len)) != len)
                        _exit(4);
                    if (!XconnSpoolMsgDelete(spool, n - 1))
                        _exit(5);
                }
            }
        }
        // The parent has to close its copy of the writing end, or fgets would never see the end of
        // the pipe after the child is dead.
        close(fds[1]);
        FILE *in = fdopen(fds[0], "r");
        std::map<unsigned, bool> inserted;
        // The kill comes after 3 reports in the first run and after 164 in the last, so it meets
        // spools of different sizes and stages.
        int reports = 0, stop = 3 + run * 7;
        char line[32];
        while (reports < stop && std::fgets(line, sizeof line, in) != nullptr) {
            unsigned n = static_cast<unsigned>(std::strtoul(line + 1, nullptr, 10));
            if (line[0] == 'I')
                inserted[n] = true;
            else
                inserted.erase(n);
            reports++;
        }
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // Reports written before the kill: inserts finished, deletes perhaps begun.
        while (std::fgets(line, sizeof line, in) != nullptr) {
            unsigned n = static_cast<unsigned>(std::strtoul(line + 1, nullptr, 10));
            if (line[0] == 'I')
                inserted[n] = true;
            else
                inserted.erase(n);
        }
        std::fclose(in);
        // The child has to die by the signal. An ordinary exit means that one of its own spool
        // calls or writes failed.
        ASSERT_TRUE(WIFSIGNALED(status)) << run;
        XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
        if (spool == nullptr) {
            // An update was under way at the kill. Refusing the files is allowed then, but only
            // with the flag set on disk as the reason.
            EXPECT_EQ(XutErrNumGet(), X_ERR_FILE_CORRUPT) << run;
            EXPECT_EQ(DecodeMap(ReadFile(Files(env).map)).in_use, 1u) << run;
            continue;
        }
        State s = StateOf(spool);
        // Checked in one direction only. The spool may hold more: an insert that finished but was
        // not yet reported, or a message whose delete was announced and never done.
        for (const auto &[n, _] : inserted)
            EXPECT_TRUE(s.live.count(n)) << run << " lost " << n;
        for (const auto &[n, text] : s.live)
            EXPECT_FALSE(text.empty()) << run << " " << n;
        XconnSpoolDestroy(spool);
    }
}

std::string printed;
// Has the shape of printf so that the spool can print through it. The text is collected over many
// calls, and a single call is cut at 4095 characters although the full length is returned.
int Capture(X_CONST_STR format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printed += text;
    return n;
}

TEST(SpoolPrint, FileSpoolWithAHoleAndAMemorySpool) {
    GmdEnv env;
    XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
    ASSERT_NE(spool, nullptr);
    std::map<unsigned, std::string> live;
    // Equal texts give equal packets, so a single measured length l serves for the hole, the
    // message and the sum.
    Apply(spool, {Ins(10), Ins(10)}, &live);
    ASSERT_TRUE(XconnSpoolMsgDelete(spool, 1));
    Xmsg m = GmdMsg(10);
    long long l = PacketLength(m);
    XmsgDestroy(m);
    printed.clear();
    ASSERT_TRUE(XconnSpoolPrint(spool, Capture));
    // The hole stays in the map because message 2 lies behind it, and it is printed with number 0.
    // num_entries is 3 because the header counts, while size counts just the one live message.
    // With l = 64 the positions would be 16 and 80.
    std::string head =
        "Printing spool named <s>.\nfull_name = <" + env.Dir() +
        "/s>\nmemory_mode = FALSE\nnext_expiration = 0\nmsg_file = set\n"
        "map_file = set\nin_use = FALSE\nnum_entries = 3\nmax_entries = 4\n"
        "hsn = 2\nsize = " +
        std::to_string(l) + "\nmax_size = 0\n" +
        "map[1]: hole: expiration_time = 00:00:00, seq_num = 0, pos = 16, size = " +
        std::to_string(l) + "\n" +
        "map[2]: msg: expiration_time = <not set>, seq_num = 2, pos = " + std::to_string(16 + l) +
        ", size = " + std::to_string(l) + "\n";
    ASSERT_GE(printed.size(), head.size());
    // Only the beginning is compared. The printed message follows it, and this test does not fix
    // its form.
    EXPECT_EQ(printed.substr(0, head.size()), head);
    EXPECT_GT(printed.size(), head.size()); // the live message itself follows
    XconnSpoolDestroy(spool);

    spool = XconnSpoolCreate(env.on.conn, "memory");
    live.clear();
    Apply(spool, {Ins(10)}, &live);
    printed.clear();
    ASSERT_TRUE(XconnSpoolPrint(spool, Capture));
    head = "Printing spool named <memory>.\nfull_name = <memory>\nmemory_mode = TRUE\n"
           "next_expiration = 0\nmsg_file = NULL\nmap_file = NULL\nin_use = FALSE\n"
           "num_entries = 2\nmax_entries = 2\nhsn = 1\n";
    EXPECT_EQ(printed.substr(0, head.size()), head);
    // Searched for rather than compared in place, as further lines stand between the head and the
    // entry. A memory entry has no position or size to print.
    EXPECT_NE(printed.find("map[1]: msg: expiration_time = <not set>, seq_num = 1\n"),
              std::string::npos);
    XconnSpoolDestroy(spool);
}

TEST(SpoolFile, LookupAndDelete) {
    GmdEnv env;
    EXPECT_FALSE(XconnSpoolFileLookup(env.on.conn, "s"));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    // Removing a spool that is not there counts as success, so callers need no lookup first.
    EXPECT_TRUE(XconnSpoolFileDelete(env.on.conn, "s")); // nothing there: no failure
    XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
    ASSERT_NE(spool, nullptr);
    XconnSpoolDestroy(spool);
    EXPECT_TRUE(XconnSpoolFileLookup(env.on.conn, "s"));
    EXPECT_TRUE(XconnSpoolFileDelete(env.on.conn, "s"));
    // A negative size means the file is gone. Both have to go, since a lone file would make the
    // next open fail as corrupt.
    EXPECT_LT(FileSize(Files(env).map), 0);
    EXPECT_LT(FileSize(Files(env).msg), 0);
    EXPECT_FALSE(XconnSpoolFileLookup(env.on.conn, "s"));
}

TEST(SpoolFile, ExpirationIsRestoredAtReopen) {
    GmdEnv env;
    XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
    Xmsg m = GmdMsg(10);
    // Gives the message a deadline, which the spool has to find again from the files once the
    // first spool object is destroyed.
    XmsgSetDeliveryTimeout(m, 100);
    ASSERT_TRUE(XconnSpoolMsgInsert(spool, m));
    XmsgDestroy(m);
    XconnSpoolDestroy(spool);
    spool = XconnSpoolCreate(env.on.conn, "s");
    printed.clear();
    XconnSpoolPrint(spool, Capture);
    // The exact time depends on the clock, so the test only excludes 0, the value printed when
    // nothing is due to expire.
    EXPECT_EQ(printed.find("next_expiration = 0\n"), std::string::npos);
    XconnSpoolDestroy(spool);
}

} // namespace

namespace {

// Every allocation of a create, an insert, a sorted read and a table's reload refused in
// turn: the call fails with 30, the spool keeps its messages and numbering, and nothing
// leaks (asan).
TEST(SpoolAlloc, RefusedAllocationsChangeNothing) {
    GmdEnv env;
    // Seeded before any allocation is refused, so each sweep starts from a spool with number 2
    // alive and 2 as the highest number.
    XconnSpool seeded = XconnSpoolCreate(env.on.conn, "s");
    ASSERT_NE(seeded, nullptr);
    std::map<unsigned, std::string> live;
    Apply(seeded, {Ins(30), Ins(40), Del(1)}, &live);
    XconnSpoolDestroy(seeded);
    XconnSpool spool = nullptr;
    // Each successful or failed create leaves the files as they were, so the next round opens the
    // same contents.
    plex::test::AllocSweep([&] { return (spool = XconnSpoolCreate(env.on.conn, "s")) != nullptr; },
                           [&](bool) {
                               if (spool != nullptr) {
                                   EXPECT_EQ(StateOf(spool).live, live);
                                   XconnSpoolDestroy(spool);
                               }
                               spool = nullptr;
                           });
    spool = XconnSpoolCreate(env.on.conn, "s");
    ASSERT_NE(spool, nullptr);
    Xmsg msg = GmdMsg(50);
    plex::test::AllocSweep([&] { return XconnSpoolMsgInsert(spool, msg) == TRUE; },
                           [&](bool refused) {
                               if (refused) {
                                   // The spool is compared after each refusal, not just at the
                                   // end, so damage shows with the allocation that caused it.
                                   EXPECT_EQ(StateOf(spool).live, live);
                                   return;
                               }
                               X_UINT4 n = 0;
                               XmsgGetSeqNum(msg, &n);
                               // The number is 3 after all the refused attempts, so none of them
                               // used one up.
                               EXPECT_EQ(n, 3u);
                               ASSERT_TRUE(XconnSpoolMsgDelete(spool, n));
                               // The number is taken for good: the next run gets the next.
                           });
    XmsgDestroy(msg);
    Xmsg *msgs = nullptr;
    X_INT4 count = 0;
    plex::test::AllocSweep([&] { return XconnSpoolMsgReadSort(spool, &msgs, &count) == TRUE; },
                           [&](bool refused) {
                               // On a refusal there is nothing to release: the call has freed its
                               // own partial result, and msgs holds no array to free.
                               if (refused)
                                   return;
                               for (X_INT4 i = 0; i < count; i++)
                                   XmsgDestroy(msgs[i]);
                               XutFree(msgs);
                           });
    XconnSpoolDestroy(spool);

    // An entry is stored first so that the file has contents, and the sweep then covers the
    // allocations for reading an entry back, not just those for an empty table.
    XconnHsn hsn = XconnHsnCreate(env.on.conn, "h", 0);
    ASSERT_NE(hsn, nullptr);
    XconnAck ack{};
    // The field is a pointer to non-const char, so the literal needs the cast; it must not be
    // written through.
    ack.sender = const_cast<char *>("/a");
    ack.seq_num = 5;
    XconnHsnEntry entry = nullptr;
    ASSERT_TRUE(XconnHsnGetEntry(hsn, &ack, &entry));
    XconnHsnDestroy(hsn);
    plex::test::AllocSweep([&] { return (hsn = XconnHsnCreate(env.on.conn, "h", 0)) != nullptr; },
                           [&](bool) {
                               if (hsn != nullptr)
                                   XconnHsnDestroy(hsn);
                               hsn = nullptr;
                           });
}

} // namespace

namespace {

// A create that fails removes what it made itself, so that no lone file marks the spool
// corrupt for good.
TEST(SpoolFile, FailedCreateRemovesTheFilesItMade) {
    struct Row {
        // Which operation fails, and at which of its calls, counted from the moment the fault is
        // armed.
        IoKind kind;
        int nth;
    };
    // The second open fails when one file already exists, which is the case that would leave a
    // lone file. The other rows fail later, with both files made, at the first write, at either
    // file's sync and at the sync of the directory.
    for (const Row &row : std::vector<Row>{{IoKind::kOpen, 2},
                                           {IoKind::kSync, 1},
                                           {IoKind::kSync, 2},
                                           {IoKind::kSyncDir, 1},
                                           {IoKind::kPwrite, 1}}) {
        GmdEnv env;
        // Asked for before the fault is armed, so that setting up the directory does not use up
        // the call that should fail.
        ASSERT_NE(XconnGetGmdDir(env.on.conn), nullptr);
        FaultIo io;
        io.Arm(row.kind, row.nth);
        EXPECT_EQ(XconnSpoolCreate(env.on.conn, "s"), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_C);
        io.Disarm();
        EXPECT_LT(FileSize(Files(env).map), 0);
        EXPECT_LT(FileSize(Files(env).msg), 0);
        // The same name works at once after the failure, which it could not if a file had been
        // left behind.
        XconnSpool spool = XconnSpoolCreate(env.on.conn, "s");
        EXPECT_NE(spool, nullptr);
        if (spool != nullptr)
            XconnSpoolDestroy(spool);
    }
}

} // namespace

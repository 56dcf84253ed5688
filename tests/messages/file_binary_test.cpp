// Binary message files: the header, packets written and read back, appending to files in
// foreign formats, and corrupt or truncated files.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "messages/file.h"
#include "tests/messages/msgfile_support.h"
#include "tests/support/msgdump.h"
#include "tests/support/packet.h"
#include "tests/support/tempdir.h"

namespace {

using plex::test::DumpMsg;
using plex::test::FieldAreaBuilder;
using plex::test::PacketBuilder;
using plex::test::ReadAll;
using plex::test::ReadFile;
using plex::test::TempDir;
using plex::test::WriteFile;

XmsgMt VerboseType() {
    XmsgMt mt = XmsgMtLookup("file_bin");
    return mt != nullptr ? mt : XmsgMtCreate("file_bin", 7301, "verbose");
}

std::string Bytes(const std::vector<std::uint8_t> &v) {
    return std::string(v.begin(), v.end());
}

std::string FileHeader(int int_format, int real_format, int version = 2) {
    std::vector<std::uint8_t> h = {0xca, 0xca,
                                   0xca, 0xca,
                                   0,    static_cast<std::uint8_t>(version),
                                   0,    static_cast<std::uint8_t>(int_format),
                                   0,    static_cast<std::uint8_t>(real_format),
                                   0,    0,
                                   0,    0,
                                   0,    0};
    return Bytes(h);
}

TEST(MsgFileBinary, MessagesReadBackFieldByField) {
    TempDir dir;
    std::string path = dir.file("m.bin");
    std::vector<Xmsg> msgs;
    Xmsg all = XmsgCreate(VerboseType());
    plex::test::AppendEveryType(all);
    XmsgAppendReal16(all, 2.5L);
    XmsgSetSender(all, "me");
    XmsgSetDest(all, "a/b");
    XmsgSetPriority(all, 3);
    XmsgSetDeliveryMode(all, 2);
    XmsgSetDeliveryTimeout(all, 1.25);
    XmsgSetLbMode(all, 1);
    XmsgSetUserProp(all, -5);
    msgs.push_back(all);
    Xmsg empty = XmsgCreate(XmsgMtLookup("time"));
    msgs.push_back(empty);
    Xmsg outer = XmsgCreate(VerboseType());
    XmsgAppendMsg(outer, all);
    Xmsg pair[] = {empty, all};
    XmsgAppendMsgArray(outer, pair, 2);
    msgs.push_back(outer);

    XmsgFile w = XmsgFileCreate(path.c_str(), X_MSG_FILE_WRITE_BINARY);
    ASSERT_NE(w, nullptr);
    for (Xmsg m : msgs)
        EXPECT_TRUE(XmsgFileWrite(w, m)) << XutErrNumGet();
    XmsgFileDestroy(w);
    // A binary file written here: big-endian header words, this host's formats.
    EXPECT_EQ(ReadFile(path).substr(0, 16), FileHeader(0, 2));

    X_INT4 end = 0;
    auto back = ReadAll(path, &end);
    EXPECT_EQ(end, X_ERR_END_OF_FILE);
    ASSERT_EQ(back.size(), msgs.size());
    for (size_t i = 0; i < msgs.size(); i++)
        EXPECT_EQ(back[i], DumpMsg(msgs[i])) << i;
    for (Xmsg m : msgs)
        XmsgDestroy(m);
}

// A file in foreign formats with one packet the fixture wrote; appending writes packets
// in the file's formats, and the whole file reads back.
TEST(MsgFileBinary, AppendingKeepsTheFilesFormats) {
    struct Case {
        const char *name;
        int real_format;
        std::uint16_t flags;
    };
    const Case cases[] = {{"big-endian IEEE", 2, 2}, {"IBM 370", 3, 3 | plex::test::kFlagEbcdic}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file("f.bin");
        std::uint8_t seven[4] = {0, 0, 0, 7};
        PacketBuilder first(true);
        first.flags = c.flags;
        first.type = 7301;
        first.Area(FieldAreaBuilder(true).Inline(7, 4, seven, 4));
        auto packet = first.Bytes();
        WriteFile(path, FileHeader(1, c.real_format) + Bytes(packet));

        XmsgFile a = XmsgFileCreate(path.c_str(), X_MSG_FILE_APPEND);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->binary, 1);
        Xmsg m = XmsgCreate(VerboseType());
        XmsgAppendInt4(m, 9);
        XmsgAppendReal8(m, 0.75);
        EXPECT_TRUE(XmsgFileWrite(a, m)) << XutErrNumGet();
        XmsgFileDestroy(a);

        std::string text = ReadFile(path);
        ASSERT_GT(text.size(), 16 + packet.size() + 40);
        const auto *added =
            reinterpret_cast<const std::uint8_t *>(text.data()) + 16 + packet.size();
        std::uint64_t total = plex::test::GetWord(added + plex::test::kPkTotal, 4, true);
        EXPECT_EQ(16 + packet.size() + total, text.size());
        EXPECT_EQ(plex::test::GetWord(added + plex::test::kPkProbe, 4, true), 0xdeadbeefu);
        EXPECT_EQ(plex::test::GetWord(added + plex::test::kPkType, 4, true), 7301u);
        EXPECT_EQ(plex::test::GetWord(added + plex::test::kPkFields, 4, true), 2u);
        std::uint64_t ext = plex::test::GetWord(added + plex::test::kPkExtLength, 4, true);
        plex::test::Descriptor d = plex::test::Decode(added + 40 + ext, true);
        EXPECT_EQ(d.type, 7);
        // A value keeps the byte order it was recorded in, and its descriptor says which.
        EXPECT_EQ(d.flags & plex::test::kBigEndian, 0u);
        EXPECT_EQ(plex::test::GetWord(added + 40 + ext + 8, 4, false), 9u);

        X_INT4 end = 0;
        auto back = ReadAll(path, &end);
        EXPECT_EQ(end, X_ERR_END_OF_FILE);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_NE(back[0].find("type=7301 "), std::string::npos) << back[0];
        EXPECT_NE(back[0].find("\n7 7\n"), std::string::npos) << back[0];
        EXPECT_EQ(back[1], DumpMsg(m));
        XmsgDestroy(m);
    }
}

TEST(MsgFileBinary, HeaderVersionsAndFormats) {
    TempDir dir;
    std::string path = dir.file("h.bin");
    WriteFile(path, FileHeader(0, 2, 3));
    EXPECT_EQ(XmsgFileCreate(path.c_str(), X_MSG_FILE_READ), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);
    EXPECT_EQ(XmsgFileCreate(path.c_str(), X_MSG_FILE_APPEND), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);
    for (auto [i, r] : {std::pair{2, 2}, std::pair{0, 4}}) {
        WriteFile(path, FileHeader(i, r));
        EXPECT_EQ(XmsgFileCreate(path.c_str(), X_MSG_FILE_READ), nullptr);
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
    }
    // Shorter than a header, or another magic: text.
    WriteFile(path, "time _null 1.5");
    XmsgFile f = XmsgFileCreate(path.c_str(), X_MSG_FILE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->binary, 0); // read as text
    XmsgFileDestroy(f);
    // Only the header: a clean end.
    WriteFile(path, FileHeader(0, 2));
    X_INT4 end = 0;
    EXPECT_TRUE(ReadAll(path, &end).empty());
    EXPECT_EQ(end, X_ERR_END_OF_FILE);
    // A binary writer refuses reads.
    XmsgFile w = XmsgFileCreate(path.c_str(), X_MSG_FILE_WRITE_BINARY);
    Xmsg m = nullptr;
    EXPECT_FALSE(XmsgFileRead(w, &m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XmsgFileDestroy(w);
}

TEST(MsgFileBinary, CorruptLengthsAreRefusedBeforeAnyAllocation) {
    PacketBuilder good;
    good.type = 7301;
    good.DefaultExt();
    auto packet = good.Bytes();
    const std::uint64_t lengths[] = {0, 3, 39, 44, packet.size() + 8, 0x7fffffff, 0xfffffff8};
    for (std::uint64_t length : lengths) {
        SCOPED_TRACE(length);
        TempDir dir;
        std::string path = dir.file("c.bin");
        auto bad = packet;
        PacketBuilder::Poke(bad, plex::test::kPkTotal, length, 4, false);
        WriteFile(path, FileHeader(0, 2) + Bytes(packet) + Bytes(bad));
        XmsgFile f = XmsgFileCreate(path.c_str(), X_MSG_FILE_READ);
        ASSERT_NE(f, nullptr);
        Xmsg m = nullptr;
        ASSERT_TRUE(XmsgFileRead(f, &m));
        XmsgDestroy(m);
        X_INT4 capacity = f->buf->allocated_size;
        EXPECT_FALSE(XmsgFileRead(f, &m));
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
        EXPECT_EQ(f->buf->allocated_size, capacity);
        XmsgFileDestroy(f);
    }
    // A length cut short, and a last packet cut short.
    for (size_t keep : {size_t{1}, size_t{3}, packet.size() - 8}) {
        SCOPED_TRACE(keep);
        TempDir dir;
        std::string path = dir.file("t.bin");
        WriteFile(path, FileHeader(0, 2) + Bytes(packet) + Bytes(packet).substr(0, keep));
        X_INT4 end = 0;
        EXPECT_EQ(ReadAll(path, &end).size(), 1u);
        EXPECT_EQ(end, X_ERR_MSG_CORRUPT);
    }
}

// The spool reads a file it appends to, by seeking.
TEST(MsgFileBinary, AnAppendingRecordReadsAtItsPosition) {
    TempDir dir;
    std::string path = dir.file("s.bin");
    Xmsg m = XmsgCreate(VerboseType());
    XmsgAppendInt4(m, 1);
    XmsgFile w = XmsgFileCreate(path.c_str(), X_MSG_FILE_WRITE_BINARY);
    XmsgFileWrite(w, m);
    XmsgFileDestroy(w);
    XmsgFile a = XmsgFileCreate(path.c_str(), X_MSG_FILE_APPEND);
    ASSERT_NE(a, nullptr);
    Xmsg back = nullptr;
    EXPECT_FALSE(XmsgFileRead(a, &back));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_FILE);
    XmsgAppendInt4(m, 2);
    EXPECT_TRUE(XmsgFileWrite(a, m));
    ASSERT_EQ(std::fseek(a->file, 16, SEEK_SET), 0);
    ASSERT_TRUE(XmsgFileRead(a, &back));
    EXPECT_NE(DumpMsg(back).find("n=1\n"), std::string::npos);
    XmsgDestroy(back);
    ASSERT_TRUE(XmsgFileRead(a, &back));
    EXPECT_EQ(DumpMsg(back), DumpMsg(m));
    XmsgDestroy(back);
    XmsgFileDestroy(a);
    XmsgDestroy(m);
}

} // namespace

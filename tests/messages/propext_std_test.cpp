// The header extension of a packet: the reserved entries a message's items become, in
// their order and form, read back into equal items; and hostile extensions refused
// without a change to the message, the tables or the read position.
#include <gtest/gtest.h>
#include <plexcore/xmsg.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/core/alloc.h"
#include "messages/hdrstr.h"
#include "messages/msg.h"
#include "tests/messages/msg_support.h"
#include "tests/messages/propext_support.h"
#include "tests/support/extentry.h"
#include "tests/support/packet.h"

namespace {

using plex::test::ExtWriter;
using plex::test::ItemsOf;
using plex::test::KeysOf;
using plex::test::NewMsg;

// Destroys its message when the scope ends, so a failed ASSERT, which returns from the test at
// once, doesn't leak it. Messages handed out by ReadBack have no holder and are destroyed by hand.
struct Holder {
    Xmsg msg = NewMsg();
    ~Holder() { XmsgDestroy(msg); }
};

// The tables are given the counter's address, so the counter is declared first and outlives them;
// members are destroyed in reverse order. Tests read the counter to see how many numbers have been
// given out.
struct Tables {
    X_INT4 counter = 0;
    XmsgHeaderStrTables t{};
    Tables() { EXPECT_TRUE(plex::msg::HeaderStrTablesInit(&t, &counter)); }
    ~Tables() { plex::msg::HeaderStrTablesFree(&t); }
};

// The buffer starts at 16 bytes, less than most extensions here need, so the writers have to grow
// it themselves.
struct Buf {
    XutBuf b = XutBufCreate(16);
    ~Buf() { XutBufDestroy(b); }
};

// Replaces the server list directly in the message's fields, which lets a test put a null between
// the names. The old list is freed with the old count, so that has to happen before
// num_dest_servers is overwritten.
void SetServers(Xmsg m, std::vector<const char *> names) {
    plex::msg::FreeStrList(m->dest_server_list, m->num_dest_servers);
    m->dest_server_list = static_cast<char **>(XutCalloc(sizeof(char *) * names.size()));
    for (size_t i = 0; i < names.size(); i++)
        m->dest_server_list[i] = plex::msg::CopyStr(names[i]);
    m->num_dest_servers = static_cast<X_INT4>(names.size());
}

// kSimple sets sender, destination and reply-to; kNamed adds two named fields to those; kFull adds
// the optional items and two properties, but no named fields.
enum Fill { kSimple, kFull, kNamed };

void FillMsg(Xmsg m, Fill fill) {
    XmsgSetSender(m, "alice");
    XmsgSetDest(m, "orders.new");
    XmsgSetReplyTo(m, "replies.alice");
    if (fill == kNamed) {
        XmsgAddNamedInt4(m, "qty", 3);
        XmsgAddNamedInt4(m, "Price", 4);
    }
    // kNamed stops here as well, which is why the full key lists have no -109 and -108 entries.
    if (fill != kFull)
        return;
    XmsgSetApp(m, "shop");
    XmsgSetSenderServer(m, "hub1");
    X_STR scopes[] = {const_cast<X_STR>("eu"), const_cast<X_STR>("us")};
    XmsgSetScopeList(m, scopes, 2, 1);
    X_STR clients[] = {const_cast<X_STR>("bob")};
    XmsgSetDestClientList(m, clients, 1, 1);
    // The null in second place is deliberate: for this one list the plain form is expected to hold
    // two -113 entries, and the numbered form two -125 and -124 pairs.
    SetServers(m, {"s1", nullptr, "s2", "s3"});
    XmsgSetLbMode(m, 2);
    XmsgSetLocalDelivery(m, 1);
    XmsgSetGroupSenderId(m, 3);
    X_INT4 ids[] = {7, 8};
    XmsgSetGroupDestIdList(m, ids, 2, 1);
    m->message_id = plex::msg::CopyStr("m-1");
    XmsgSetCorrelationId(m, "c-1");
    XmsgSetExpiration(m, 5.0);
    XmsgSetSenderTimestamp(m, 6.0);
    X_INT4 v = 42;
    // Keys 5 and 6 are ordinary properties, not reserved keys. They are expected after the
    // reserved entries, so they end the full key lists.
    XmsgPropExtSet(m, 5, X_MSG_FT_INT4, &v, 0);
    const char *texts[] = {"x", "yz"};
    XmsgPropExtSet(m, 6, X_MSG_FT_STR_ARRAY, texts, 2);
}

// Reads the bytes back into a fresh message with the writer's number of fields.
bool ReadBack(Xmsg from, const std::vector<X_UCHAR> &bytes, XmsgHeaderStrTables *tables,
              X_INT4 version, Xmsg *out) {
    *out = NewMsg();
    // Field indices in a -108 entry are checked against the fields of the message being filled, so
    // the fields must exist before the extension is read. A kNamed message needs two.
    for (X_INT4 i = 0; i < from->num_fields; i++)
        XmsgAppendInt4(*out, i);
    XutBufRec buf{const_cast<X_UCHAR *>(bytes.data()), 0, static_cast<X_INT4>(bytes.size()),
                  static_cast<X_INT4>(bytes.size()), 1};
    // The copy is taken before the read because the record below points straight into the caller's
    // bytes with their const cast away. A write by the reader would otherwise go unnoticed.
    std::vector<X_UCHAR> kept = bytes;
    bool ok = XmsgPropExtGetStd(*out, &buf, static_cast<X_INT4>(bytes.size()), tables, version, 0);
    EXPECT_EQ(bytes, kept); // a refer-mode caller's buffer is only read
    // A successful read consumes the whole extension, and a refused one leaves the position where
    // it started.
    EXPECT_EQ(buf.read_position, ok ? static_cast<X_INT4>(bytes.size()) : 0);
    return ok;
}

// Writes a message under a given choice of tables, encode flag and peer version, checks the keys
// in order, then reads the bytes back through separate tables. With tables and no encode flag, the
// version picks the form: 68 gives numbered names, 69 gives plain ones. Only its low 16 bits
// count, so 0x10045 acts as 69 and 0x70044 as 68.
TEST(MsgPropExtStd, OrderFormAndReadBack) {
    const std::vector<int> full_plain = {-114, -115, -117, -116, -112, -111, -113, -113, -119, -110,
                                         -107, -106, 31,   -105, -104, -103, -102, -101, 5,    6};
    const std::vector<int> full_numbered = {-127, -126, -123, -122, -121, -120, -125,
                                            -124, -125, -124, -119, -110, -107, -106,
                                            -105, -104, -103, -102, -101, 5,    6};
    // A warm row writes the message twice and checks the second packet. The names have their
    // numbers by then, so their texts drop out: {-127, -126, -103} shrinks to {-127, -103}. In the
    // warm full rows, version 70 still gets a -120 entry and version 78 does not.
    struct Row {
        const char *name;
        Fill fill;
        bool tables, encode, warm;
        X_INT4 version;
        std::vector<int> keys;
    } rows[] = {
        {"simple plain", kSimple, false, false, false, 0, {-115, -117, 31, -103}},
        {"simple tables new peer", kSimple, true, false, false, 80, {-115, -117, -103}},
        {"simple tables old peer", kSimple, true, false, false, 68, {-127, -126, -103}},
        {"version's low 16 bits", kSimple, true, false, false, 0x10045, {-115, -117, -103}},
        {"version's low 16 bits old", kSimple, true, false, false, 0x70044, {-127, -126, -103}},
        {"encoded without tables", kSimple, false, true, false, 0, {-127, -126, 31, -103}},
        {"warm tables", kSimple, true, true, true, 80, {-127, -103}},
        {"named fields", kNamed, false, false, false, 0, {-115, -117, 31, -109, -108, -103}},
        {"full plain", kFull, false, false, false, 0, full_plain},
        {"full plain, tables, new peer", kFull, true, false, false, 78,
         [&] {
             // Index 12 is key 31, which is expected only when no tables are passed. The index
             // counts positions in full_plain, so it has to move with changes to that list.
             std::vector<int> k = full_plain;
             k.erase(k.begin() + 12);
             return k;
         }()},
        {"full numbered, 69 to 77",
         kFull,
         true,
         true,
         true,
         70,
         {-127, -123, -121, -120, -125, -125, -119, -110, -107, -106, -105, -104, -103, -102, -101,
          5, 6}},
        {"full numbered, 78 on",
         kFull,
         true,
         true,
         true,
         78,
         {-127, -123, -121, -125, -125, -119, -110, -107, -106, -105, -104, -103, -102, -101, 5,
          6}},
        {"full numbered, fresh tables", kFull, true, true, false, 78, full_numbered},
        {"full numbered, no tables", kFull, false, true, false, 0,
         [&] {
             // Index 14 lies between -106 and -105, the place key 31 has in the plain order too.
             std::vector<int> k = full_numbered;
             k.insert(k.begin() + 14, 31);
             return k;
         }()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Holder h;
        FillMsg(h.msg, row.fill);
        if (row.encode)
            XmsgSetHeaderStrEncode(h.msg, 1);
        // Sender and receiver get tables of their own, so the receiver can know a number only from
        // bytes it has read. Shared tables would hide a name text missing from the packet.
        Tables sender, receiver;
        XmsgHeaderStrTables *tx = row.tables ? &sender.t : nullptr;
        XmsgHeaderStrTables *rx = row.tables ? &receiver.t : nullptr;
        Buf out;
        std::vector<X_UCHAR> first;
        // The first packet is kept for the receiver, as it alone carries the texts of the new
        // names. Setting the size back to 0 makes the second write start at the front of the
        // buffer, since the writer appends at the current size.
        if (row.warm) {
            ASSERT_TRUE(XmsgPropExtSetStd(h.msg, out.b, tx, row.version));
            first.assign(out.b->data, out.b->data + out.b->size);
            out.b->size = 0;
        }
        ASSERT_TRUE(XmsgPropExtSetStd(h.msg, out.b, tx, row.version));
        std::vector<X_UCHAR> bytes(out.b->data, out.b->data + out.b->size);
        EXPECT_EQ(KeysOf(bytes.data(), bytes.size()), row.keys);

        Xmsg back = nullptr;
        if (row.warm) { // the receiver learns the names from the first packet
            ASSERT_TRUE(ReadBack(h.msg, first, rx, row.version, &back));
            // ReadBack stores a new message in the pointer on the next call, so this one has to be
            // destroyed first.
            XmsgDestroy(back);
        }
        ASSERT_TRUE(ReadBack(h.msg, bytes, rx, row.version, &back));
        // In the rows here a numbered extension starts with -127, so the first key tells which
        // form was written.
        bool numbered = KeysOf(bytes.data(), bytes.size())[0] == -127;
        EXPECT_EQ(back->header_encode != 0, numbered);
        // Reading a numbered extension turns the flag on even if the sender's was off, as in the
        // old peer rows. It was checked just above, so it is made equal here to keep it out of the
        // item comparison.
        back->header_encode = h.msg->header_encode;
        // The second argument is false for rows with tables, where key 31 is not sent.
        EXPECT_EQ(ItemsOf(back, !row.tables), ItemsOf(h.msg, !row.tables));
        XmsgDestroy(back);
    }
}

// Fetching a text array writes pointers into the slots of the stored entry. The extension written
// afterwards must equal one built without such pointers, so no process address ends up in a
// packet.
TEST(MsgPropExtStd, EntryBytesAndHiddenSlots) {
    Holder h;
    XmsgSetSender(h.msg, "abc");
    const char *texts[] = {"p", "q"};
    ASSERT_TRUE(XmsgPropExtSet(h.msg, 9, X_MSG_FT_STR_ARRAY, texts, 2));
    X_PTR slots = nullptr;
    X_INT4 n = 0;
    ASSERT_TRUE(XmsgPropExtGet(h.msg, 9, nullptr, &slots, &n)); // stores addresses in slots
    Buf out;
    ASSERT_TRUE(XmsgPropExtSetStd(h.msg, out.b, nullptr, 0));
    ExtWriter want;
    // The delivery timeout was never set, yet without tables it is still written, as the unknown
    // value, between the reserved sender entry and the property.
    want.Str(-117, "abc").Real8(31, X_MSG_DELIVERY_TIMEOUT_UNKNOWN).StrArray(9, {"p", "q"});
    EXPECT_EQ(std::vector<X_UCHAR>(out.b->data, out.b->data + out.b->size), want.bytes());
}

// Text entries of every padding, written over stale bytes of a reused buffer: the same
// bytes as into a fresh one, every byte after the text zero.
TEST(MsgPropExtStd, TextEntriesOverStaleBytes) {
    std::string text = "a";
    // The length is raised before the letter is appended, so the text is always that many
    // characters long. An entry takes 4 + length + 1 bytes rounded up to 8: lengths 1 to 3 fill 8
    // bytes, 4 to 11 fill 16 and 12 to 17 fill 24, which covers paddings from 0 to 7.
    for (int length = 1; length <= 17; length++, text += static_cast<char>('a' + length)) {
        SCOPED_TRACE(length);
        Holder h;
        XmsgSetDest(h.msg, text.c_str());
        Buf out;
        // Growing first gives the writer room for the whole extension, so it works in the stale
        // bytes set next instead of in newly allocated ones.
        ASSERT_EQ(XutBufGrow(out.b, 256), TRUE);
        std::memset(out.b->data, 0xee, static_cast<size_t>(out.b->allocated_size));
        // A size of 8 makes the writer append behind existing content; the comparison below
        // therefore starts at byte 8.
        out.b->size = 8;
        ASSERT_TRUE(XmsgPropExtSetStd(h.msg, out.b, nullptr, 0));
        ExtWriter want;
        want.Str(-115, text).Real8(31, X_MSG_DELIVERY_TIMEOUT_UNKNOWN);
        EXPECT_EQ(std::vector<X_UCHAR>(out.b->data + 8, out.b->data + out.b->size), want.bytes());
    }
}

// The packet reader takes the usual extensions in one pass of its own: what it makes of
// each is what the general read makes of the same entries.
TEST(MsgPropExtStd, PacketReaderReadsAsTheGeneralRead) {
    // No expected values are spelled out: both readers get the same entries and have to agree. The
    // second case repeats keys, so it also pins that they settle duplicates alike.
    std::vector<ExtWriter> cases(6);
    cases[0].Str(-117, "alice").Str(-115, "orders.new").Real8(31, 2.5);
    cases[1].Str(-117, "x").Str(-117, "").Str(-115, "d1").Str(-115, "d2").Str(-114, "shop");
    cases[2]
        .Int4(-119, 3)
        .Int4(-110, 1)
        .Int4(-107, 9)
        .Real8(-102, 5.0)
        .Real8(-101, 6.0)
        .Str(-116, "hub")
        .Str(-105, "m-1")
        .Str(-104, "c-1")
        .Str(-103, "r-1");
    // Companions without their entry, items of the wrong type and properties.
    cases[3]
        .StrArray(-126, {"p"})
        .Int4Array(-108, {0})
        .Int4(-117, 5)
        .Str(31, "t")
        .Int4(5, 42)
        .StrArray(9, {"p", "q"})
        .Str(-115, "dest");
    // Entries only the general read takes, among the usual ones.
    cases[4].Str(-117, "a").StrArray(-113, {"s1", "s2"}).Int4(5, 1).Real8(31, 1.0);
    cases[5].Real8(31, -666.0);
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        plex::test::PacketBuilder pb;
        std::vector<std::uint8_t> packet = pb.Ext(cases[i]).Bytes();
        Buf in;
        ASSERT_EQ(XutBufGrow(in.b, static_cast<X_INT4>(packet.size())), TRUE);
        std::memcpy(in.b->data, packet.data(), packet.size());
        in.b->size = static_cast<X_INT4>(packet.size());
        Xmsg read = XmsgBufMsgDeserializeEx(in.b, 0, nullptr, 0, 0);
        ASSERT_NE(read, nullptr) << XutErrNumGet();
        // The packet reader has to end exactly at the end of the packet.
        EXPECT_EQ(in.b->read_position, in.b->size);

        // The same extension bytes, without a packet around them, go through the general read into
        // a second message.
        Holder general;
        const std::vector<X_UCHAR> &ext = cases[i].bytes();
        Buf raw;
        ASSERT_EQ(XutBufGrow(raw.b, static_cast<X_INT4>(ext.size())), TRUE);
        std::memcpy(raw.b->data, ext.data(), ext.size());
        raw.b->size = static_cast<X_INT4>(ext.size());
        ASSERT_TRUE(XmsgPropExtGetStd(general.msg, raw.b, raw.b->size, nullptr, 0, 0));
        EXPECT_TRUE(ItemsOf(read) == ItemsOf(general.msg));
        // Entries not taken as items stay in the message's own extension buffer, so the keys left
        // there must match as well.
        EXPECT_EQ(KeysOf(read->header_ext_buf.data, read->header_ext_buf.size),
                  KeysOf(general.msg->header_ext_buf.data, general.msg->header_ext_buf.size));
        // Compares whether a sender is present at all, not its text. The second case matters here,
        // as its last sender entry is empty.
        EXPECT_EQ(read->sender == nullptr, general.msg->sender == nullptr);
        XmsgDestroy(read);
    }
}

// The sender is given a number before the reply text turns out too long, so the writer has to undo
// work already done in both the buffer and the tables.
TEST(MsgPropExtStd, TooLargeItemRefusedAndTablesKept) {
    Holder h;
    XmsgSetSender(h.msg, "first");
    // The entry needs 4 + 262136 + 1 = 262141 bytes, rounded up to 262144, or 32768 units of 8.
    // The largest size an entry can state is 32767.
    std::string big(262136, 'x');
    XmsgSetReplyTo(h.msg, big.c_str());
    XmsgSetHeaderStrEncode(h.msg, 1);
    Tables tx;
    Buf out;
    EXPECT_FALSE(XmsgPropExtSetStd(h.msg, out.b, &tx.t, 80));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(out.b->size, 0);
    EXPECT_EQ(tx.counter, 0); // the name given a number is forgotten again
    X_INT4 num = 0;
    ASSERT_TRUE(XmsgNameToNum(&num, "first", &tx.t));
    // A negative result marks a number given just now. Getting -1 shows that the name was unknown
    // again and that numbering restarted at 1; a remembered name would not come back as new.
    EXPECT_EQ(num, -1);
}

// These extensions are odd but accepted. kept_keys lists the entries that stay behind as
// properties; a reserved entry that became an item is gone from the buffer, as -103 is in the
// first row.
TEST(MsgPropExtStd, SettledReadingPoints) {
    struct Row {
        const char *name;
        ExtWriter ext;
        std::vector<int> kept_keys;
    };
    std::vector<Row> rows;
    rows.push_back({"reserved key of another type is a property",
                    std::move(ExtWriter().Int4(-117, 5).Str(-103, "r")),
                    {-117}});
    rows.push_back({"texts not after their numbers",
                    std::move(ExtWriter().Str(-105, "m").StrArray(-126, {"a"})),
                    {-126}});
    rows.push_back({"stray indices", std::move(ExtWriter().Int4Array(-108, {0})), {-108}});
    rows.push_back({"unreserved keys",
                    std::move(ExtWriter().Int4(-128, 1).Int4(-118, 2).Int4(-100, 3).Str(-99, "g")),
                    {-128, -118, -100, -99}});
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        Holder h;
        const auto &bytes = row.ext.bytes();
        XutBufRec buf{const_cast<X_UCHAR *>(bytes.data()), 0, static_cast<X_INT4>(bytes.size()),
                      static_cast<X_INT4>(bytes.size()), 1};
        ASSERT_TRUE(XmsgPropExtGetStd(h.msg, &buf, buf.size, nullptr, 0, 0));
        EXPECT_EQ(KeysOf(h.msg->header_ext_buf.data, h.msg->header_ext_buf.size), row.kept_keys);
    }
    // Names decoding to nothing leave items NULL and lists without a gap.
    Holder h;
    ExtWriter ext;
    // A 0 stands for no name, and INT32_MIN for a name whose text is the next one in the entry
    // that follows. In -127 only the second slot has a text, so "d" becomes the sender's server.
    // In -125 the first slot takes "s1", the second is 0 and the third takes an empty text, so one
    // name remains; the -113 entry then appends "s3".
    ext.Int4Array(-127, {0, INT32_MIN, 0, 0})
        .StrArray(-126, {"d"})
        .Int4Array(-125, {INT32_MIN, 0, INT32_MIN})
        .StrArray(-124, {"s1", ""})
        .StrArray(-113, {"s3"});
    XutBufRec buf{const_cast<X_UCHAR *>(ext.bytes().data()), 0, static_cast<X_INT4>(ext.size()),
                  static_cast<X_INT4>(ext.size()), 1};
    ASSERT_TRUE(XmsgPropExtGetStd(h.msg, &buf, buf.size, nullptr, 0, 0));
    EXPECT_EQ(h.msg->sender, nullptr);
    EXPECT_STREQ(h.msg->sender_server, "d");
    EXPECT_EQ(h.msg->dest, nullptr);
    EXPECT_EQ(plex::test::Texts(h.msg->dest_server_list, h.msg->num_dest_servers),
              (std::vector<std::string>{"s1", "s3"}));
    EXPECT_EQ(h.msg->num_dest_servers, 2);
    EXPECT_EQ(h.msg->header_encode, 1);
    EXPECT_EQ(h.msg->header_ext_buf.size, 0);
}

// A refusal has to leave the message's items, the receiver's tables, the read position and the
// input bytes as they were, whichever entry the fault is in.
TEST(MsgPropExtStd, HostileExtensionsChangeNothing) {
    auto str = [](const char *s) { return std::vector<X_UCHAR>(s, s + std::strlen(s)); };
    struct Row {
        const char *name;
        ExtWriter ext;
        X_INT4 length_delta; // added to the bytes' length as the stated length
        X_INT4 fields;
    };
    std::vector<Row> rows;
    auto add = [&](const char *name, ExtWriter ext, X_INT4 delta = 0, X_INT4 fields = 2) {
        rows.push_back({name, std::move(ext), delta, fields});
    };
    // The entry is 8 bytes long, so this row states a length of 4 and the next one 16.
    add("length not a multiple of 8", ExtWriter().Int4(1, 1), -4);
    add("length past the buffer", ExtWriter().Int4(1, 1), 8);
    add("negative length", ExtWriter(), -8);
    // Sizes count units of 8 bytes including the head. A reader that steps forward by a size of 0
    // would never leave the entry.
    add("size 0", ExtWriter().Counted(1, 7, 0, {}, 0));
    // The masked value is 0xffff, which is -1 as a signed 16-bit size. A valid entry comes first,
    // so the fault is met only after one entry has passed.
    add("negative size", ExtWriter().Int4(2, 2).Counted(1, 7, 0, {}, -1 & 0xffff));
    add("entry past the extension", ExtWriter().Counted(1, 7, 0, {}, 2));
    add("unknown type", ExtWriter().Counted(1, 15, 0, {}));
    add("type 0", ExtWriter().Counted(1, 0, 0, {}));
    // The four letters and the 4-byte head fill the 8 bytes exactly, leaving no zero byte behind
    // the text.
    add("str without its NUL", ExtWriter().Entry(1, 3, str("abcd"), -1, true));
    add("array count past the entry", ExtWriter().Int4Array(1, {1, 2}, 3));
    add("negative count", ExtWriter().Counted(1, 8, 0xffffffffu, {1, 0, 0, 0}));
    add("str_array slots past the entry", ExtWriter().StrArray(1, {"a"}, 4));
    add("str_array text past the entry",
        ExtWriter().Counted(1, 4, 1, std::vector<X_UCHAR>(8, 0)).Bytes({}));
    add("binary head cut", ExtWriter().Counted(1, 2, 0, {}));
    add("-127 with three numbers", ExtWriter().Int4Array(-127, {0, 0, 0}));
    // Two slots ask for a text and only one is supplied; the next row has the opposite mismatch.
    add("fewer texts than new numbers",
        ExtWriter().Int4Array(-127, {INT32_MIN, INT32_MIN, 0, 0}).StrArray(-126, {"a"}));
    add("more texts than new numbers", ExtWriter().Int4Array(-123, {0}).StrArray(-122, {"a"}));
    add("new numbers without texts", ExtWriter().Int4Array(-121, {-1}));
    add("names without indices", ExtWriter().StrArray(-109, {"a"}).Str(-103, "r"));
    add("names and indices counts differ",
        ExtWriter().StrArray(-109, {"a", "b"}).Int4Array(-108, {0}));
    // The message has two fields by default, so 0 and 1 are the valid indices and 2 is the first
    // one outside.
    add("index outside the fields", ExtWriter().StrArray(-109, {"a"}).Int4Array(-108, {2}));
    add("negative index", ExtWriter().StrArray(-109, {"a"}).Int4Array(-108, {-1}));
    // Field names that differ only in case count as the same name.
    add("name twice", ExtWriter().StrArray(-109, {"a", "A"}).Int4Array(-108, {0, 1}));
    add("index twice", ExtWriter().StrArray(-109, {"a", "b"}).Int4Array(-108, {1, 1}));
    // A binary entry whose stated length runs past its entry: the entry is cut to 24 bytes.
    {
        ExtWriter w;
        w.Binary(1, std::vector<X_UCHAR>(8, 1), 0, 0);
        std::vector<X_UCHAR> b = w.bytes();
        // Byte 4 is the low byte of the count. The data starts at byte 16 and the entry ends at
        // 24, so a count of 20 would need 36 bytes.
        b[4] = 20; // count
        add("binary count past the entry", ExtWriter().Bytes(b));
    }
    // A str_array whose second text runs to the end of the entry without a NUL.
    {
        // Two 8-byte slots come first, then "a" with its NUL, then six letters that reach the last
        // byte of the entry. There is no padding whose zeros could end the second text by
        // accident.
        std::vector<X_UCHAR> p = {0, 0, 0, 0, 0,   0, 0,   0,   0,   0,   0,   0,
                                  0, 0, 0, 0, 'a', 0, 'b', 'c', 'd', 'e', 'f', 'g'};
        add("str_array second text unterminated", ExtWriter().Counted(1, 4, 2, p));
    }
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        Holder h;
        for (X_INT4 i = 0; i < row.fields; i++)
            XmsgAppendInt4(h.msg, i);
        // The message gets a sender and a property beforehand, so a partly applied extension would
        // show up as an overwritten or lost value.
        XmsgSetSender(h.msg, "before");
        X_INT4 v = 1;
        XmsgPropExtSet(h.msg, 77, X_MSG_FT_INT4, &v, 0);
        Tables rx;
        X_STR known = const_cast<X_STR>("k");
        // A negative number teaches the tables a new name. The call replaces the literal in known
        // with a text the caller has to free.
        ASSERT_TRUE(XmsgNumToName(&known, -5, &rx.t, 0)); // the receiver knows number 5
        XutFree(known);
        plex::test::Items before = ItemsOf(h.msg);

        // The bytes alone in an allocation of exactly their size, behind an 8-byte prefix.
        const auto &bytes = row.ext.bytes();
        // A vector may own spare capacity behind its data, which would hide a read past the end.
        // With an exact allocation a memory checker can see it. The prefix makes the read start at
        // 8, so a position wrongly reset to 0 shows too.
        size_t n = 8 + bytes.size();
        auto *mem = static_cast<X_UCHAR *>(std::malloc(n));
        std::memset(mem, 0xee, 8);
        // An empty vector may return a null data pointer, which must not be given to memcpy.
        if (!bytes.empty())
            std::memcpy(mem + 8, bytes.data(), bytes.size());
        XutBufRec buf{mem, 8, static_cast<X_INT4>(n), static_cast<X_INT4>(n), 1};
        X_INT4 length = static_cast<X_INT4>(bytes.size()) + row.length_delta;
        EXPECT_FALSE(XmsgPropExtGetStd(h.msg, &buf, length, &rx.t, 80, 0));
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
        EXPECT_EQ(buf.read_position, 8);
        EXPECT_EQ(ItemsOf(h.msg), before);
        // Several rows carry new names, and the one with -1 would teach the tables number 1.
        // Nothing may be entered when the extension is refused.
        EXPECT_EQ(XutHashLookupInt(rx.t.in_num_to_name, 1), nullptr);
        if (!bytes.empty()) {
            EXPECT_EQ(std::memcmp(mem + 8, bytes.data(), bytes.size()), 0);
        }
        std::free(mem);
    }
}

TEST(MsgPropExtStd, ArgumentsAndOwnFlag) {
    Holder h;
    Buf b;
    EXPECT_FALSE(XmsgPropExtSetStd(nullptr, b.b, nullptr, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgPropExtSetStd(h.msg, nullptr, nullptr, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgPropExtGetStd(h.msg, nullptr, 0, nullptr, 0, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The buffer is empty and the length 0, so the last argument is the only thing wrong: it takes
    // 0 or 1.
    EXPECT_FALSE(XmsgPropExtGetStd(h.msg, b.b, 0, nullptr, 0, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // The sender's own packet read back with its own tables.
    Tables tx;
    XmsgSetSender(h.msg, "me");
    XmsgSetHeaderStrEncode(h.msg, 1);
    ASSERT_TRUE(XmsgPropExtSetStd(h.msg, b.b, &tx.t, 80));
    Holder back;
    // The last argument of 1 says that the packet is the reader's own, so its names are resolved
    // through the tables that wrote it.
    ASSERT_TRUE(XmsgPropExtGetStd(back.msg, b.b, b.b->size, &tx.t, 80, 1));
    EXPECT_STREQ(back.msg->sender, "me");
}

// Repeats the read with the first, second, third and later allocation failing, until one run
// succeeds because it needs fewer allocations than nth. The runs before it must leave the message
// and the read position untouched.
TEST(MsgPropExtStd, RefusedAllocationsChangeNothing) {
    Holder src;
    FillMsg(src.msg, kFull);
    Buf out;
    ASSERT_TRUE(XmsgPropExtSetStd(src.msg, out.b, nullptr, 0));
    std::vector<X_UCHAR> bytes(out.b->data, out.b->data + out.b->size);
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        Holder h;
        plex::test::Items before = ItemsOf(h.msg);
        XutBufRec buf{bytes.data(), 0, static_cast<X_INT4>(bytes.size()),
                      static_cast<X_INT4>(bytes.size()), 1};
        // Armed only after the message and the snapshot exist, so that the count starts with the
        // read's own allocations.
        plex::core::FailNthAllocation(nth);
        bool ok = XmsgPropExtGetStd(h.msg, &buf, buf.size, nullptr, 0, 0);
        // Passing 0 disarms the failure and tells whether it struck. This comes before the checks
        // because they allocate as well.
        bool refused = plex::core::FailNthAllocation(0);
        if (ok) {
            EXPECT_FALSE(refused);
            EXPECT_EQ(ItemsOf(h.msg), ItemsOf(src.msg));
            break;
        }
        EXPECT_EQ(XutErrNumGet(), X_ERR_NO_MEMORY);
        EXPECT_EQ(ItemsOf(h.msg), before);
        EXPECT_EQ(buf.read_position, 0);
    }
}

} // namespace

namespace {

// Every type's entry as XmsgPropExtSet writes it, against the fixture's bytes.
TEST(MsgPropExtStd, EntriesMatchTheFixture) {
    // Gives the lowest width bytes of v, low byte first, whatever the byte order of the machine.
    auto le = [](std::uint64_t v, int width) {
        std::vector<X_UCHAR> out;
        for (int i = 0; i < width; i++)
            out.push_back(static_cast<X_UCHAR>(v >> (8 * i)));
        return out;
    };
    char c = 'q';
    X_INT2 i2 = -2;
    X_INT4 i4 = -4;
    X_REAL4 r4 = 1.5f;
    X_INT8 i8 = -8;
    X_REAL8 r8 = 2.25;
    XutGuid guid;
    std::memset(&guid, 0x5a, sizeof guid);
    X_INT2 a2[3] = {1, -1, 7};
    X_INT4 a4[3] = {1, -1, 7};
    X_REAL4 ar4[1] = {0.5f};
    X_INT8 a8[2] = {1, -1};
    X_REAL8 ar8[1] = {4.0};
    const char *texts[] = {"", "abc", "abcdefg"};
    const X_UCHAR bin[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The bit patterns are copied, not converted: the 4-byte real is expected as raw bits in the
    // entry's count word.
    std::uint32_t r4bits;
    std::memcpy(&r4bits, &r4, 4);
    std::uint64_t r8bits;
    std::memcpy(&r8bits, &r8, 8);
    auto bytes_of = [](const void *p, size_t n) {
        auto *b = static_cast<const X_UCHAR *>(p);
        return std::vector<X_UCHAR>(b, b + n);
    };
    // Bit 0x08 is set when the integer format is 1, and the real format takes the two bits from
    // 0x10 up. With both equal to 1 the byte is 0x18.
    X_UCHAR format =
        static_cast<X_UCHAR>((XutGetIntFormat() == 1 ? 0x08 : 0) | ((XutGetRealFormat() & 3) << 4));
    struct Row {
        X_INT4 key, type;
        const void *value;
        X_INT4 count;
        ExtWriter want;
    };
    std::vector<Row> rows;
    auto add = [&](X_INT4 key, X_INT4 type, const void *value, X_INT4 count, ExtWriter w) {
        rows.push_back({key, type, value, count, std::move(w)});
    };
    // Values of up to 4 bytes sit in the count word with no data behind them; the 8-byte values
    // and the guid have a count of 1 and follow as data.
    add(1, 1, &c, 0, std::move(ExtWriter().Counted(1, 1, 'q', {})));
    // Keys keep only their low byte: 300 becomes 44, -1 becomes 255 and -129 becomes 127. The
    // 2-byte -2 is stored as 0xfffe, without its sign spread over the upper half of the word.
    add(300, 5, &i2, 0, std::move(ExtWriter().Counted(44, 5, 0xfffe, {})));
    add(-1, 7, &i4, 0, std::move(ExtWriter().Counted(255, 7, 0xfffffffc, {})));
    add(-129, 11, &r4, 0, std::move(ExtWriter().Counted(127, 11, r4bits, {})));
    // ~7 is the bit pattern of -8 in 64 bits.
    add(2, 9, &i8, 0, std::move(ExtWriter().Counted(2, 9, 1, le(~std::uint64_t(7), 8))));
    add(3, 13, &r8, 0, std::move(ExtWriter().Counted(3, 13, 1, le(r8bits, 8))));
    add(4, 64, &guid, 0, std::move(ExtWriter().Counted(4, 64, 1, bytes_of(&guid, 16))));
    add(5, 6, a2, 3, std::move(ExtWriter().Counted(5, 6, 3, bytes_of(a2, 6))));
    add(6, 8, a4, 3, std::move(ExtWriter().Int4Array(6, {1, -1, 7})));
    add(7, 8, a4, 0, std::move(ExtWriter().Int4Array(7, {})));
    add(8, 12, ar4, 1, std::move(ExtWriter().Counted(8, 12, 1, bytes_of(ar4, 4))));
    add(9, 10, a8, 2, std::move(ExtWriter().Counted(9, 10, 2, bytes_of(a8, 16))));
    add(10, 14, ar8, 1, std::move(ExtWriter().Counted(10, 14, 1, bytes_of(ar8, 8))));
    add(11, 4, texts, 3, std::move(ExtWriter().StrArray(11, {"", "abc", "abcdefg"})));
    add(12, 4, texts, 0, std::move(ExtWriter().StrArray(12, {})));
    add(13, 2, bin, 9,
        std::move(ExtWriter().Binary(13, bytes_of(bin, 9), format,
                                     static_cast<std::uint16_t>(XutGetCharFormat()))));
    // Texts whose entry ends at each 8-byte edge: 4 + length + 1 of 8, 9, 16 and 17.
    for (const char *t : {"abc", "abcd", "abcdefghijk", "abcdefghijkl"})
        add(14, 3, t, 0, std::move(ExtWriter().Str(14, t)));
    // A new message per row keeps its extension buffer to the single entry under test.
    for (Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.key << " type " << row.type);
        Holder h;
        ASSERT_TRUE(XmsgPropExtSet(h.msg, row.key, row.type, row.value, row.count));
        EXPECT_EQ(std::vector<X_UCHAR>(h.msg->header_ext_buf.data,
                                       h.msg->header_ext_buf.data + h.msg->header_ext_buf.size),
                  row.want.bytes());
    }
    // The largest str that fits, and the first one refused.
    Holder h;
    // 4 + 262131 + 1 bytes make exactly 32767 units of 8, the largest size that can be stated. One
    // more letter needs 32768 units and is refused.
    std::string text(32767 * 8 - 5, 'x');
    EXPECT_TRUE(XmsgPropExtSet(h.msg, 1, 3, text.c_str(), 0));
    text.push_back('x');
    EXPECT_FALSE(XmsgPropExtSet(h.msg, 1, 3, text.c_str(), 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
}

} // namespace

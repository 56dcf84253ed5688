// Printing messages, message types and header-extension properties, compared whole with
// texts written by hand.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "messages/msg.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

namespace {

using plex::test::CollectPrint;
using plex::test::PrintedText;

// CollectPrint appends to one string shared by all the helpers here, so it is cleared first;
// otherwise the result would begin with an earlier print. The text is returned as a copy that
// later prints do not change.
std::string PrintMt(XmsgMt mt) {
    PrintedText().clear();
    EXPECT_TRUE(XmsgTestPrintMt(mt, CollectPrint));
    return PrintedText();
}

// Uses the same shared string as PrintMt, with the same need to clear it before printing.
std::string PrintProps(Xmsg msg) {
    PrintedText().clear();
    EXPECT_TRUE(XmsgTestPrintExtProps(msg, CollectPrint));
    return PrintedText();
}

TEST(MsgPrintMt, AttributesAndGrammar) {
    XmsgMt plain = XmsgMtCreate("print_plain", 7201, "int4 str");
    // With nothing set, the priority is still printed, as unknown, while the load balancing mode,
    // delivery timeout, header encoding and local delivery have no line at all.
    EXPECT_EQ(PrintMt(plain), "name = print_plain\n"
                              "num = 7201\n"
                              "grammar string = int4 str\n"
                              "priority = unknown\n"
                              "compression = false\n"
                              "delivery_mode = best_effort\n"
                              "user_prop = 0\n"
                              "grammar:\n"
                              "  type int4\n"
                              "  type str\n");

    // The braces make a group, whose members are printed two columns deeper than the group itself.
    XmsgMt group = XmsgMtCreate("print_group", 7202, "real8 { id str }");
    XmsgMtSetPriority(group, 4);
    XmsgMtSetCompression(group, 1);
    XmsgMtSetDeliveryMode(group, 2);
    XmsgMtSetLbMode(group, 3);
    XmsgMtSetDeliveryTimeout(group, 2.5);
    XmsgMtSetUserProp(group, -3);
    XmsgMtSetHeaderStrEncode(group, 1);
    XmsgMtSetLocalDelivery(group, 1);
    EXPECT_EQ(PrintMt(group), "name = print_group\n"
                              "num = 7202\n"
                              "grammar string = real8 { id str }\n"
                              "priority = 4\n"
                              "compression = true\n"
                              "delivery_mode = all\n"
                              "lb_mode = sorted\n"
                              "delivery_timeout = 2.5\n"
                              "user_prop = -3\n"
                              "header_encode = true\n"
                              "local_delivery = true\n"
                              "grammar:\n"
                              "  type real8\n"
                              "  type group\n"
                              "    type id\n"
                              "    type str\n");

    XmsgMt empty = XmsgMtCreate("print_empty", 7203, "");
    // The tail "grammar: None\n" is 14 characters long. An empty grammar is reported on the
    // heading's own line instead of by a list of types.
    std::string text = PrintMt(empty);
    EXPECT_EQ(text.substr(text.size() - 14), "grammar: None\n");

    // Both the message type and the print function are required, and a missing one gives the same
    // error.
    EXPECT_FALSE(XmsgTestPrintMt(nullptr, CollectPrint));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgTestPrintMt(plain, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(MsgPrintProps, EveryEntryType) {
    XmsgMt mt = XmsgMtCreate("print_props", 7204, "verbose");
    Xmsg msg = XmsgCreate(mt);
    // Without properties not even the heading is printed.
    EXPECT_EQ(PrintProps(msg), "");

    char c = 'q';
    X_INT2 i2 = -2;
    X_INT4 i4 = -4;
    // Too large for 32 bits, so a value cut to an int4 on its way would show.
    X_INT8 i8 = -8000000000LL;
    X_REAL4 r4 = 0.5f;
    X_REAL8 r8 = 2.25;
    X_INT2 i2a[] = {1, -1};
    X_INT4 i4a[] = {2, -2};
    X_INT8 i8a[] = {3, -3};
    X_REAL4 r4a[] = {0.25f, 1.5f};
    X_REAL8 r8a[] = {0.125, 3.0};
    X_CONST_STR sa[] = {"one", "two"};
    X_UCHAR bin[] = {1, 2, 3};
    // The three leading numbers print as hex with leading zeros, 01020304-0506-0708, and the eight
    // bytes follow in array order, split after the second.
    XutGuid g{0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    XmsgPropExtSet(msg, 1, X_MSG_FT_CHAR, &c, 1);
    XmsgPropExtSet(msg, 2, X_MSG_FT_BINARY, bin, 3);
    XmsgPropExtSet(msg, 3, X_MSG_FT_STR, "text", 1);
    XmsgPropExtSet(msg, 4, X_MSG_FT_STR_ARRAY, sa, 2);
    XmsgPropExtSet(msg, 5, X_MSG_FT_INT2, &i2, 1);
    XmsgPropExtSet(msg, 6, X_MSG_FT_INT2_ARRAY, i2a, 2);
    XmsgPropExtSet(msg, 7, X_MSG_FT_INT4, &i4, 1);
    XmsgPropExtSet(msg, 8, X_MSG_FT_INT4_ARRAY, i4a, 2);
    XmsgPropExtSet(msg, 9, X_MSG_FT_INT8, &i8, 1);
    XmsgPropExtSet(msg, 10, X_MSG_FT_INT8_ARRAY, i8a, 2);
    XmsgPropExtSet(msg, 11, X_MSG_FT_REAL4, &r4, 1);
    XmsgPropExtSet(msg, 12, X_MSG_FT_REAL4_ARRAY, r4a, 2);
    XmsgPropExtSet(msg, 13, X_MSG_FT_REAL8, &r8, 1);
    // A negative key, so that the sign of the key is printed too.
    XmsgPropExtSet(msg, -14, X_MSG_FT_REAL8_ARRAY, r8a, 2);
    XmsgPropExtSet(msg, 64, X_MSG_FT_GUID, &g, 1);
    // The 256 is the sum of the entries, each rounded up to eight bytes. The char, int2, int4 and
    // real4 take 8 each; the str, int8, real8 and the int2, int4 and real4 arrays take 16 each;
    // the binary, guid and the int8 and real8 arrays take 24 each; the str_array takes 32. That is
    // 32 + 96 + 96 + 32.
    const std::string want = "header extensions (256 bytes):\n"
                             "  key 1\n  char 'q'\n"
                             "  key 2\n  binary (3 bytes)\n"
                             "  key 3\n  str \"text\"\n"
                             "  key 4\n  str_array \"one\" \"two\"\n"
                             "  key 5\n  int2 -2\n"
                             "  key 6\n  int2_array 1 -1\n"
                             "  key 7\n  int4 -4\n"
                             "  key 8\n  int4_array 2 -2\n"
                             "  key 9\n  int8 -8000000000\n"
                             "  key 10\n  int8_array 3 -3\n"
                             "  key 11\n  real4 0.5\n"
                             "  key 12\n  real4_array 0.25 1.5\n"
                             "  key 13\n  real8 2.25\n"
                             "  key -14\n  real8_array 0.125 3\n"
                             "  key 64\n  guid {01020304-0506-0708-090a-0b0c0d0e0f10}\n";
    // The first print is kept to be compared with a second one of the same message.
    std::string first = PrintProps(msg);
    EXPECT_EQ(first, want);
    // The str_array's read moves the buffer's read position; a second print is the same.
    EXPECT_EQ(PrintProps(msg), first);

    EXPECT_FALSE(XmsgTestPrintExtProps(nullptr, CollectPrint));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgTestPrintExtProps(msg, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgDestroy(msg);
}

} // namespace

namespace {

// The caller states the expected result, because a print that passes the nesting limit is meant to
// return FALSE. Whatever was printed up to then is still returned.
std::string Print(Xmsg msg, X_BOOL want = TRUE) {
    PrintedText().clear();
    EXPECT_EQ(XmsgTestPrint(msg, CollectPrint), want);
    return PrintedText();
}

// The lines every new message of no special settings prints, after max.
std::string Defaults(const std::string &max_line, const std::string &size) {
    // The max line is passed in whole, so that a caller can leave it out with an empty string when
    // PRINT_MSG_MAX is set.
    return max_line + "size = " + size + "\n" +
           "current = 0\n"
           "read_only = false\n"
           "priority = 0\n"
           "compression = false\n"
           "delivery_mode = best_effort\n"
           "ref_count = 1\n"
           "seq_num = 0\n"
           "resend_mode = false\n"
           "user_prop = 0\n";
}

std::string MaxLine(Xmsg msg) {
    // The printed maximum is the sum of what both buffers have allocated. It is read from the
    // message so that the expected text does not depend on the allocation sizes.
    return "max = " +
           std::to_string(msg->variable_data_buf.allocated_size +
                          msg->field_data_buf.allocated_size) +
           "\n";
}

XmsgMt PrintType() {
    // Several tests share this type, and each may run alone or after the others in one process, so
    // it is looked up first and created only when it does not exist yet.
    XmsgMt mt = XmsgMtLookup("print_msg");
    return mt != nullptr ? mt : XmsgMtCreate("print_msg", 7210, "verbose");
}

TEST(MsgPrint, NewMessageOfAKnownType) {
    Xmsg msg = XmsgCreate(PrintType());
    // Sender and destination have lines even when unset, with (NULL) in place of the name.
    const std::string head = "type = print_msg\nsender = <(NULL)>\ndest = <(NULL)>\n";
    EXPECT_EQ(Print(msg), head + Defaults(MaxLine(msg), "0") + "data (num_fields = 0):\n");
    {
        // Setting the variable is enough to drop the max line, even with an empty value.
        plex::test::EnvOverride env("PRINT_MSG_MAX", "");
        EXPECT_EQ(Print(msg), head + Defaults("", "0") + "data (num_fields = 0):\n");
    }
    XmsgDestroy(msg);

    // No type is registered under this number, so the number itself is printed where the name
    // would be. The 18 characters compared are that line's 13 and the first 5 of the next.
    Xmsg raw = XmsgAllocInternal(98761, 16, 16, 0);
    EXPECT_EQ(Print(raw).substr(0, 18), "type = 98761\nsende");
    XmsgDestroy(raw);

    EXPECT_FALSE(XmsgTestPrint(nullptr, CollectPrint));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

TEST(MsgPrint, EveryConditionalHeaderLine) {
    // The max line depends on allocation sizes, so it is switched off to let the whole text be
    // compared with a fixed one.
    plex::test::EnvOverride env("PRINT_MSG_MAX", "1");
    Xmsg msg = XmsgCreate(PrintType());
    XmsgSetSender(msg, "me");
    XmsgSetSenderServer(msg, "srv");
    XmsgSetDest(msg, "a/b");
    // The null pointer divides the list into groups. It is counted as an item, hence
    // num_dest_servers = 4 for three names, and the print closes one pair of braces there and
    // opens another.
    X_STR servers[] = {const_cast<char *>("s1"), const_cast<char *>("s2"), nullptr,
                       const_cast<char *>("s3")};
    XutPtrAry list = XutPtrAryCreate(4);
    for (X_STR s : servers)
        XutPtrAryAppend(list, s, nullptr);
    XmsgSetDestServerList(msg, list, 1);
    // The array is gone before the message is printed, and its servers are still expected in the
    // text.
    XutPtrAryDestroy(list, nullptr, nullptr);
    // A single scope is printed as a list of one, the same form that several would have.
    XmsgSetScope(msg, "sc");
    X_STR clients[] = {const_cast<char *>("c1"), const_cast<char *>("c2")};
    XmsgSetDestClientList(msg, clients, 2, 1);
    XmsgSetApp(msg, "app1");
    XmsgSetPriority(msg, 5);
    XmsgSetCompression(msg, 1);
    XmsgSetHeaderStrEncode(msg, 1);
    XmsgSetLocalDelivery(msg, 1);
    XmsgSetGroupSenderId(msg, 4);
    X_INT4 ids[] = {7, 8};
    XmsgSetGroupDestIdList(msg, ids, 2, 1);
    XmsgSetDeliveryMode(msg, 2);
    XmsgSetLbMode(msg, 1);
    XmsgSetSeqNum(msg, 3);
    XmsgSetSrvSeqNum(msg, 9);
    XmsgSetResendMode(msg, 1);
    XmsgSetUserProp(msg, -1);
    XmsgSetDeliveryTimeout(msg, 1.5);
    XmsgSetCharFormat(msg, 1252);
    XmsgSetCorrelationId(msg, "corr");
    XmsgSetReplyTo(msg, "r/t");
    XmsgSetExpiration(msg, 60.5);
    XmsgSetSenderTimestamp(msg, 1000.0);
    XmsgSetArrivalTimestamp(msg, 2000.0);
    // The texts of the times are taken from the library rather than written out, so that the test
    // does not fix how a time is shown. Each is copied into its own string before the next
    // conversion.
    const std::string sent = XutTimeNumToStr(1000.0);
    const std::string arrived = XutTimeNumToStr(2000.0);
    // The order of the lines is part of what is tested. Compared with a new message, most of the
    // settings above add a line of their own, while priority, compression, delivery mode, seq_num,
    // resend mode and user_prop only change a value that is printed anyway.
    const std::string want = "type = print_msg\n"
                             "sender = <me>\n"
                             "sending server = <srv>\n"
                             "dest = <a/b>\n"
                             "num_dest_servers = 4\n"
                             "dest_server_list = {\n"
                             "  {\n    s1\n    s2\n  }\n"
                             "  {\n    s3\n  }\n"
                             "}\n"
                             "num_scopes = 1\n"
                             "scope_list = {\nsc\n}\n"
                             "num_dest_clients = 2\n"
                             "dest_client_list = {\nc1\nc2\n}\n"
                             "app = <app1>\n"
                             "size = 0\n"
                             "current = 0\n"
                             "read_only = false\n"
                             "priority = 5\n"
                             "compression = true\n"
                             "header_encode = true\n"
                             "local_delivery = true\n"
                             "group_sender_id = 4\n"
                             "num_group_dest_ids = 2\n"
                             "group_dest_id_list = {\n7\n8\n}\n"
                             "delivery_mode = all\n"
                             "lb_mode = round_robin\n"
                             "ref_count = 1\n"
                             "seq_num = 3\n"
                             "server_seq_num = 9\n"
                             "resend_mode = true\n"
                             "user_prop = -1\n"
                             "delivery_timeout = 1.5\n"
                             "char_format = 1252\n"
                             "correlation_id = corr\n"
                             "reply_to = r/t\n"
                             "expiration = 60.5\n"
                             "sender_timestamp = " +
                             sent + "\narrival_timestamp = " + arrived +
                             "\n"
                             "data (num_fields = 0):\n";
    EXPECT_EQ(Print(msg), want);
    // A generated id cannot be written into the fixed text, so it is added after the whole
    // comparison and only its place is checked, between the character format and the correlation
    // id.
    XmsgGenerateMessageId(msg);
    X_STR id = nullptr;
    XmsgGetMessageId(msg, &id);
    EXPECT_NE(Print(msg).find("char_format = 1252\nmessage_id = " + std::string(id) + "\n"),
              std::string::npos);
    // Codes without a name: the delivery mode's text carries its own line feed.
    msg->delivery_mode = 9;
    // The codes are stored straight into the struct instead of through the setters. The line feed
    // that the delivery mode's text brings, plus the one ending the line, gives the empty line
    // expected below.
    msg->lb_mode = 7;
    EXPECT_NE(Print(msg).find("delivery_mode = <bad delivery mode 9>\n\n"
                              "lb_mode = <bad load balancing mode 7>\n"
                              "ref_count = 1\n"),
              std::string::npos);
    XmsgDestroy(msg);
}

TEST(MsgPrint, OneFieldOfEachType) {
    plex::test::EnvOverride env("PRINT_MSG_MAX", "1");
    Xmsg msg = XmsgCreate(PrintType());
    // A name is printed in parentheses after one space; fields without a name start after two
    // spaces.
    XmsgAddNamedInt4(msg, "x", 7);
    XmsgAppendStr(msg, "text");
    XmsgAppendChar(msg, 'c');
    XmsgAppendByte(msg, 0xab);
    // Zero, the largest 7-bit value and two bytes with the high bit set: each must print as
    // exactly two hex digits, which a sign-extended byte would not.
    X_UCHAR bin[] = {0x00, 0x7f, 0x80, 0xff};
    XmsgAppendBinary(msg, bin, 4);
    X_CONST_STR sa[] = {"a", "b"};
    XmsgAppendStrArray(msg, sa, 2);
    XmsgAppendInt2(msg, -2);
    X_INT2 i2[] = {1, -1};
    XmsgAppendInt2Array(msg, i2, 2);
    X_INT4 i4[] = {4, -4};
    XmsgAppendInt4Array(msg, i4, 2);
    // The two limits of int8 check that all 64 bits are printed and that the smallest value keeps
    // its sign.
    XmsgAppendInt8(msg, std::numeric_limits<X_INT8>::min());
    X_INT8 i8[] = {std::numeric_limits<X_INT8>::max(), 0};
    XmsgAppendInt8Array(msg, i8, 2);
    // The real values used here are exact in binary, so their shortest decimal text is certain.
    XmsgAppendReal4(msg, 0.5);
    XmsgAppendReal8(msg, 2.25);
    XmsgAppendTimestamp(msg, 10.0);
    X_REAL4 r4[] = {0.25f};
    XmsgAppendReal4Array(msg, r4, 1);
    X_REAL8 r8[] = {1.5, 3.0};
    XmsgAppendReal8Array(msg, r8, 2);
    // The length is 1, so only 1.5 of the two values in r8 goes into the field.
    XmsgAppendTimestampArray(msg, r8, 0 + 1);
    X_REAL16 r16[1];
    std::memset(r16, 0, sizeof r16); // the bytes beyond the value go out too
    const X_REAL16 one = 1.0L;
    // Only the ten bytes that hold the value are copied, which leaves the other six at the zeros
    // set above. 1.0 has just the top bit of its 64-bit fraction set and exponent 0x3fff, so low
    // byte first it reads seven zeros, 128, 255, 63.
    std::memcpy(r16, &one, 10);
    XmsgAppendReal16(msg, 1.0L);
    XmsgAppendReal16Array(msg, r16, 1);
    XutGuid g{0x0a0b0c0du, 1, 2, {3, 4, 5, 6, 7, 8, 9, 0xfe}};
    XmsgAppendGuid(msg, g);
    XmsgAppendGuidArray(msg, &g, 1);
    XutXml xml = XutXmlCreate("<x/>");
    XmsgAppendXml(msg, xml);
    // The document is destroyed before the print, yet its text is still expected from the field.
    XutXmlDestroy(xml);
    // UTF-8 text is printed as the hex of its bytes, not as characters: this one letter is C3 A9,
    // and the euro sign in the array below is E2 82 AC.
    XmsgAppendUtf8(msg, "\xc3\xa9");
    X_CONST_STR u[] = {"A", "\xe2\x82\xac"};
    XmsgAppendUtf8Array(msg, u, 2);
    XmsgAppendBool(msg, 1);
    X_INT4 b[] = {0, 1};
    XmsgAppendBoolArray(msg, b, 2);
    // This field type refers to the caller's string, as its (user-pointer) text shows, so the
    // string must outlive the message. Static storage ensures that.
    static char shared[] = "shared";
    XmsgAppendStrPtr(msg, shared, nullptr);
    // A field with a type but no value: the type's name is printed, followed by UNKNOWN.
    XmsgAppendUnknown(msg, X_MSG_FT_GUID);
    // An array of no elements prints its type name and nothing after it, not even a space.
    XmsgAppendInt4Array(msg, i4, 0);
    std::string text = Print(msg);
    const std::string want = "data (num_fields = 29):\n"
                             " (x) int4 7\n"
                             "  str \"text\"\n"
                             "  char c\n"
                             "  byte AB\n"
                             "  binary 00 7F 80 FF\n"
                             "  str_array\n    \"a\"\n    \"b\"\n"
                             "  int2 -2\n"
                             "  int2_array 1 -1\n"
                             "  int4_array 4 -4\n"
                             "  int8 -9223372036854775808\n"
                             "  int8_array 9223372036854775807 0\n"
                             "  real4 0.5\n"
                             "  real8 2.25\n"
                             "  timestamp 10\n"
                             "  real4_array 0.25\n"
                             "  real8_array 1.5 3\n"
                             "  timestamp_array 1.5\n"
                             "  real16 0 0 0 0 0 0 0 128 255 63 0 0 0 0 0 0\n"
                             "  real16_array\n 0 0 0 0 0 0 0 128 255 63 0 0 0 0 0 0\n"
                             "  guid {0a0b0c0d-0001-0002-0304-0506070809fe}\n"
                             "  guid_array {0a0b0c0d-0001-0002-0304-0506070809fe}\n"
                             "  xml <x/>\n"
                             "  utf8 C3 A9\n"
                             "  utf8_array {\n 41\n E2 82 AC\n}\n"
                             "  boolean TRUE\n"
                             "  boolean_array FALSE TRUE\n"
                             "  str (user-pointer) \"shared\"\n"
                             "  guid UNKNOWN\n"
                             "  int4_array\n";
    // This must stop the test when the heading is missing, because substr with npos as its start
    // would throw. The comparison starts at the heading, as the lines before it include sizes that
    // depend on the fields.
    ASSERT_NE(text.find("data (num_fields"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find("data (num_fields")), want);
    EXPECT_NE(text.find("fragmented = true\n"), std::string::npos);
    XmsgDestroy(msg);
}

TEST(MsgPrint, NestedMessagesIndentTwoDeeper) {
    plex::test::EnvOverride env("PRINT_MSG_MAX", "1");
    XmsgMt mt = PrintType();
    Xmsg leaf = XmsgCreate(mt);
    XmsgAppendInt4(leaf, 1);
    Xmsg mid = XmsgCreate(mt);
    XmsgAppendMsg(mid, leaf);
    Xmsg top = XmsgCreate(mt);
    // The leaf is printed twice, once inside mid and once directly in the array, so the same
    // message is seen at two depths.
    Xmsg pair[] = {mid, leaf};
    XmsgAppendMsgArray(top, pair, 2);
    // Builds the expected print of one message at a given indent. SIZE and RO stay in the text as
    // marks to match what blank puts there; N and FRAG are filled in here. The fields are passed
    // already indented, since they may contain whole blocks of nested messages.
    auto block = [](int indent, const std::string &fields, int n, bool holds_msgs) {
        std::string pad(static_cast<size_t>(indent), ' ');
        std::string s = "type = print_msg\nsender = <(NULL)>\ndest = <(NULL)>\nsize = SIZE\n"
                        "current = 0\nread_only = RO\npriority = 0\ncompression = false\nFRAG"
                        "delivery_mode = best_effort\nref_count = 1\nseq_num = 0\n"
                        "resend_mode = false\nuser_prop = 0\ndata (num_fields = N):\n";
        std::string out;
        size_t at = 0;
        // Puts the padding in front of every line. The text ends with a line feed, so find
        // succeeds on each pass and the loop ends exactly at the end of the text.
        while (at < s.size()) {
            size_t end = s.find('\n', at);
            out += pad + s.substr(at, end - at + 1);
            at = end + 1;
        }
        // Searching for "N)" rather than "N" passes over the "(NULL)" of the sender and
        // destination lines; only the N is replaced.
        out.replace(out.find("N)"), 1, std::to_string(n));
        // Messages held in fields are held by pointer: the holder is fragmented.
        size_t frag = out.find("FRAG");
        // FRAG stands directly before delivery_mode, after that line's padding. The extra line
        // therefore uses up that padding and must supply it again for delivery_mode; without the
        // extra line the mark just disappears.
        out.replace(frag, 4, holds_msgs ? "fragmented = true\n" + pad : "");
        return out + fields;
    };
    std::string text = Print(top);
    // Sizes and the read-only flag differ per level; blank them before comparing.
    auto blank = [](std::string s) {
        for (const char *key : {"size = ", "read_only = "}) {
            // The search goes on one character past each match, so every message in the text is
            // handled, not just the outermost.
            for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1)) {
                size_t v = at + std::strlen(key);
                // The value runs from the end of the key to the line feed, so its width does not
                // matter. The key's first letter picks the mark.
                s.replace(v, s.find('\n', v) - v, std::string(key)[0] == 's' ? "SIZE" : "RO");
            }
        }
        return s;
    };
    // A nested message's header is at the depth of the field that holds it, and its own fields are
    // two deeper. Inside mid, whose field is at 4, the leaf's header is at 4 and its int4 at 6;
    // directly in the array these are 2 and 4.
    std::string leaf4 = block(4, "      int4 1\n", 1, false);
    std::string leaf2 = block(2, "    int4 1\n", 1, false);
    std::string mid2 = block(2, "    msg\n" + leaf4, 1, true);
    // Each message in an array has an empty line before it, while the single msg field inside mid
    // has none.
    std::string want = block(0, "  msg_array\n\n" + mid2 + "\n" + leaf2, 1, true);
    EXPECT_EQ(blank(text), want);
    // The level is back at 0.
    EXPECT_EQ(Print(leaf).substr(0, 17), "type = print_msg\n");

    // Past the nesting limit the printer stops with 5 and the level comes back.
    Xmsg deep = XmsgClone(leaf);
    // Each round wraps the chain in one more message and gives up its own reference to the inner
    // one, so destroying the outermost is enough at the end.
    for (int i = 0; i < 70; i++) {
        Xmsg outer = XmsgCreate(mt);
        XmsgAppendMsg(outer, deep);
        XmsgDestroy(deep);
        deep = outer;
    }
    // The text printed before the limit is not compared; only the result and the error matter.
    Print(deep, FALSE);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_EQ(Print(leaf).substr(0, 17), "type = print_msg\n");
    XmsgDestroy(deep);
    XmsgDestroy(top);
    XmsgDestroy(mid);
    XmsgDestroy(leaf);
}

TEST(MsgPrint, ErrorPrintGoesToOutputAndDebugFile) {
    plex::test::TempDir dir;
    std::string debug = dir.file("p.dbg");
    // The debug file has to be open before the print for the message to reach it.
    ASSERT_TRUE(XutDebugOpen(debug.c_str()));
    Xmsg msg = XmsgCreate(PrintType());
    XmsgAppendInt4(msg, 5);
    std::string out;
    {
        // The block limits the capture to this one call, and the text is taken while the capture
        // still exists.
        plex::test::OutputCapture capture;
        EXPECT_TRUE(XmsgTestPrintError(msg));
        out = capture.text();
    }
    // The file is closed before it is read back, so that all that was written is in it.
    XutDebugClose();
    EXPECT_NE(out.find("VES-VT-00151"), std::string::npos) << out;
    EXPECT_NE(out.find("type = print_msg\n"), std::string::npos);
    // The numbered notice has to come before the message it announces.
    EXPECT_LT(out.find("VES-VT-00151"), out.find("type = print_msg\n"));
    EXPECT_NE(out.find("  int4 5\n"), std::string::npos);
    std::string file = plex::test::ReadFile(debug);
    EXPECT_NE(file.find("type = print_msg\n"), std::string::npos) << file;
    EXPECT_NE(file.find("  int4 5\n"), std::string::npos);
    EXPECT_FALSE(XmsgTestPrintError(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgDestroy(msg);
}

} // namespace

// Text message files: blocks written through each grammar shape and read back field by
// field, hand-written files, the header switches, and failures inside a block.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "foundation/core/alloc.h"
#include "tests/messages/msgfile_support.h"
#include "tests/support/msgdump.h"
#include "tests/support/output.h"
#include "tests/support/tempdir.h"

namespace {

using plex::test::AppendEveryType;
using plex::test::DumpMsg;
using plex::test::EnvOverride;
using plex::test::Guid;
using plex::test::ReadAll;
using plex::test::ReadFile;
using plex::test::TempDir;
using plex::test::WriteFile;

// An existing type is returned as it stands, and num and grammar are then ignored. That lets tests
// in one process ask for the same name in whatever order they run: several use file_verbose with
// 7001, and the first to run creates it.
XmsgMt Type(const char *name, X_INT4 num, const char *grammar) {
    XmsgMt mt = XmsgMtLookup(name);
    return mt != nullptr ? mt : XmsgMtCreate(name, num, grammar);
}

// Owns one message handle and destroys it at the end of the scope, so a failed ASSERT that returns
// early does not leak it. Copying is deleted because two owners would destroy the same handle
// twice.
struct Msg {
    Xmsg m;
    explicit Msg(XmsgMt mt) : m(XmsgCreate(mt)) {}
    // Takes over a message that was made elsewhere, so the caller must not destroy it as well.
    explicit Msg(Xmsg raw) : m(raw) {}
    ~Msg() {
        if (m != nullptr)
            XmsgDestroy(m);
    }
    Msg(const Msg &) = delete;
    Msg &operator=(const Msg &) = delete;
};

// Writes the messages as one text file and returns its text.
std::string Write(const TempDir &dir, const std::vector<Xmsg> &msgs, X_INT4 *error = nullptr) {
    // The name is fixed because callers read the same out.txt again through ReadAll. A second
    // Write into the same directory replaces the text, so read the first result before it.
    std::string path = dir.file("out.txt");
    XmsgFile f = XmsgFileCreate(path.c_str(), X_MSG_FILE_WRITE_TEXT);
    EXPECT_NE(f, nullptr);
    for (Xmsg m : msgs) {
        // With an error pointer a refused write is a result, not a test failure: it receives 0 or
        // the error number, and with several messages the last one decides. Without the pointer a
        // refused write fails the test.
        X_BOOL ok = XmsgFileWrite(f, m);
        if (error != nullptr)
            *error = ok ? 0 : XutErrNumGet();
        else
            EXPECT_TRUE(ok) << XutErrNumGet();
    }
    // The file is destroyed before it is read, so that text still held in a stream buffer is not
    // missed.
    XmsgFileDestroy(f);
    return ReadFile(path);
}

// Writes the message alone into a fresh directory, reads the file to its end and returns the dump
// of the first message found, or an empty string if there was none. The text is handed out before
// the reading starts, so callers can print it when the comparison fails.
std::string RoundTrip(Xmsg m, std::string *text = nullptr) {
    TempDir dir;
    std::string written = Write(dir, {m});
    if (text != nullptr)
        *text = written;
    X_INT4 end = 0;
    auto back = ReadAll(dir.file("out.txt"), &end);
    // Reading must stop at the end of the file and not at an error. Together with the count of one
    // this shows that the block left no stray words behind it.
    EXPECT_EQ(end, X_ERR_END_OF_FILE) << written;
    EXPECT_EQ(back.size(), 1u) << written;
    return back.empty() ? "" : back[0];
}

// What a message read back should equal: the original with the sender a file gives.
std::string Expected(Xmsg m) {
    // The sender is changed on a clone, so the caller's message keeps its own and can be used
    // again afterwards.
    Xmsg copy = XmsgClone(m);
    XmsgSetSender(copy, "_file");
    std::string s = DumpMsg(copy);
    XmsgDestroy(copy);
    return s;
}

TEST(MsgFileText, VerboseRoundTripOfEveryType) {
    Msg m(Type("file_verbose", 7001, "verbose"));
    XmsgSetDest(m.m, "a/b");
    AppendEveryType(m.m);
    Msg inner(Type("file_verbose", 7001, "verbose"));
    XmsgAppendInt4(inner.m, 42);
    XmsgAppendStr(inner.m, "inner");
    XmsgSetSender(inner.m, "_file"); // as every block read from a file
    XmsgAppendMsg(m.m, inner.m);
    // The same handle stands in the array twice while inner still destroys it once at the end of
    // the test, so the test relies on the append not taking ownership.
    Xmsg pair[] = {inner.m, inner.m};
    XmsgAppendMsgArray(m.m, pair, 2);
    std::string text;
    EXPECT_EQ(RoundTrip(m.m, &text), Expected(m.m)) << text;
}

TEST(MsgFileText, TypeNumberWithoutTypeReadsBackByNumber) {
    // Number 98765 has no type behind it, so there is no grammar to write by. The writer then puts
    // the number where the type name goes and uses the braced form that names the type of each
    // field.
    Xmsg raw = XmsgAllocInternal(98765, 64, 64, 0);
    XmsgAppendInt4(raw, 5);
    XmsgAppendUnknown(raw, X_MSG_FT_STR);
    Msg m(raw);
    std::string text;
    std::string back = RoundTrip(m.m, &text);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("98765 _null {\n", 0), 0u) << text;
    EXPECT_EQ(back, Expected(m.m));
}

// One row is a grammar, the fields that fill it and the exact text expected. The fill member is a
// plain function pointer, so its lambdas cannot capture anything.
struct GrammarCase {
    const char *name;
    const char *grammar;
    void (*fill)(Xmsg);
    const char *text; // the block as written
};

const GrammarCase kGrammarCases[] = {
    {"file_fixed", "int4 str real8 bool id msg",
     [](Xmsg m) {
         // Shows how the single field types look: the str is quoted, the id word/next stays bare,
         // and the int4 1 in the bool place is written as TRUE. The nested time block ends with
         // its own newline before the outer block adds another, hence the two at the end.
         XmsgAppendInt4(m, 3);
         XmsgAppendStr(m, "x y");
         XmsgAppendReal8(m, 2.5);
         XmsgAppendInt4(m, 1);
         XmsgAppendStr(m, "word/next");
         // inner is destroyed when the lambda returns, but m is written later, so m must hold its
         // own copy of it. Its sender is set because a nested block read from a file gets _file
         // too.
         Msg inner(XmsgMtLookup("time"));
         XmsgSetSender(inner.m, "_file");
         XmsgAppendReal8(inner.m, 0.25);
         XmsgAppendMsg(m, inner.m);
     },
     "file_fixed _null 3 \"x y\" 2.5 TRUE word/next time _null 0.25\n\n"},
    {"file_group", "int4 { id str }",
     [](Xmsg m) {
         // After the int4, the four strings fill the group { id str } twice, giving the lines k1
         // "v1" and k2 "v2" between the braces.
         XmsgAppendInt4(m, 1);
         XmsgAppendStr(m, "k1");
         XmsgAppendStr(m, "v1");
         XmsgAppendStr(m, "k2");
         XmsgAppendStr(m, "v2");
     },
     "file_group _null 1 {\n k1 \"v1\"\n k2 \"v2\"\n}\n"},
    {"file_group_empty", "{ id str }", [](Xmsg) {}, "file_group_empty _null {\n}\n"},
    {"file_group_after", "int4 { id str }", [](Xmsg m) { XmsgAppendInt4(m, 9); },
     "file_group_after _null 9 {\n}\n\n"},
    {"file_unknown_in_grammar", "int4 str",
     [](Xmsg m) {
         // Unknown fields still carry a type, and the types must follow the grammar: int4, then
         // str. Both come out as the bare word UNKNOWN.
         XmsgAppendUnknown(m, X_MSG_FT_INT4);
         XmsgAppendUnknown(m, X_MSG_FT_STR);
     },
     "file_unknown_in_grammar _null UNKNOWN UNKNOWN\n"},
};

TEST(MsgFileText, GrammarShapesRoundTrip) {
    // Numbers follow the order of the table, so file_fixed gets 7100 and file_group 7101.
    // WriterRefusesWhatTheGrammarCannotHold asks for file_group with 7101 as well, so add new rows
    // after that one to keep the two in step.
    X_INT4 num = 7100;
    for (const GrammarCase &c : kGrammarCases) {
        SCOPED_TRACE(c.name);
        Msg m(Type(c.name, num++, c.grammar));
        c.fill(m.m);
        std::string text;
        EXPECT_EQ(RoundTrip(m.m, &text), Expected(m.m));
        EXPECT_EQ(text, c.text);
    }
}

TEST(MsgFileText, HandWrittenFilesRead) {
    // want holds one dump per message, in file order. An empty string means that the message must
    // be there but its content is not compared.
    struct Case {
        const char *text;
        std::vector<std::string> want;
    };
    // The builder returns a message that this helper then owns: it is dumped, destroyed, and only
    // the string is kept.
    auto dump = [](auto fill) {
        Xmsg m = fill();
        std::string s = DumpMsg(m);
        XmsgDestroy(m);
        return s;
    };
    std::string time_msg = dump([] {
        Xmsg m = XmsgCreate(XmsgMtLookup("time"));
        XmsgSetSender(m, "_file");
        XmsgAppendReal8(m, 1.5);
        return m;
    });
    // Two repetitions of a group are one flat run of four fields in the message. The braces exist
    // in the text alone.
    std::string two_reps = dump([] {
        Xmsg m = XmsgCreate(XmsgMtLookup("string_data"));
        XmsgSetSender(m, "_file");
        XmsgSetDest(m, "/a");
        XmsgAppendStr(m, "x");
        XmsgAppendStr(m, "first");
        XmsgAppendStr(m, "y");
        XmsgAppendStr(m, "second");
        return m;
    });
    // Without braces the reader takes a single repetition, here x and "only".
    std::string one_rep = dump([] {
        Xmsg m = XmsgCreate(XmsgMtLookup("string_data"));
        XmsgSetSender(m, "_file");
        XmsgSetDest(m, "/a");
        XmsgAppendStr(m, "x");
        XmsgAppendStr(m, "only");
        return m;
    });
    std::string verbose = dump([] {
        Xmsg m = XmsgCreate(Type("file_verbose", 7001, "verbose"));
        XmsgSetSender(m, "_file");
        XmsgAppendInt4(m, 5);
        XmsgAppendStr(m, "t");
        XmsgAppendUnknown(m, X_MSG_FT_INT4);
        return m;
    });
    // The rows cover comments, CRLF line ends, type, option and field type names in other letter
    // case, and two blocks on one line. In the last row the first message carries a priority and a
    // delivery mode, so it differs from time_msg and is left uncompared.
    const Case cases[] = {
        {"time _null 1.5", {time_msg}},
        {"// a comment line\r\nTIME /* block\r\ncomment */ _null 1.5\r\n", {time_msg}},
        {"string_data /a { x \"first\" y \"second\" }", {two_reps}},
        {"string_data /a x \"only\"", {one_rep}},
        {"file_verbose _null { int4 5 STR \"t\" int4 unknown }", {verbose}},
        {"time -PRIORITY 3 -Delivery_Mode SOME _null 1.5 time _null 1.5", {"", time_msg}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        WriteFile(dir.file("in.txt"), c.text);
        X_INT4 end = 0;
        auto got = ReadAll(dir.file("in.txt"), &end);
        EXPECT_EQ(end, X_ERR_END_OF_FILE);
        // This has to be an ASSERT, since the loop below indexes want by the positions in got.
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            if (!c.want[i].empty()) {
                EXPECT_EQ(got[i], c.want[i]);
            }
        }
    }
}

TEST(MsgFileText, OptionsSetTheHeader) {
    TempDir dir;
    // The last three options are flags without a value, so the _null after them is the destination
    // and 1.5 the field. The others take the next word as their value.
    WriteFile(dir.file("in.txt"), "time -priority 3 -delivery_mode some -lb_mode sorted "
                                  "-delivery_timeout 2.5 -user_prop -9 -sender me "
                                  "-header_encode -compression -local_delivery _null 1.5");
    XmsgFile f = XmsgFileCreate(dir.file("in.txt").c_str(), X_MSG_FILE_READ);
    ASSERT_NE(f, nullptr);
    Xmsg m = nullptr;
    ASSERT_TRUE(XmsgFileRead(f, &m));
    X_INT2 prio;
    X_INT4 dm, lb, up, he, cmp, ld;
    X_REAL8 dto;
    X_STR sender;
    XmsgGetPriority(m, &prio);
    XmsgGetDeliveryMode(m, &dm);
    XmsgGetLbMode(m, &lb);
    XmsgGetUserProp(m, &up);
    XmsgGetDeliveryTimeout(m, &dto);
    XmsgGetSender(m, &sender);
    XmsgGetHeaderStrEncode(m, &he);
    XmsgGetCompression(m, &cmp);
    XmsgGetLocalDelivery(m, &ld);
    EXPECT_EQ(prio, 3);
    // The file gives modes as words and the message holds numbers: some reads as 1 here, and
    // sorted as 3 on the next line.
    EXPECT_EQ(dm, 1);
    EXPECT_EQ(lb, 3);
    EXPECT_EQ(up, -9);
    EXPECT_EQ(dto, 2.5);
    EXPECT_STREQ(sender, "me");
    // The sum reaches 3 when each of the three flags was read as 1.
    EXPECT_EQ(he + cmp + ld, 3);
    XmsgDestroy(m);
    XmsgFileDestroy(f);
}

// Values "%g" cannot hold come back exact; values it holds keep its text.
TEST(MsgFileText, RealsAndInt8sComeBackExact) {
    XmsgMt mt = Type("file_verbose", 7001, "verbose");
    Msg m(mt);
    // "%g" keeps six significant digits, so 1766138400.123 would shrink to 1.76614e+09 and a third
    // to 0.333333. The list adds both infinities and 1e-310, which lies below the smallest normal
    // double.
    const double reals[] = {1766138400.123, 0.1, 1.0 / 3, HUGE_VAL, -HUGE_VAL, 1e-310};
    for (double r : reals) {
        XmsgAppendReal8(m.m, r);
        XmsgAppendTimestamp(m.m, r);
    }
    XmsgAppendReal4(m.m, FLT_MAX);
    XmsgAppendReal4(m.m, 0.1);
    XmsgAppendReal4(m.m, HUGE_VAL);
    // 2^53 + 1 is 9007199254740993, the first positive integer that a double cannot hold. A path
    // through a double would bring back a number that ends in 2. The two limits check the full
    // range, with the sign of the minimum.
    for (X_INT8 v : {std::numeric_limits<X_INT8>::min(), std::numeric_limits<X_INT8>::max(),
                     (X_INT8{1} << 53) + 1})
        XmsgAppendInt8(m.m, v);
    std::string text;
    EXPECT_EQ(RoundTrip(m.m, &text), Expected(m.m)) << text;
    // Infinity is written as 1e999, which is beyond the range of a double and so reads back as
    // infinity. The newline in the pattern makes sure that the number ends there.
    EXPECT_NE(text.find("real8 1e999\n"), std::string::npos);
    EXPECT_NE(text.find("real8 -1e999\n"), std::string::npos);
    EXPECT_NE(text.find("int8 -9223372036854775808\n"), std::string::npos);

    Msg exact(mt);
    XmsgAppendReal8(exact.m, 1.5);
    XmsgAppendReal4(exact.m, 0.25);
    XmsgAppendReal8(exact.m, 1e+20);
    EXPECT_EQ(RoundTrip(exact.m, &text), Expected(exact.m));
    // These three values survive "%g" unchanged, so they must keep the short text and gain no
    // extra digits.
    EXPECT_NE(text.find("  real8 1.5\n  real4 0.25\n  real8 1e+20\n"), std::string::npos) << text;
}

TEST(MsgFileText, WordsThatAFlexibleStringWouldChangeAreQuoted) {
    XmsgMt mt = Type("file_ids", 7002, "id");
    // With this switch on the sender is written too, so each text below travels twice: once as an
    // id field and once as an option value in the header.
    EnvOverride env("ZBMSGFILESENDER", "1");
    const std::string long_run(70, 'a');
    const char *texts[] = {"with space", "$HOME", "a//b",           "UNKNOWN",     "unknown",
                           "",           "x;y",   long_run.c_str(), "plain/word_1"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        Msg m(mt);
        XmsgAppendStr(m.m, t);
        // The empty text is tried as a field only, and the message then keeps no sender.
        if (*t != '\0')
            XmsgSetSender(m.m, t);
        std::string text;
        std::string back = RoundTrip(m.m, &text);
        // Expected() does not fit here, because the sender now comes from the file and is not
        // replaced by _file. A message without a sender is written as "-sender _null", so for the
        // empty text the copy gets _null.
        Xmsg copy = XmsgClone(m.m);
        if (*t == '\0')
            XmsgSetSender(copy, "_null");
        EXPECT_EQ(back, DumpMsg(copy)) << text;
        XmsgDestroy(copy);
    }
    Msg dest(mt);
    XmsgSetDest(dest.m, "a/b");
    XmsgAppendStr(dest.m, "plain/word_1");
    std::string text;
    // The dump is ignored, as this part is about the text: words that need no quotes must stay
    // bare in the destination and in the field.
    RoundTrip(dest.m, &text);
    EXPECT_EQ(text, "file_ids -sender _null a/b plain/word_1\n");
}

struct SwitchCase {
    const char *name;
    const char *written; // a piece of the block
    // False where the writer puts the option out but the reader rejects it, which makes the whole
    // block corrupt.
    bool reads_back;
};

TEST(MsgFileText, SwitchesWriteOptions) {
    const SwitchCase cases[] = {
        {"ZBMSGFILEPRIORITY", " -priority 7", true},
        {"ZBMSGFILEDELIVERYMODE", " -delivery_mode some", true},
        {"ZBMSGFILELBMODE", " -lb_mode round_robin", true},
        {"ZBMSGFILEDELIVERYTIMEOUT", " -delivery_timeout 2.5", true},
        {"ZBMSGFILEUSERPROP", " -user_prop 77", true},
        {"ZBMSGFILESENDER", " -sender snd", true},
        {"ZBMSGFILETIMESTAMP", "     //", true},
        {"ZBMSGFILESEQNUM", " -seq_num 11", false},
        {"ZBMSGFILESERVERSEQNUM", " -seq_num 12", false},
        {"ZBMSGFILEDESTSERVERLIST", " -dest_server_list {{ \"s1\" \"s2\" }{ \"s3\" }}", false},
        {"ZBMSGFILESENDERSERVER", " -sender_server _null", false},
        {"ZBMSGFILESCOPELIST", " -scope_list { \"sc\" }", false},
        {"ZBMSGFILEDESTCLIENTLIST", " -dest_client_list { \"c1\" }", false},
        {"ZBMSGFILECOMPRESSION", " -compression 0", false},
    };
    XmsgMt mt = XmsgMtLookup("time");
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(c.name);
        EnvOverride env(c.name, "");
        Msg m(mt);
        // Every pass sets all the properties and switches on one of them. What the file does not
        // carry must come back as a default, so a property written without its switch would show
        // up in the comparison at the end.
        XmsgSetPriority(m.m, 7);
        XmsgSetDeliveryMode(m.m, 1);
        XmsgSetLbMode(m.m, 1);
        XmsgSetDeliveryTimeout(m.m, 2.5);
        XmsgSetUserProp(m.m, 77);
        XmsgSetSender(m.m, "snd");
        XmsgSetSeqNum(m.m, 11);
        XmsgSetSrvSeqNum(m.m, 12);
        // The null entry splits the list into groups: s1 and s2 form the first, s3 the second,
        // which is written as {{ "s1" "s2" }{ "s3" }}.
        X_STR servers[] = {const_cast<char *>("s1"), const_cast<char *>("s2"), nullptr,
                           const_cast<char *>("s3")};
        XutPtrAry list = XutPtrAryCreate(4);
        for (X_STR s : servers)
            XutPtrAryAppend(list, s, nullptr);
        XmsgSetDestServerList(m.m, list, 1);
        // The list goes away before the message is written, so the message cannot depend on it. No
        // destroy callback is given, since the strings are literals and must not be freed.
        XutPtrAryDestroy(list, nullptr, nullptr);
        XmsgSetScope(m.m, "sc");
        X_STR clients[] = {const_cast<char *>("c1")};
        XmsgSetDestClientList(m.m, clients, 1, 1);
        XmsgAppendReal8(m.m, 1.5);
        TempDir dir;
        std::string text = Write(dir, {m.m});
        EXPECT_NE(text.find(c.written), std::string::npos) << text;
        X_INT4 end = 0;
        auto back = ReadAll(dir.file("out.txt"), &end);
        if (!c.reads_back) {
            // The option stands in the header, so reading fails before a message is complete and
            // nothing is returned.
            EXPECT_TRUE(back.empty());
            EXPECT_EQ(end, X_ERR_MSG_CORRUPT);
            continue;
        }
        ASSERT_EQ(back.size(), 1u) << text;
        EXPECT_EQ(end, X_ERR_END_OF_FILE);
        Msg want(mt);
        // Starts from a bare message and adds just the property whose switch was on. The timestamp
        // row needs nothing here, because it is written behind // and the reader skips it as a
        // comment.
        XmsgSetSender(want.m, std::string(c.name) == "ZBMSGFILESENDER" ? "snd" : "_file");
        if (std::string(c.name) == "ZBMSGFILEPRIORITY")
            XmsgSetPriority(want.m, 7);
        if (std::string(c.name) == "ZBMSGFILEDELIVERYMODE")
            XmsgSetDeliveryMode(want.m, 1);
        if (std::string(c.name) == "ZBMSGFILELBMODE")
            XmsgSetLbMode(want.m, 1);
        if (std::string(c.name) == "ZBMSGFILEDELIVERYTIMEOUT")
            XmsgSetDeliveryTimeout(want.m, 2.5);
        if (std::string(c.name) == "ZBMSGFILEUSERPROP")
            XmsgSetUserProp(want.m, 77);
        XmsgAppendReal8(want.m, 1.5);
        EXPECT_EQ(back[0], DumpMsg(want.m));
    }
}

TEST(MsgFileText, WriterRefusesWhatTheGrammarCannotHold) {
    TempDir dir;
    // Fields beyond the grammar go out in verbose form, which the reader does not take.
    Msg extra(Type("file_short", 7003, "int4"));
    // The grammar covers the 1. The string after it has no place there and is appended with its
    // type name, as str "more".
    XmsgAppendInt4(extra.m, 1);
    XmsgAppendStr(extra.m, "more");
    std::string text = Write(dir, {extra.m});
    EXPECT_EQ(text, "file_short _null 1  str \"more\"\n\n");
    X_INT4 end = 0;
    // The block ends after the grammar; its verbose tail is no block.
    EXPECT_EQ(ReadAll(dir.file("out.txt"), &end).size(), 1u);
    EXPECT_EQ(end, X_ERR_MSG_CORRUPT);

    // An incomplete repetition, and a field of the wrong type: the block is ended, 510.
    Msg half(Type("file_group", 7101, "int4 { id str }"));
    // The id "k" opens a repetition, but the str that should complete it never comes.
    XmsgAppendInt4(half.m, 1);
    XmsgAppendStr(half.m, "k");
    X_INT4 error = 0;
    text = Write(dir, {half.m}, &error);
    EXPECT_EQ(error, X_ERR_FIELD_TYPE_MISMATCH);
    // Even a refused block ends with a newline, so that a block written after it would start on a
    // line of its own.
    EXPECT_EQ(text.back(), '\n');
    Msg in_empty(Type("file_plain_group", 7005, "int4 group"));
    XmsgAppendInt4(in_empty.m, 1);
    // The first int4 matches the grammar; the second stands where the grammar has group and does
    // not fit.
    XmsgAppendInt4(in_empty.m, 2);
    Write(dir, {in_empty.m}, &error);
    EXPECT_EQ(error, X_ERR_FIELD_TYPE_MISMATCH);
    Msg missing(Type("file_group", 7101, "int4 { id str }"));
    // This message has no fields, so already the leading int4 of the grammar is absent.
    Write(dir, {missing.m}, &error);
    EXPECT_EQ(error, X_ERR_FIELD_TYPE_MISMATCH);
    Msg wrong(Type("file_short", 7003, "int4"));
    XmsgAppendStr(wrong.m, "not an int");
    Write(dir, {wrong.m}, &error);
    EXPECT_EQ(error, X_ERR_FIELD_TYPE_MISMATCH);
    // A real16 is written for the eye but cannot be read back.
    Msg r16(Type("file_verbose", 7001, "verbose"));
    XmsgAppendReal16(r16.m, 1.0L);
    // No error pointer is passed, so the write itself must succeed; the failure belongs to the
    // read that follows.
    Write(dir, {r16.m});
    EXPECT_TRUE(ReadAll(dir.file("out.txt"), &end).empty());
    EXPECT_EQ(end, X_ERR_MSG_CORRUPT);
}

TEST(MsgFileText, FailuresInsideABlockFreeEverything) {
    // Catches what the failing reads print, which would otherwise clutter the test log.
    plex::test::OutputCapture quiet;
    Type("file_group_msgs", 7004, "int4 { id msg }");
    std::string deep;
    // Opens 70 messages inside one another and closes none, so the read has to fail with outer
    // messages still unfinished.
    for (int i = 0; i < 70; i++)
        deep += "file_verbose _null { msg ";
    // The first text puts its bad word in a message two levels below the outer one. Others fail in
    // the options, at the type name, at a field type, at an int8 above 9223372036854775807, and at
    // an array that the text leaves open.
    const char *bad[] = {
        "file_group_msgs _null 1 { a file_verbose _null { int4 5 str \"x\" msg file_verbose "
        "_null { int4 oops } } }",
        "time -no_such_option 1 _null 1.5",
        "time -delivery_mode fast _null 1.5",
        "no_such_type _null 1.5",
        "file_verbose _null { real16 1 }",
        "file_verbose _null { int8 99999999999999999999 }",
        "file_verbose _null { int4_array { 1 2 ",
        deep.c_str(),
    };
    for (const char *text : bad) {
        // The nested text is 1750 characters long, so the trace shows its first 60.
        SCOPED_TRACE(std::string(text).substr(0, 60));
        TempDir dir;
        WriteFile(dir.file("in.txt"), text);
        XmsgFile f = XmsgFileCreate(dir.file("in.txt").c_str(), X_MSG_FILE_READ);
        ASSERT_NE(f, nullptr);
        Xmsg m = nullptr;
        EXPECT_FALSE(XmsgFileRead(f, &m));
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
        // A failed read leaves the output null, so there is no message for the caller to destroy.
        EXPECT_EQ(m, nullptr);
        // The lexer is gone with the error.
        EXPECT_FALSE(XmsgFileRead(f, &m));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
        // The file handle outlives the failed reads and must still be destroyed.
        XmsgFileDestroy(f);
    }
}

TEST(MsgFileText, WrappedStreamStaysTheCallers) {
    TempDir dir;
    std::string path = dir.file("s.txt");
    FILE *out = std::fopen(path.c_str(), "w");
    XmsgFile w = XmsgFileCreateFromFile(out, X_MSG_FILE_WRITE_TEXT);
    ASSERT_NE(w, nullptr);
    Msg m(XmsgMtLookup("time"));
    XmsgAppendReal8(m.m, 2.0);
    EXPECT_TRUE(XmsgFileWrite(w, m.m));
    // Destroying the wrapper must leave the stream open. The fclose below is the caller's own, and
    // it would be a second close if the wrapper had closed the stream already.
    EXPECT_TRUE(XmsgFileDestroy(w));
    EXPECT_EQ(std::fclose(out), 0);

    FILE *in = std::fopen(path.c_str(), "r");
    XmsgFile r = XmsgFileCreateFromFile(in, X_MSG_FILE_READ);
    ASSERT_NE(r, nullptr);
    Xmsg back = nullptr;
    EXPECT_TRUE(XmsgFileRead(r, &back));
    EXPECT_EQ(DumpMsg(back), Expected(m.m));
    XmsgDestroy(back);
    // The block was the whole content, so the next read reports the end of the file and not
    // corrupt text.
    EXPECT_FALSE(XmsgFileRead(r, &back));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_FILE);
    EXPECT_TRUE(XmsgFileDestroy(r));
    EXPECT_EQ(std::fclose(in), 0);
}

TEST(MsgFileText, ModesAndNullArguments) {
    TempDir dir;
    std::string path = dir.file("m.txt");
    EXPECT_EQ(XmsgFileCreate(nullptr, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // 4 is not a valid mode, and the error is about the value, not about the file.
    EXPECT_EQ(XmsgFileCreate(path.c_str(), 4), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    // Here the mode is valid and the open fails in the C library, which has an error number of its
    // own.
    EXPECT_EQ(XmsgFileCreate(dir.file("missing").c_str(), X_MSG_FILE_READ), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_C);
    EXPECT_EQ(XmsgFileCreateFromFile(nullptr, 0), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // A wrapped stream is refused for binary writing, although the stream itself is valid.
    EXPECT_EQ(XmsgFileCreateFromFile(stdout, X_MSG_FILE_WRITE_BINARY), nullptr);
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);

    XmsgFile w = XmsgFileCreate(path.c_str(), X_MSG_FILE_WRITE_TEXT);
    Xmsg m = nullptr;
    // Using a file against its direction is an invalid value, while a missing message is a null
    // pointer; the two must stay distinct.
    EXPECT_FALSE(XmsgFileRead(w, &m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XmsgFileWrite(w, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    XmsgFileDestroy(w);
    // Appending to a text file (or a missing one) writes text; reading it there is refused.
    XmsgFile a = XmsgFileCreate(dir.file("new.txt").c_str(), X_MSG_FILE_APPEND);
    ASSERT_NE(a, nullptr);
    Msg t(XmsgMtLookup("time"));
    XmsgAppendReal8(t.m, 1.5);
    EXPECT_TRUE(XmsgFileWrite(a, t.m));
    EXPECT_FALSE(XmsgFileRead(a, &m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XmsgFileDestroy(a);
    // Opens the file that the first append created. The count of two below shows that the earlier
    // block was kept.
    a = XmsgFileCreate(dir.file("new.txt").c_str(), X_MSG_FILE_APPEND);
    EXPECT_TRUE(XmsgFileWrite(a, t.m));
    XmsgFileDestroy(a);
    X_INT4 end = 0;
    EXPECT_EQ(ReadAll(dir.file("new.txt"), &end).size(), 2u);

    // Successful calls leave the caller's error number alone.
    XutErrNumSet(X_ERR_NOT_FOUND);
    XmsgFile r = XmsgFileCreate(dir.file("new.txt").c_str(), X_MSG_FILE_READ);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(XmsgFileRead(r, &m));
    XmsgDestroy(m);
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);
    EXPECT_FALSE(XmsgFileRead(r, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgFileWrite(r, t.m));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    XmsgFileDestroy(r);
    EXPECT_FALSE(XmsgFileRead(nullptr, &m));
    EXPECT_FALSE(XmsgFileDestroy(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace

namespace {

// Every allocation of a text read and of a text write refused in turn: the call fails with
// 30, frees what it built (the sanitizer build checks), and the next run starts clean.
TEST(MsgFileText, RefusedAllocationsFailWithNoMemory) {
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    plex::test::OutputCapture quiet;
    // The type is created before the counting begins, so its allocations are not among those
    // refused. The write half below looks it up again by name.
    Type("file_verbose", 7001, "verbose");
    const char *text = "file_verbose -priority 2 a/b { int4 1 str \"s\" str_array { \"x\" \"y\" }\n"
                       "  msg file_verbose _null { int4_array { 1 2 3 } utf8_array { { 65 } } }\n"
                       "  msg_array { time _null 1.5 time _null 2.5 } }\n";
    TempDir dir;
    std::string in = dir.file("in.txt");
    WriteFile(in, text);
    // Each pass refuses a later allocation. There is no fixed upper bound: the loop ends at the
    // first nth that lies beyond the last allocation of a full run.
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        plex::core::FailNthAllocation(nth);
        XmsgFile f = XmsgFileCreate(in.c_str(), X_MSG_FILE_READ);
        Xmsg m = nullptr;
        bool ok = f != nullptr && XmsgFileRead(f, &m);
        // The error number is taken right after the read, before the clean-up calls could change
        // it.
        X_INT4 error = XutErrNumGet();
        // Zero switches the refusal off, so that the clean-up runs normally, and the result tells
        // whether an allocation was refused in this pass.
        bool refused = plex::core::FailNthAllocation(0);
        if (f != nullptr)
            XmsgFileDestroy(f);
        // Success without a refusal means that nth is past the end, and the loop is done. Success
        // despite a refusal is allowed, and the next allocation is tried.
        if (ok) {
            XmsgDestroy(m);
            if (!refused)
                break;
            continue;
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(error, X_ERR_NO_MEMORY);
    }
    Msg m(XmsgMtLookup("file_verbose"));
    // The message is complete before the loop starts, so the refusals hit the creation of the file
    // and the write, not the building of the fields.
    AppendEveryType(m.m);
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        std::string out = dir.file("out.txt");
        plex::core::FailNthAllocation(nth);
        XmsgFile f = XmsgFileCreate(out.c_str(), X_MSG_FILE_WRITE_TEXT);
        bool ok = f != nullptr && XmsgFileWrite(f, m.m);
        X_INT4 error = XutErrNumGet();
        bool refused = plex::core::FailNthAllocation(0);
        if (f != nullptr)
            XmsgFileDestroy(f);
        if (ok && !refused)
            break;
        // A failed write must come from the refusal and say so; any other failure would be an
        // error of its own.
        if (!ok) {
            EXPECT_TRUE(refused);
            EXPECT_EQ(error, X_ERR_NO_MEMORY);
        }
    }
}

} // namespace

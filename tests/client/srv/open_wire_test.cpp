// The server dialogue's messages: which layout each server version gets, the wire type of
// every field, and replies that do not read in their layout.
#include <plexcore/xmsg.h>
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/srv/open_wire.h"

namespace {

using namespace plex::ipc;

// The type codes of a message's fields, in order.
std::vector<X_INT4> FieldTypes(Xmsg msg) {
    std::vector<X_INT4> types;
    // Moves the message's read position, which ends up on the last field. A caller that wants to
    // read values afterwards has to set the position again.
    XmsgSetCurrent(msg, 0);
    X_INT4 count = 0;
    XmsgGetNumFields(msg, &count);
    for (X_INT4 i = 0; i < count; i++) {
        XmsgSetCurrent(msg, i);
        X_INT4 type = 0;
        XmsgGetCurrentFieldType(msg, &type);
        types.push_back(type);
    }
    return types;
}

X_INT4 TypeNum(Xmsg msg) {
    // Zero stays as the result if the lookup fails, and it matches none of the type numbers the
    // tests expect.
    X_INT4 num = 0;
    XmsgGetTypeNum(msg, &num);
    return num;
}

// Gives an empty message of the type, to which the caller appends fields in wire order and which
// it must destroy. The check is an EXPECT because ASSERT cannot be used in a function that returns
// a value.
Xmsg Reply(X_INT4 type_num) {
    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(type_num));
    EXPECT_NE(msg, nullptr);
    return msg;
}

constexpr X_INT4 kStr = X_MSG_FT_STR, kInt2 = X_MSG_FT_INT2, kInt4 = X_MSG_FT_INT4,
                 kStrs = X_MSG_FT_STR_ARRAY, kInt4s = X_MSG_FT_INT4_ARRAY, kBin = X_MSG_FT_BINARY;

TEST(OpenWire, ConnectCallLayoutByServerVersion) {
    const char *names[] = {"/u/me", "/a"};
    const X_INT4 lbs[] = {1, 0};
    // Each later layout keeps the fields of the one before and appends its own, so the first four
    // can be read alike for every version below.
    const std::vector<X_INT4> k66 = {kStr, kStr, kInt2, kStrs};
    const std::vector<X_INT4> k67 = {kStr, kStr, kInt2, kStrs, kInt4s};
    const std::vector<X_INT4> k74 = {kStr, kStr, kInt2, kStrs, kInt4s, kInt4, kStr};
    // The versions sit on both sides of each change: 66 is the last with type -2, 67 and 73 bound
    // type -75, and 74 starts type -81, which 76 to 78 keep.
    struct Case {
        X_INT4 protocol;
        X_INT4 type;
        const std::vector<X_INT4> *fields;
    } const cases[] = {{66, -2, &k66},  {67, -75, &k67}, {73, -75, &k67}, {74, -81, &k74},
                       {76, -81, &k74}, {77, -81, &k74}, {78, -81, &k74}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.protocol);
        ConnectCall call;
        call.protocol = c.protocol;
        call.project = "proj";
        call.ident = "ident text";
        call.disconnect_mode = 2;
        // Pairs each name with the flag at the same index. The flags 1 and 0 differ, so swapped
        // entries would show when they are read back.
        call.subjects = {names, lbs, 2};
        Xmsg msg = MakeConnectCall(call);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(TypeNum(msg), c.type);
        EXPECT_EQ(FieldTypes(msg), *c.fields);
        X_STR dest = nullptr;
        XmsgGetDest(msg, &dest);
        EXPECT_STREQ(dest, "_server");
        // FieldTypes left the position at the end. From here each read takes the current field and
        // moves to the next, so the reads must follow the layout's order.
        XmsgSetCurrent(msg, 0);
        X_STR text = nullptr;
        X_INT2 mode = 0;
        X_STR *subjects = nullptr;
        X_INT4 count = 0;
        ASSERT_TRUE(XmsgNextStr(msg, &text));
        EXPECT_STREQ(text, "proj");
        ASSERT_TRUE(XmsgNextStr(msg, &text));
        EXPECT_STREQ(text, "ident text");
        ASSERT_TRUE(XmsgNextInt2(msg, &mode));
        EXPECT_EQ(mode, 2);
        ASSERT_TRUE(XmsgNextStrArray(msg, &subjects, &count));
        ASSERT_EQ(count, 2);
        EXPECT_STREQ(subjects[1], "/a");
        // Type -2 has no flag array; reading on there would run past its four fields.
        if (c.type != -2) {
            X_INT4 *flags = nullptr;
            ASSERT_TRUE(XmsgNextInt4Array(msg, &flags, &count));
            ASSERT_EQ(count, 2);
            EXPECT_EQ(flags[0], 1);
            EXPECT_EQ(flags[1], 0);
        }
        // The two trailing fields are not set in the call above, yet they have to be present: a 1
        // and an empty string.
        if (c.type == -81) {
            X_INT4 client_flags = 0;
            ASSERT_TRUE(XmsgNextInt4(msg, &client_flags));
            EXPECT_EQ(client_flags, 1);
            ASSERT_TRUE(XmsgNextStr(msg, &text));
            EXPECT_STREQ(text, "");
        }
        XmsgDestroy(msg);
    }
}

TEST(OpenWire, CredentialedCalls) {
    Xmsg connect = MakeClientConnectCall("me");
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(TypeNum(connect), -83);
    EXPECT_EQ(FieldTypes(connect), (std::vector<X_INT4>{kStr}));
    XmsgDestroy(connect);

    // The zero byte in the middle is why the length travels separately: taken as a C string, this
    // data would end after one byte.
    const unsigned char auth[] = {1, 0, 2};
    ClientOpenCall call;
    call.auth_type = 2;
    call.auth_data = auth;
    call.auth_length = 3;
    call.usid = "/u/me";
    call.project = "p";
    call.disconnect_mode = 1;
    Xmsg open = MakeClientOpenCall(call);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(TypeNum(open), -85);
    EXPECT_EQ(FieldTypes(open), (std::vector<X_INT4>{kInt4, kBin, kStr, kStr, kInt4, kInt2}));
    // Goes straight to the fifth field, the second int4 of the layout. The call above sets no
    // value for it, so the 1 comes from the structure's default or from the builder.
    XmsgSetCurrent(open, 4);
    X_INT4 capability = 0;
    ASSERT_TRUE(XmsgNextInt4(open, &capability));
    EXPECT_EQ(capability, 1);
    XmsgDestroy(open);
}

TEST(OpenWire, RepliesReadOnlyInTheirLayout) {
    Xmsg good = Reply(-74);
    XmsgAppendInt4(good, 1);
    XmsgAppendStr(good, "welcome\n");
    XmsgAppendStr(good, "/pre");
    ConnectResult result;
    ASSERT_TRUE(ReadConnectResult(good, &result));
    EXPECT_EQ(result.status, 1);
    EXPECT_STREQ(result.info, "welcome\n");
    EXPECT_STREQ(result.prefix, "/pre");
    ASSERT_TRUE(ReadConnectResult(good, &result)); // read again from the start
    XmsgDestroy(good);

    // The number of fields is right and only the first has the wrong type, so the error checked
    // below comes from the type and not from a missing field.
    Xmsg bool_status = Reply(-74); // a status that is no int4
    XmsgAppendStr(bool_status, "1");
    XmsgAppendStr(bool_status, "");
    XmsgAppendStr(bool_status, "");
    EXPECT_FALSE(ReadConnectResult(bool_status, &result));
    EXPECT_EQ(XutErrNumGet(), X_ERR_FIELD_TYPE_MISMATCH);
    XmsgDestroy(bool_status);

    // The status is there but the prefix string is missing, so a reader that stopped after the
    // first field would wrongly succeed.
    Xmsg short_reply = Reply(-84);
    XmsgAppendInt4(short_reply, 0);
    X_INT4 code = -1;
    X_STR prefix = nullptr;
    // The case before left a type mismatch behind; without this reset the check for some error
    // would pass even if the read set none.
    XutErrNumSet(X_ERR_NONE);
    EXPECT_FALSE(ReadClientOpenResult(short_reply, &code, &prefix));
    EXPECT_NE(XutErrNumGet(), X_ERR_NONE);
    XmsgDestroy(short_reply);

    Xmsg connected = Reply(-82);
    // The number comes second in this reply, so the reader has to get past the string before it
    // can fetch 27001.
    XmsgAppendStr(connected, "server");
    XmsgAppendInt4(connected, 27001);
    ASSERT_TRUE(ReadClientConnectResult(connected, &code));
    EXPECT_EQ(code, 27001);
    XmsgDestroy(connected);
}

TEST(OpenWire, BatchSubscribeAndItsResult) {
    const char *names[] = {"/a", "/b"};
    const X_INT4 lbs[] = {1, 1};
    Xmsg call = MakeBatchSubscribe({names, lbs, 2}, 1);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(TypeNum(call), -11601);
    EXPECT_EQ(FieldTypes(call), (std::vector<X_INT4>{kStrs, kInt4s, kInt4}));
    XmsgDestroy(call);

    // Names, flags and results are parallel arrays, so a reply is accepted only if the three
    // lengths agree. Three names with two flags is corrupt, and so are surplus results (1, 1, 4),
    // while three empty arrays are a valid reply.
    struct Case {
        const char *what;
        int names, lbs, results;
        X_INT4 error;
    } const cases[] = {
        {"all of one length", 3, 3, 3, X_ERR_NONE},   {"empty", 0, 0, 0, X_ERR_NONE},
        {"fewer flags", 3, 2, 3, X_ERR_MSG_CORRUPT},  {"fewer results", 3, 3, 1, X_ERR_MSG_CORRUPT},
        {"more results", 1, 1, 4, X_ERR_MSG_CORRUPT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One slot more than used, so that an empty array is still an array.
        std::vector<const char *> subjects(static_cast<std::size_t>(c.names) + 1, "/s");
        std::vector<X_INT4> flags(static_cast<std::size_t>(c.lbs) + 1, 0);
        // The extra slot is not sent: the append calls below pass the case's own counts, so "fewer
        // results" puts one value on the wire although the vector holds two.
        std::vector<X_INT4> results(static_cast<std::size_t>(c.results) + 1, 4018);
        Xmsg reply = Reply(-11600);
        XmsgAppendStrArray(reply, subjects.data(), c.names);
        XmsgAppendInt4Array(reply, flags.data(), c.lbs);
        XmsgAppendInt4(reply, 1);
        XmsgAppendInt4Array(reply, results.data(), c.results);
        BatchResult batch;
        // Cleared for each case, since a good read is expected to leave X_ERR_NONE and an earlier
        // corrupt case would otherwise still show.
        XutErrNumSet(X_ERR_NONE);
        EXPECT_EQ(ReadBatchResult(reply, &batch), c.error == X_ERR_NONE);
        EXPECT_EQ(XutErrNumGet(), c.error);
        // The batch is looked at only after a successful read; after a refused reply its contents
        // are not relied on.
        if (c.error == X_ERR_NONE) {
            EXPECT_EQ(batch.count, c.names);
            EXPECT_EQ(batch.flag, 1);
        }
        XmsgDestroy(reply);
    }
}

} // namespace

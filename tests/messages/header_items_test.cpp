// Header items: every setter's checks and order, the getters, the list items' ownership,
// truncation, message ids and the mode names.
#include <gtest/gtest.h>
#include <plexcore/xmsg.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/alloc.h"
#include "messages/msgid.h"
#include "tests/messages/msg_support.h"

namespace {

using plex::test::NewMsg;

// Holds one message for the length of a scope. The tests damage magic and read_only by hand to
// provoke refusals, so the destructor puts both back first and XmsgDestroy receives a message in
// its normal state, even when an ASSERT left the test early.
struct MsgHolder {
    Xmsg msg = NewMsg();
    ~MsgHolder() {
        // The fields are written through the pointer, so a null message has to be skipped here.
        if (msg != nullptr) {
            msg->magic = X_MSG_MAGIC;
            msg->read_only = 0;
            XmsgDestroy(msg);
        }
    }
};

// Copies a literal into a block from XutMalloc. Strings handed over with a copy flag of 0 are
// freed by the message, which a literal would not survive. The extra byte is the terminator: "srv"
// takes 4.
char *Owned(const char *text) {
    char *copy = static_cast<char *>(XutMalloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// One setter: a call with a valid value, the refusals with their errors, what it gives
// on a read-only message and on one whose magic word is bad (which pins the order).
struct SetterRow {
    using Call = std::function<X_BOOL(Xmsg)>;
    // The defaults describe the common setter: it refuses a read-only message, checks the message
    // before the value and takes no subject. Most rows therefore stop after the refusals.
    SetterRow(const char *n, Call v, std::vector<std::pair<Call, X_INT4>> r, bool s = false,
              bool ro = false, Call first = nullptr, X_INT4 first_error = 0)
        : name(n), valid(std::move(v)), refusals(std::move(r)), subject(s), allowed_read_only(ro),
          bad_value_first(std::move(first)), bad_value_error(first_error) {}
    const char *name;
    // Runs on a fresh message, a read-only one, one with a bad magic word and, for ordinary rows,
    // a null one. It must succeed on a fresh message without other setup, so that a failure in the
    // other runs can come from the message alone.
    Call valid;
    // Calls with a bad argument, paired with the error number each must leave on an otherwise good
    // message.
    std::vector<std::pair<Call, X_INT4>> refusals;
    // Set for SetDest and SetReplyTo. It loosens the test: on a message with a bad magic word
    // their refusals must still fail, but the error number is not compared, and the null message
    // call is left out.
    bool subject;
    // Set for the two setters that must still succeed on a read-only message, SetReadOnly and
    // SetCharFormat.
    bool allowed_read_only;
    // A call with a bad value that is checked before the message is.
    Call bad_value_first;
    // Read only when bad_value_first is set. It is the error that must win over X_ERR_MSG_INVALID
    // when both the value and the message are bad.
    X_INT4 bad_value_error;
};

// Builds the table the order test walks through. The values are chosen against a fresh message
// without fields: SetNumFields accepts 0, while 1 is already too large and -1 too small.
std::vector<SetterRow> Setters() {
    // Static storage lets the lambdas below name mt without capturing it, and keeps it alive after
    // this function has returned the rows.
    static XmsgMt mt = plex::test::TestType();
    // Every ordered comparison with NaN is false, so a plain "value < 0" test would let it
    // through. The rows using it demand X_ERR_VALUE_TOO_SMALL, as for a negative number.
    const double nan = std::nan("");
    // Makes a setter call for one mode. The inner lambda copies m, because it runs long after this
    // call has ended.
    auto mode = [](X_INT4 m) { return [m](Xmsg x) { return XmsgSetDeliveryMode(x, m); }; };
    return {
        {"SetType",
         [](Xmsg x) { return XmsgSetType(x, mt); },
         {{[](Xmsg x) { return XmsgSetType(x, nullptr); }, X_ERR_NULL_POINTER}}},
        {"SetNumFields",
         [](Xmsg x) { return XmsgSetNumFields(x, 0); },
         {{[](Xmsg x) { return XmsgSetNumFields(x, -1); }, X_ERR_VALUE_TOO_SMALL},
          {[](Xmsg x) { return XmsgSetNumFields(x, 1); }, X_ERR_VALUE_TOO_LARGE}}},
        {"SetSeqNum", [](Xmsg x) { return XmsgSetSeqNum(x, 7); }, {}},
        {"SetSrvSeqNum", [](Xmsg x) { return XmsgSetSrvSeqNum(x, 7); }, {}},
        {"SetPriority", [](Xmsg x) { return XmsgSetPriority(x, -5); }, {}},
        {"SetCompression",
         [](Xmsg x) { return XmsgSetCompression(x, 1); },
         {{[](Xmsg x) { return XmsgSetCompression(x, 2); }, X_ERR_VALUE_INVALID}}},
        {"SetDeliveryMode",
         mode(4),
         {{mode(5), X_ERR_VALUE_INVALID}, {mode(-1), X_ERR_VALUE_INVALID}}},
        {"SetResendMode",
         [](Xmsg x) { return XmsgSetResendMode(x, 1); },
         {{[](Xmsg x) { return XmsgSetResendMode(x, -1); }, X_ERR_VALUE_INVALID}}},
        {"SetUserProp", [](Xmsg x) { return XmsgSetUserProp(x, -9); }, {}},
        {"SetSender",
         [](Xmsg x) { return XmsgSetSender(x, "me"); },
         {{[](Xmsg x) { return XmsgSetSender(x, nullptr); }, X_ERR_NULL_POINTER}}},
        {"SetSenderServer", [](Xmsg x) { return XmsgSetSenderServer(x, nullptr); }, {}},
        {"SetDest",
         [](Xmsg x) { return XmsgSetDest(x, "a"); },
         {{[](Xmsg x) { return XmsgSetDest(x, ""); }, X_ERR_VALUE_INVALID},
          {[](Xmsg x) { return XmsgSetDest(x, "/"); }, X_ERR_VALUE_INVALID},
          {[](Xmsg x) { return XmsgSetDest(x, nullptr); }, X_ERR_VALUE_INVALID}},
         true,
         false,
         [](Xmsg x) { return XmsgSetDest(x, ""); },
         X_ERR_VALUE_INVALID},
        {"SetApp", [](Xmsg x) { return XmsgSetApp(x, "app"); }, {}},
        {"SetDestServer",
         [](Xmsg x) { return XmsgSetDestServer(x, const_cast<X_STR>("s"), 1); },
         {{[](Xmsg x) { return XmsgSetDestServer(x, nullptr, 1); }, X_ERR_NULL_POINTER},
          {[](Xmsg x) { return XmsgSetDestServer(x, const_cast<X_STR>("s"), 2); },
           X_ERR_VALUE_INVALID}}},
        {"SetDestServerList",
         [](Xmsg x) {
             // The result is kept in ok so that the caller's array can be destroyed before
             // returning. With a copy flag of 1 the message makes its own strings, which is why a
             // literal may go into the array.
             XutPtrAry a = XutPtrAryCreate(2);
             XutPtrAryAppend(a, const_cast<char *>("s"), nullptr);
             X_BOOL ok = XmsgSetDestServerList(x, a, 1);
             XutPtrAryDestroy(a, nullptr, nullptr);
             return ok;
         },
         {{[](Xmsg x) { return XmsgSetDestServerList(x, nullptr, 1); }, X_ERR_NULL_POINTER}}},
        {"SetDestClientList",
         [](Xmsg x) { return XmsgSetDestClientList(x, nullptr, 0, 1); },
         {{[](Xmsg x) { return XmsgSetDestClientList(x, nullptr, -1, 1); }, X_ERR_VALUE_TOO_SMALL},
          {[](Xmsg x) { return XmsgSetDestClientList(x, nullptr, 0, 3); }, X_ERR_VALUE_INVALID}}},
        {"SetScope",
         [](Xmsg x) { return XmsgSetScope(x, "sc"); },
         {{[](Xmsg x) { return XmsgSetScope(x, nullptr); }, X_ERR_NULL_POINTER}}},
        {"SetScopeList",
         [](Xmsg x) { return XmsgSetScopeList(x, nullptr, 0, 1); },
         {{[](Xmsg x) { return XmsgSetScopeList(x, nullptr, 1, 1); }, X_ERR_NULL_POINTER},
          {[](Xmsg x) { return XmsgSetScopeList(x, nullptr, -1, 1); }, X_ERR_VALUE_TOO_SMALL}}},
        {"SetDeliveryTimeout",
         [](Xmsg x) { return XmsgSetDeliveryTimeout(x, 0.0); },
         {{[](Xmsg x) { return XmsgSetDeliveryTimeout(x, -1.0); }, X_ERR_VALUE_TOO_SMALL},
          {[nan](Xmsg x) { return XmsgSetDeliveryTimeout(x, nan); }, X_ERR_VALUE_TOO_SMALL}},
         false,
         false,
         [](Xmsg x) { return XmsgSetDeliveryTimeout(x, -1.0); },
         X_ERR_VALUE_TOO_SMALL},
        {"SetLbMode",
         [](Xmsg x) { return XmsgSetLbMode(x, 3); },
         {{[](Xmsg x) { return XmsgSetLbMode(x, 4); }, X_ERR_VALUE_INVALID}}},
        {"SetReadOnly", [](Xmsg x) { return XmsgSetReadOnly(x, 0); }, {}, false, true},
        {"SetHeaderStrEncode",
         [](Xmsg x) { return XmsgSetHeaderStrEncode(x, 1); },
         {{[](Xmsg x) { return XmsgSetHeaderStrEncode(x, 2); }, X_ERR_VALUE_INVALID}},
         false,
         false,
         [](Xmsg x) { return XmsgSetHeaderStrEncode(x, 2); },
         X_ERR_VALUE_INVALID},
        {"SetLocalDelivery",
         [](Xmsg x) { return XmsgSetLocalDelivery(x, 0); },
         {{[](Xmsg x) { return XmsgSetLocalDelivery(x, -1); }, X_ERR_VALUE_INVALID}},
         false,
         false,
         [](Xmsg x) { return XmsgSetLocalDelivery(x, -1); },
         X_ERR_VALUE_INVALID},
        {"SetGroupSenderId", [](Xmsg x) { return XmsgSetGroupSenderId(x, 3); }, {}},
        {"SetGroupDestIdList",
         [](Xmsg x) { return XmsgSetGroupDestIdList(x, nullptr, 0, 0); },
         {{[](Xmsg x) { return XmsgSetGroupDestIdList(x, nullptr, 2, 1); }, X_ERR_NULL_POINTER},
          {[](Xmsg x) { return XmsgSetGroupDestIdList(x, nullptr, 0, 2); }, X_ERR_VALUE_INVALID}}},
        {"SetCharFormat", [](Xmsg x) { return XmsgSetCharFormat(x, 1252); }, {}, false, true},
        {"SetCorrelationId",
         [](Xmsg x) { return XmsgSetCorrelationId(x, "c"); },
         {{[](Xmsg x) { return XmsgSetCorrelationId(x, nullptr); }, X_ERR_NULL_POINTER}}},
        {"SetReplyTo",
         [](Xmsg x) { return XmsgSetReplyTo(x, "a.b"); },
         {{[](Xmsg x) { return XmsgSetReplyTo(x, ""); }, X_ERR_VALUE_INVALID}},
         true},
        {"SetExpiration",
         [](Xmsg x) { return XmsgSetExpiration(x, 1.5); },
         {{[nan](Xmsg x) { return XmsgSetExpiration(x, nan); }, X_ERR_VALUE_TOO_SMALL}}},
        {"SetSenderTimestamp",
         [](Xmsg x) { return XmsgSetSenderTimestamp(x, 1.5); },
         {{[](Xmsg x) { return XmsgSetSenderTimestamp(x, -0.5); }, X_ERR_VALUE_TOO_SMALL}}},
        {"SetArrivalTimestamp",
         [](Xmsg x) { return XmsgSetArrivalTimestamp(x, 1.5); },
         {{[nan](Xmsg x) { return XmsgSetArrivalTimestamp(x, nan); }, X_ERR_VALUE_TOO_SMALL}}},
        {"GenerateMessageId", [](Xmsg x) { return XmsgGenerateMessageId(x); }, {}},
    };
}

// Takes each row through success, refusals, read-only, bad magic word and null message. Where two
// things are wrong in one call, the error number shows which check came first, so reordering the
// checks inside a setter breaks this test.
TEST(MsgHeaderItems, EverySetterChecksInItsOrder) {
    for (const SetterRow &row : Setters()) {
        SCOPED_TRACE(row.name);
        {
            // Each stage takes a new message, so nothing set or damaged in one stage reaches the
            // next.
            MsgHolder h;
            // The row before ended on a refusal and left its number behind. Without this reset the
            // comparison after the valid call would see that old error.
            XutErrNumSet(X_ERR_NONE);
            EXPECT_TRUE(row.valid(h.msg));
            EXPECT_EQ(XutErrNumGet(), X_ERR_NONE); // success leaves the number as it was
        }
        // The message is good here, so the error can come only from the argument.
        for (const auto &[call, error] : row.refusals) {
            MsgHolder h;
            EXPECT_FALSE(call(h.msg));
            EXPECT_EQ(XutErrNumGet(), error);
        }
        {
            MsgHolder h;
            // Written directly, so that this stage does not depend on XmsgSetReadOnly, which is
            // itself one of the rows.
            h.msg->read_only = 1;
            // SetReadOnly has to pass here, as it is the call that takes the mark off again.
            if (row.allowed_read_only) {
                EXPECT_TRUE(row.valid(h.msg));
            } else {
                EXPECT_FALSE(row.valid(h.msg));
                EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
            }
        }
        {
            MsgHolder h;
            // The argument stays valid and read_only stays 0, so the magic word is the one thing
            // left to complain about.
            h.msg->magic = 0;
            EXPECT_FALSE(row.valid(h.msg));
            EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
            // Value and message are both bad now. XmsgSetDest with "" must report
            // X_ERR_VALUE_INVALID and not X_ERR_MSG_INVALID, which proves that the value is looked
            // at before the message.
            if (row.bad_value_first) {
                EXPECT_FALSE(row.bad_value_first(h.msg));
                EXPECT_EQ(XutErrNumGet(), row.bad_value_error);
            }
            for (const auto &[call, error] : row.refusals) {
                // Only the rows that check their value first may report it here.
                EXPECT_FALSE(call(h.msg));
                // Ordinary rows must blame the message although the argument is bad too:
                // SetCompression with 2 gives X_ERR_MSG_INVALID here, but X_ERR_VALUE_INVALID on a
                // good message.
                if (!row.bad_value_first && !row.subject) {
                    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
                }
            }
        }
        // A null message has its own error, different from that of a bad magic word. The rows
        // marked as subject or as checking their value first are left out of this call.
        if (!row.subject && !row.bad_value_first) {
            EXPECT_FALSE(row.valid(nullptr));
            EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
        }
    }
}

// For the type numbers -11 and -12 modes 1 and 2 are refused because of the type, while 3 is
// accepted. Mode 5 still counts as a bad value, so the type error does not hide the range error.
TEST(MsgHeaderItems, DeliveryModeOfAcknowledgementTypes) {
    for (X_INT4 type : {-11, -12}) {
        MsgHolder h;
        // The number alone is changed, which is enough for the setter's decision; no message type
        // with that number has to exist.
        h.msg->type_num = type;
        EXPECT_FALSE(XmsgSetDeliveryMode(h.msg, 1));
        EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_INVALID);
        EXPECT_FALSE(XmsgSetDeliveryMode(h.msg, 2));
        EXPECT_TRUE(XmsgSetDeliveryMode(h.msg, 3));
        EXPECT_FALSE(XmsgSetDeliveryMode(h.msg, 5));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
}

TEST(MsgHeaderItems, GettersGiveDefaultsAndRefuseNullOutPointers) {
    MsgHolder h;
    Xmsg m = h.msg;
    // The three variables start at values that differ from the first default expected in them, so
    // a getter that returned true without writing its result would be noticed.
    X_REAL8 real = 1.0;
    X_STR text = const_cast<X_STR>("x");
    X_INT4 num = 99;
    ASSERT_TRUE(XmsgGetDeliveryTimeout(m, &real));
    // A timeout that was not set reads as -666.0 and not as 0.0, because 0.0 is a value the setter
    // accepts. The expiration below has no such marker and reads as 0.0.
    EXPECT_EQ(real, -666.0);
    ASSERT_TRUE(XmsgGetExpiration(m, &real));
    EXPECT_EQ(real, 0.0);
    ASSERT_TRUE(XmsgGetSender(m, &text));
    EXPECT_EQ(text, nullptr);
    ASSERT_TRUE(XmsgGetMessageId(m, &text));
    EXPECT_EQ(text, nullptr);
    ASSERT_TRUE(XmsgGetNumNamedFields(m, &num));
    EXPECT_EQ(num, 0);
    ASSERT_TRUE(XmsgGetTypeNum(m, &num));
    EXPECT_EQ(num, 4711);
    XmsgMt mt = nullptr;
    ASSERT_TRUE(XmsgGetType(m, &mt));
    EXPECT_EQ(mt, plex::test::TestType());
    // Only the number changes, yet the type can no longer be found. XmsgGetType therefore goes by
    // type_num, and a number without a known type is a failure with X_ERR_NOT_FOUND.
    m->type_num = 123456;
    EXPECT_FALSE(XmsgGetType(m, &mt));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NOT_FOUND);

    // One null out pointer is enough for a refusal. Getters with two results are tried with the
    // list null, with the count null, or with both null.
    std::vector<std::function<X_BOOL(Xmsg)>> null_outs = {
        [](Xmsg x) { return XmsgGetType(x, nullptr); },
        [](Xmsg x) { return XmsgGetTypeNum(x, nullptr); },
        [](Xmsg x) { return XmsgGetNumFields(x, nullptr); },
        [](Xmsg x) { return XmsgGetNumNamedFields(x, nullptr); },
        [](Xmsg x) { return XmsgGetSeqNum(x, nullptr); },
        [](Xmsg x) { return XmsgGetPriority(x, nullptr); },
        [](Xmsg x) { return XmsgGetDeliveryMode(x, nullptr); },
        [](Xmsg x) { return XmsgGetUserProp(x, nullptr); },
        [](Xmsg x) { return XmsgGetSender(x, nullptr); },
        [](Xmsg x) { return XmsgGetDest(x, nullptr); },
        [](Xmsg x) { return XmsgGetDestServerList(x, nullptr); },
        [](Xmsg x) {
            // A real place for the count, so that the null list pointer is the only thing wrong.
            // It is left unset because the call must fail before anyone reads it.
            X_INT4 n;
            return XmsgGetScopeList(x, nullptr, &n);
        },
        [](Xmsg x) {
            X_STR *l;
            return XmsgGetDestClientList(x, &l, nullptr);
        },
        [](Xmsg x) { return XmsgGetGroupDestIdList(x, nullptr, nullptr); },
        [](Xmsg x) { return XmsgGetReadOnly(x, nullptr); },
        [](Xmsg x) { return XmsgGetCharFormat(x, nullptr); },
        [](Xmsg x) { return XmsgGetArrivalTimestamp(x, nullptr); },
    };
    for (size_t i = 0; i < null_outs.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(null_outs[i](m));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
        // With both the message and the out pointer bad, the message's error must win, so getters
        // check the message first.
        m->magic = 0;
        EXPECT_FALSE(null_outs[i](m));
        EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
        // Put back for the next getter in the loop and for the read-only check after it.
        m->magic = X_MSG_MAGIC;
    }
    // A read-only message is read as any other.
    m->read_only = 1;
    EXPECT_TRUE(XmsgGetNumFields(m, &num));
}

// Uses negative numbers where the item allows them, so that a lost sign would show. Priority and
// character format are read through 16-bit variables, unlike the other numbers.
TEST(MsgHeaderItems, ItemsReadBack) {
    MsgHolder h;
    Xmsg m = h.msg;
    ASSERT_TRUE(XmsgSetSender(m, "me"));
    ASSERT_TRUE(XmsgSetUserProp(m, -7));
    ASSERT_TRUE(XmsgSetDeliveryMode(m, 3));
    ASSERT_TRUE(XmsgSetPriority(m, -2));
    ASSERT_TRUE(XmsgSetCharFormat(m, 1252));
    X_STR text = nullptr;
    X_INT4 num = 0;
    X_INT2 prio = 0;
    X_UINT2 cf = 0;
    ASSERT_TRUE(XmsgGetSender(m, &text));
    EXPECT_STREQ(text, "me");
    ASSERT_TRUE(XmsgGetUserProp(m, &num));
    EXPECT_EQ(num, -7);
    ASSERT_TRUE(XmsgGetDeliveryMode(m, &num));
    EXPECT_EQ(num, 3);
    ASSERT_TRUE(XmsgGetPriority(m, &prio));
    EXPECT_EQ(prio, -2);
    ASSERT_TRUE(XmsgGetCharFormat(m, &cf));
    EXPECT_EQ(cf, 1252);
    // An empty sender is accepted but reads back as NULL, the same as a sender that was not set.
    ASSERT_TRUE(XmsgSetSender(m, ""));
    ASSERT_TRUE(XmsgGetSender(m, &text));
    EXPECT_EQ(text, nullptr);
    ASSERT_TRUE(XmsgSetSenderServer(m, "srv"));
    // NULL removes the sender server set just before. XmsgSetSender, in contrast, refuses NULL
    // with X_ERR_NULL_POINTER.
    ASSERT_TRUE(XmsgSetSenderServer(m, nullptr));
    ASSERT_TRUE(XmsgGetSenderServer(m, &text));
    EXPECT_EQ(text, nullptr);
}

// The option changes what XmsgGetSender returns, not what is stored: with it on, the reply-to
// subject takes the sender's place as soon as there is one, and with it off the sender "me"
// appears again.
TEST(MsgHeaderItems, SenderFollowsSenderGetReply) {
    MsgHolder h;
    ASSERT_TRUE(XmsgSetSender(h.msg, "me"));
    XutOption opt = XutOptionLookup("sender_get_reply");
    ASSERT_NE(opt, nullptr);
    X_STR text = nullptr;
    ASSERT_TRUE(XutOptionSetBool(opt, TRUE));
    ASSERT_TRUE(XmsgGetSender(h.msg, &text));
    EXPECT_STREQ(text, "me"); // no reply-to subject yet
    ASSERT_TRUE(XmsgSetReplyTo(h.msg, "back.here"));
    ASSERT_TRUE(XmsgGetSender(h.msg, &text));
    EXPECT_STREQ(text, "back.here");
    // Turning the option off shows that the sender was kept, and also leaves it off for the tests
    // that run later in this process.
    ASSERT_TRUE(XutOptionSetBool(opt, FALSE));
    ASSERT_TRUE(XmsgGetSender(h.msg, &text));
    EXPECT_STREQ(text, "me");
}

// The list items under both copy flags: replaced lists are freed (ASan), the message's
// lists survive a clone and both destroys.
TEST(MsgHeaderItems, ListOwnership) {
    MsgHolder h;
    Xmsg m = h.msg;
    // Both rounds use one message, so the lists handed over in the second round replace the copies
    // made in the first, and the calls after the loop replace the handed-over ones. That covers
    // freeing for both kinds.
    for (X_INT4 copy : {1, 0}) {
        SCOPED_TRACE(copy);
        // The gap in the middle is deliberate: a NULL entry must keep its place and count as one
        // of the three, in the message and in its clone.
        X_STR scopes_src[] = {const_cast<X_STR>("a"), nullptr, const_cast<X_STR>("c")};
        X_STR *scopes = scopes_src;
        // With copying, one source can serve two lists. The client list takes just the first two
        // entries, "a" and NULL.
        X_STR *clients = scopes_src;
        X_INT4 ids_src[] = {4, 5, 6};
        X_INT4 *ids = ids_src;
        // Without copying, the message takes over the arrays as well as the strings in them, so
        // all of these blocks come from XutMalloc and this test must not free them.
        if (copy == 0) {
            scopes = static_cast<X_STR *>(XutMalloc(3 * sizeof(X_STR)));
            scopes[0] = Owned("a");
            scopes[1] = nullptr;
            scopes[2] = Owned("c");
            clients = static_cast<X_STR *>(XutMalloc(2 * sizeof(X_STR)));
            clients[0] = Owned("x");
            clients[1] = Owned("y");
            ids = static_cast<X_INT4 *>(XutMalloc(3 * sizeof(X_INT4)));
            std::memcpy(ids, ids_src, sizeof ids_src);
        }
        ASSERT_TRUE(XmsgSetScopeList(m, scopes, 3, copy));
        ASSERT_TRUE(XmsgSetDestClientList(m, clients, 2, copy));
        ASSERT_TRUE(XmsgSetGroupDestIdList(m, ids, 3, copy));
        X_STR server = copy == 0 ? Owned("srv") : const_cast<X_STR>("srv");
        ASSERT_TRUE(XmsgSetDestServer(m, server, copy));
        X_STR *list = nullptr;
        X_INT4 count = 0;
        ASSERT_TRUE(XmsgGetScopeList(m, &list, &count));
        ASSERT_EQ(count, 3);
        // The message holds the caller's own array when copy is 0, and must have made another one
        // when copy is 1.
        EXPECT_EQ(list == scopes, copy == 0);
        EXPECT_STREQ(list[0], "a");
        EXPECT_EQ(list[1], nullptr);
        X_INT4 *got_ids = nullptr;
        ASSERT_TRUE(XmsgGetGroupDestIdList(m, &got_ids, &count));
        ASSERT_EQ(count, 3);
        EXPECT_EQ(got_ids[2], 6);

        XutPtrAry names = XutPtrAryCreate(4);
        XutPtrAryAppend(names, const_cast<char *>("before"), nullptr);
        ASSERT_TRUE(XmsgGetDestServerList(m, names));
        X_INT4 n = 0;
        XutPtrAryGetItemCount(names, &n);
        ASSERT_EQ(n, 2); // appended to what the caller had
        EXPECT_STREQ(static_cast<char *>(XutPtrAryGetArray(names)[1]), "srv");
        XutPtrAryDestroy(names, nullptr, nullptr);

        // The clone needs lists of its own. If it shared them with m, destroying it here would
        // leave m with freed memory, which the next replacement or the final destroy would free
        // again.
        Xmsg clone = XmsgClone(m);
        ASSERT_NE(clone, nullptr);
        ASSERT_TRUE(XmsgGetScopeList(clone, &list, &count));
        EXPECT_EQ(count, 3);
        EXPECT_EQ(list[1], nullptr);
        XmsgDestroy(clone);
    }
    // A pointer array handed over: the message keeps the strings, the caller its array.
    XutPtrAry servers = XutPtrAryCreate(2);
    XutPtrAryAppend(servers, Owned("s1"), nullptr);
    XutPtrAryAppend(servers, Owned("s2"), nullptr);
    ASSERT_TRUE(XmsgSetDestServerList(m, servers, 0));
    XutPtrAryDestroy(servers, nullptr, nullptr);
    XutPtrAry empty = XutPtrAryCreate(2);
    ASSERT_TRUE(XmsgSetDestServerList(m, empty, 1)); // an empty array leaves no list
    XutPtrAryDestroy(empty, nullptr, nullptr);
    // Count and pointer have to be cleared together; a count left at 2 beside a NULL list would
    // mislead whoever walks it.
    EXPECT_EQ(m->num_dest_servers, 0);
    EXPECT_EQ(m->dest_server_list, nullptr);
    // Failures that free the old list first.
    ASSERT_TRUE(XmsgSetScope(m, "s"));
    // XmsgSetScope stored a list of one entry. The refused call has already dropped it, so after
    // this kind of failure the message has no scopes instead of the old ones.
    EXPECT_FALSE(XmsgSetScopeList(m, nullptr, 2, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_EQ(m->num_scopes, 0);
    EXPECT_EQ(m->scope_list, nullptr);
    X_INT4 one = 1;
    ASSERT_TRUE(XmsgSetGroupDestIdList(m, &one, 1, 1));
    EXPECT_FALSE(XmsgSetGroupDestIdList(m, nullptr, 1, 1));
    EXPECT_EQ(m->num_group_dest_ids, 0);
    // The same arguments that fail for scopes and group ids, a NULL array with a positive count,
    // succeed for the client list.
    ASSERT_TRUE(XmsgSetDestClientList(m, nullptr, 3, 1)); // a NULL array: no list
    EXPECT_EQ(m->num_dest_clients, 0);
}

// Refuses the first allocation of the setter, then the second, then the third. Each time the old
// list must be whole, so the setter has to finish the new list before it lets go of the old one.
// This differs from a NULL array, where the old list goes first.
TEST(MsgHeaderItems, RefusedAllocationLeavesTheListAsItWas) {
    MsgHolder h;
    ASSERT_TRUE(XmsgSetScope(h.msg, "kept"));
    X_STR fresh[] = {const_cast<X_STR>("p"), const_cast<X_STR>("q")};
    setenv("ZB_FATAL_ERROR_CONTINUE", "1", 1);
    for (long n = 0; n < 3; n++) {
        // Arms the refusal: with n at 0 the very next allocation fails, with n at 1 the one after
        // it.
        plex::core::FailNthAllocation(n + 1);
        X_BOOL ok = XmsgSetScopeList(h.msg, fresh, 2, 1);
        // Disarms at once, before the checks below can allocate, and tells whether an allocation
        // was in fact refused.
        bool refused = plex::core::FailNthAllocation(0);
        // Success means the setter needed fewer allocations than the one chosen to fail, so larger
        // values of n would test nothing new.
        if (ok)
            break;
        ASSERT_TRUE(refused);
        EXPECT_EQ(XutErrNumGet(), X_ERR_NO_MEMORY);
        ASSERT_EQ(h.msg->num_scopes, 1);
        EXPECT_STREQ(h.msg->scope_list[0], "kept");
    }
}

// Truncation over the kinds of field and the counts that matter.
enum class Kind { kInline, kOffset, kByRef, kOwnedMsg };

// Appends one field of the wanted kind. It returns void because the ASSERT macros need that; a
// failed one leaves this helper but not the calling test.
void AppendKind(Xmsg m, Kind kind, int i) {
    // A field by reference points at this text instead of holding a copy, so the text must outlive
    // the messages that use it; hence static.
    static char text[] = "by reference text";
    static Xmsg nested = nullptr;
    std::string s = "offset value number " + std::to_string(i);
    switch (kind) {
    case Kind::kInline:
        ASSERT_TRUE(XmsgAppendInt4(m, i));
        break;
    case Kind::kOffset:
        ASSERT_TRUE(XmsgAppendStr(m, s.c_str()));
        break;
    case Kind::kByRef:
        ASSERT_TRUE(XmsgAppendStrPtr(m, text, nullptr));
        break;
    case Kind::kOwnedMsg:
        // Made on first use and then reused for each nested field, so the many combinations of the
        // table share one inner message.
        if (nested == nullptr) {
            nested = NewMsg();
            ASSERT_TRUE(XmsgAppendStr(nested, "inner"));
        }
        ASSERT_TRUE(XmsgAppendMsg(m, nested));
        break;
    }
}

// Each message starts with four fields and is cut to n: 4 changes nothing, 5 is refused, 2 removes
// half and 0 removes all. The order of the counts has no meaning, as each case builds its own
// message.
TEST(MsgHeaderItems, TruncationTable) {
    for (Kind kind : {Kind::kInline, Kind::kOffset, Kind::kByRef, Kind::kOwnedMsg}) {
        for (int n : {4, 5, 0, 2}) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " n " << n);
            MsgHolder h;
            Xmsg m = h.msg;
            for (int i = 0; i < 4; i++)
                AppendKind(m, kind, i);
            // Binds f0 to f3 to the fields 0 to 3, so the count of names must fall with the
            // fields: a cut to 2 has to drop f2 and f3.
            for (int i = 0; i < 4; i++)
                ASSERT_TRUE(plex::msg::NamesBind(m, ("f" + std::to_string(i)).c_str(), i));
            X_INT4 var_before = m->variable_data_buf.size;
            // Has to be read before the cut, while field n still exists. For n of 4 or 5 there is
            // no such field, hence the 0.
            X_UINT4 first_removed = n < 4 ? plex::test::FieldAt(m, n)->u.offset : 0;
            // Places the cursor on the last field, which both real cuts remove.
            ASSERT_TRUE(XmsgSetCurrent(m, 3));
            if (n > 4) {
                EXPECT_FALSE(XmsgSetNumFields(m, n));
                EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
                continue;
            }
            ASSERT_TRUE(XmsgSetNumFields(m, n));
            EXPECT_EQ(m->num_fields, n);
            // A field takes 16 bytes in the field area, so a cut to 2 leaves 32.
            EXPECT_EQ(m->field_data_buf.size, 16 * n);
            X_INT4 named = -1;
            ASSERT_TRUE(XmsgGetNumNamedFields(m, &named));
            EXPECT_EQ(named, n);
            if (n == 4) {
                EXPECT_EQ(m->variable_data_buf.size, var_before);
                continue;
            }
            if (kind == Kind::kOffset) {
                // This library's own messages are cut where the first removed value began,
                // and the next append reuses the place.
                EXPECT_EQ(m->variable_data_buf.size, static_cast<X_INT4>(first_removed));
                ASSERT_TRUE(XmsgAppendStr(m, "after the cut"));
                // After the cut the appended field has index n, and its value must start exactly
                // where the first removed value did.
                EXPECT_EQ(plex::test::FieldAt(m, n)->u.offset, first_removed);
            }
            // Field 3 times 16 bytes is 48. The position stays there even when the field area has
            // become shorter, as with n at 0.
            EXPECT_EQ(m->field_data_buf.read_position, 48); // the cursor is not moved
            // The offset kind is left out because the append above has just put a new value into
            // the area.
            if (n == 0 && kind != Kind::kOffset) {
                EXPECT_EQ(m->variable_data_buf.size, 0);
            }
        }
    }
}

// A field area written by hand whose offsets fall in index order: the kept value that
// lies past the removed one stays intact, and the next append lands after it.
TEST(MsgHeaderItems, TruncationKeepsValuesOfOffsetsOutOfOrder) {
    MsgHolder h;
    Xmsg m = h.msg;
    ASSERT_TRUE(XmsgAppendStr(m, "first value, in the middle"));
    ASSERT_TRUE(XmsgAppendStr(m, "second value, kept"));
    ASSERT_TRUE(XmsgAppendStr(m, "third value, gone!"));
    // Swap the places of the second and third values (texts of one length), as another
    // writer may have laid them out: the kept field 1 now lies after the removed field 2.
    XmsgField f1 = plex::test::FieldAt(m, 1);
    XmsgField f2 = plex::test::FieldAt(m, 2);
    // Both texts have 18 characters, 19 bytes with the terminator, so each fits exactly into the
    // other's place.
    ASSERT_EQ(f1->size, f2->size);
    // Both values are copied out first, since the first memcpy below overwrites one of them.
    std::string v1(reinterpret_cast<char *>(m->variable_data_buf.data + f1->u.offset));
    std::string v2(reinterpret_cast<char *>(m->variable_data_buf.data + f2->u.offset));
    X_UINT4 o1 = f1->u.offset, o2 = f2->u.offset;
    ASSERT_LT(o1, o2);
    std::memcpy(m->variable_data_buf.data + o1, v2.c_str(), v2.size() + 1);
    std::memcpy(m->variable_data_buf.data + o2, v1.c_str(), v1.size() + 1);
    // The offsets follow the moved texts, so each field still reads its own value and only the
    // order in memory has changed.
    f1->u.offset = o2;
    f2->u.offset = o1;
    X_UINT4 second_place = o2;
    ASSERT_TRUE(XmsgSetNumFields(m, 2));
    // A cut at the offset of removed field 2 would now fall before the value of kept field 1. The
    // area must reach at least to the end of that value, 19 bytes past its start.
    EXPECT_GE(m->variable_data_buf.size, static_cast<X_INT4>(second_place + v1.size() + 1));
    // Had the area been cut too early, this append would land on the kept value, and the
    // comparison after it would show the damage.
    ASSERT_TRUE(XmsgAppendStr(m, "an append after the cut"));
    EXPECT_STREQ(reinterpret_cast<char *>(m->variable_data_buf.data + f1->u.offset), v1.c_str());
}

// Truncation needs the plain fields, so a compressed message is uncompressed first. The body here
// cannot be uncompressed, and that error must reach the caller.
TEST(MsgHeaderItems, TruncationUncompressesFirst) {
    Xmsg m = plex::test::Compressed({1, 2, 3}, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(XmsgSetNumFields(m, 1)); // a corrupt body: the uncompression's error
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_CORRUPT);
    // Turns the message by hand into a plain empty one, so that destroying it does not meet the
    // corrupt body again.
    m->header_flags = 0;
    m->variable_data_buf.size = 0;
    m->num_fields = 0;
    XmsgDestroy(m);
}

TEST(MsgHeaderItems, MessageIdForm) {
    plex::msg::SetMessageCounter(0); // as at the start of a process
    MsgHolder h;
    ASSERT_TRUE(XmsgGenerateMessageId(h.msg));
    std::string first = h.msg->message_id;
    ASSERT_TRUE(XmsgGenerateMessageId(h.msg));
    std::string second = h.msg->message_id;
    // An id is 16 hex digits of the counter, an '@' and the text of a GUID. X_GUID_STR_SIZE
    // includes the terminator, hence the 1 taken off.
    ASSERT_EQ(first.size(), 16u + 1 + X_GUID_STR_SIZE - 1);
    EXPECT_EQ(first.substr(0, 17), "0000000000000000@");
    EXPECT_EQ(second.substr(0, 17), "0000000000000001@");
    // From position 16 on, '@' and GUID, two ids of one process are equal; the counter alone tells
    // them apart.
    EXPECT_EQ(first.substr(16), second.substr(16));
    XutGuid guid;
    EXPECT_TRUE(XutGuidStrToGuid(first.c_str() + 17, &guid));

    // The next step carries into the upper half: ffffffff is followed by 100000000. A counter of
    // 32 bits would return to 0 and repeat ids.
    plex::msg::SetMessageCounter(0xffffffffULL);
    ASSERT_TRUE(XmsgGenerateMessageId(h.msg));
    EXPECT_EQ(std::string(h.msg->message_id).substr(0, 17), "00000000ffffffff@");
    ASSERT_TRUE(XmsgGenerateMessageId(h.msg));
    EXPECT_EQ(std::string(h.msg->message_id).substr(0, 17), "0000000100000000@");
}

TEST(MsgHeaderItems, MessageIdsFromThreadsAreDistinct) {
    XmsgInitThreads();
    ASSERT_NE(plex::test::TestType(), nullptr); // made once, before the threads look it up
    constexpr int kPerThread = 2000;
    // The outer vector gets its four entries before the threads start and each thread appends to
    // its own entry, so no lock is needed.
    std::vector<std::vector<std::string>> ids(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&ids, t] {
            // Each thread works on its own message, which leaves the process-wide id state as the
            // thing they compete for.
            Xmsg m = NewMsg();
            if (m == nullptr)
                return;
            for (int i = 0; i < kPerThread; i++) {
                if (!XmsgGenerateMessageId(m))
                    break;
                ids[t].push_back(m->message_id);
            }
            XmsgDestroy(m);
        });
    for (auto &th : threads)
        th.join();
    std::set<std::string> all;
    for (auto &v : ids) {
        // A thread that gave up early is caught here by its short list; the assertions are left to
        // the main thread.
        EXPECT_EQ(v.size(), size_t(kPerThread));
        all.insert(v.begin(), v.end());
    }
    // A set drops duplicates, so 4 times 2000 ids must leave 8000 entries.
    EXPECT_EQ(all.size(), size_t(4 * kPerThread));
}

TEST(MsgHeaderItems, ForkedChildHasItsOwnGuid) {
    MsgHolder h;
    // Generating an id before the fork makes sure the process already has a GUID that the child
    // could wrongly go on using.
    ASSERT_TRUE(XmsgGenerateMessageId(h.msg));
    std::string parent = h.msg->message_id;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Empties the stdio buffers, so the child does not inherit a copy of output still waiting to
    // be written.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        X_BOOL ok = XmsgGenerateMessageId(h.msg);
        // On failure the child sends nothing, and the parent's comparison of lengths then fails.
        const char *id = ok ? h.msg->message_id : "";
        ssize_t w = write(fds[1], id, std::strlen(id));
        // Leaves without running exit handlers or the destructor of h, so the child does not go on
        // into the rest of the test program.
        _exit(w >= 0 ? 0 : 1);
    }
    // The parent must close its write end, or read would not see the end of the data after the
    // child has gone.
    close(fds[1]);
    char buffer[128] = {};
    ssize_t got = 0, r;
    // Collects the id even if it arrives in pieces. One byte is held back, so the zeroed buffer
    // keeps a terminator.
    while ((r = read(fds[0], buffer + got, sizeof buffer - 1 - size_t(got))) > 0)
        got += r;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string id(buffer);
    ASSERT_EQ(id.size(), parent.size());
    // The child starts again at counter 0, so its ids would collide with the parent's if the GUID
    // did not change as well.
    EXPECT_EQ(id.substr(0, 17), "0000000000000000@");
    EXPECT_NE(id.substr(17), parent.substr(17));
}

TEST(MsgModeNames, BothWays) {
    X_CONST_STR name = nullptr;
    X_INT4 code = -1;
    // The position in the array is the mode's code: "best_effort" is 0 and "persistent" is 4.
    const char *delivery[] = {"best_effort", "some", "all", "ordered", "persistent"};
    for (X_INT4 i = 0; i < 5; i++) {
        ASSERT_TRUE(XmsgDeliveryModeToStr(i, &name));
        EXPECT_STREQ(name, delivery[i]);
        std::string upper(delivery[i]);
        // The upper-case form must give the same code, so names are compared without regard to
        // case.
        for (char &c : upper)
            c = static_cast<char>(toupper(c));
        ASSERT_TRUE(XmsgStrToDeliveryMode(upper.c_str(), &code));
        EXPECT_EQ(code, i);
    }
    for (X_INT4 bad : {5, -1}) {
        EXPECT_FALSE(XmsgDeliveryModeToStr(bad, nullptr)); // the code is tested first
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    EXPECT_FALSE(XmsgDeliveryModeToStr(0, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // "fifo" is unknown here although the load balancing names below accept it; the two sets of
    // names are separate.
    EXPECT_FALSE(XmsgStrToDeliveryMode("fifo", &code));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XmsgStrToDeliveryMode(nullptr, &code));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);

    // "weighted" and "FIFO" both mean 2, so several names may lead to one code. The mixed
    // spellings check that case is ignored here too.
    struct {
        const char *text;
        X_INT4 code;
    } lb[] = {{"none", 0}, {"Round_robin", 1}, {"weighted", 2}, {"FIFO", 2}, {"sorted", 3}};
    for (const auto &row : lb) {
        ASSERT_TRUE(XmsgStrToLbMode(row.text, &code)) << row.text;
        EXPECT_EQ(code, row.code);
    }
    // The way back from 2 gives a single name, "weighted", so "FIFO" does not survive a round
    // trip.
    ASSERT_TRUE(XmsgLbModeToStr(2, &name));
    EXPECT_STREQ(name, "weighted");
    for (X_INT4 bad : {4, -1}) {
        EXPECT_FALSE(XmsgLbModeToStr(bad, &name));
        EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    }
    EXPECT_FALSE(XmsgLbModeToStr(1, nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    EXPECT_FALSE(XmsgStrToLbMode("lifo", &code));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XmsgStrToLbMode("none", nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
}

} // namespace

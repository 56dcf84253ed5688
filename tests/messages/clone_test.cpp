// Clones and the list setters, over one table of sources.
#include <plexcore/xmsg.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/messages/msg_support.h"

namespace {

using plex::test::Descriptor;
using plex::test::FieldAt;
using plex::test::FieldBytes;
using plex::test::kByRef;
using plex::test::kInline;
using plex::test::kOffset;
using plex::test::NewMsg;

// Allocates the array and each string separately with the library's allocator, because a setter
// called with copy flag 0 takes them over and the message later frees them. A null item stays
// null.
X_STR *StrList(std::initializer_list<const char *> items) {
    auto *list = static_cast<X_STR *>(XutCalloc(sizeof(X_STR) * items.size()));
    size_t i = 0;
    for (const char *s : items)
        list[i++] = s != nullptr ? XutStrDup(s) : nullptr;
    return list;
}

// The value bytes of a field, wherever they are.
std::string ValueOf(Xmsg msg, int i) {
    // A value that is neither inline nor in the variable data gives the same fixed text for every
    // message, so comparing two of them proves nothing; the table test checks such pointers on
    // their own.
    Descriptor d = FieldBytes(msg, i);
    if (d.flags & kInline)
        return std::string(reinterpret_cast<const char *>(d.value), d.size);
    if (d.flags & kOffset)
        return std::string(reinterpret_cast<const char *>(plex::test::VarAt(msg, d.offset)),
                           d.size);
    return "(elsewhere)";
}

// The alignment a packed clone uses for each field type code: 1 for characters and plain texts, 2
// for int2, 4 for the 4-byte types and 8 for the rest. It never exceeds 8, so a real16 or a guid
// may land on a multiple of 8 that is not one of 16, unlike when it is appended.
X_INT4 CloneAlign(int type) {
    switch (type) {
    case 1:
    case 3:
    case 73:
    case 77:
        return 1;
    case 5:
    case 6:
        return 2;
    case 7:
    case 8:
    case 11:
    case 12:
    case 75:
    case 76:
        return 4;
    default:
        return 8;
    }
}

// make builds a new message on each call, and the caller destroys it.
struct Source {
    const char *what;
    std::function<Xmsg()> make;
};

// Has static storage because the message keeps only a pointer to it, and the clone keeps the same
// pointer.
char shared_text[] = "shared by reference";

std::vector<Source> Sources() {
    return {
        {"plain",
         [] {
             Xmsg m = NewMsg();
             XmsgAppendInt4(m, 1);
             XmsgAppendStr(m, "a longer string value");
             XmsgAppendReal8(m, 2.5);
             return m;
         }},
        {"fragmented with holes",
         [] {
             Xmsg m = NewMsg();
             XmsgAppendStr(m, "first string, placed");
             XmsgAppendReal16(m, 1.0L);
             XmsgAppendInt2Array(m, std::array<X_INT2, 5>{1, 2, 3, 4, 5}.data(), 5);
             XmsgAppendGuid(m, XutGuid{});
             XutXml x = XutXmlCreate("<x/>");
             XmsgAppendXml(m, x);
             XutXmlDestroy(x);
             // A hole: the first value moves to the end, as a deletion leaves it.
             XmsgField f = FieldAt(m, 0);
             // The old bytes are cleared, so a clone that still read from the old place would give
             // a wrong value.
             std::memset(m->variable_data_buf.data + f->u.offset, 0, f->size);
             X_INT4 at = m->variable_data_buf.size;
             XmsgExpand(m, static_cast<X_INT4>(f->size) + 64);
             // Fetched again because XmsgExpand may move the message's buffers, which would leave
             // the earlier pointer stale.
             f = FieldAt(m, 0);
             // 21 bytes are the 20 characters and the terminator.
             std::memcpy(m->variable_data_buf.data + at, "first string, placed", 21);
             f->u.offset = static_cast<X_UINT4>(at);
             m->variable_data_buf.size = at + 21;
             // Set by hand, as the bytes were moved by hand. The table test reads this flag to
             // decide whether the clone must be packed.
             m->fragmented = 1;
             return m;
         }},
        {"by reference and owned",
         [] {
             Xmsg m = NewMsg();
             XmsgAppendStrPtr(m, shared_text, nullptr);
             Xmsg inner = NewMsg();
             XmsgAppendStr(inner, "nested");
             XmsgAppendMsg(m, inner);
             Xmsg pair[2] = {inner, inner};
             XmsgAppendMsgArray(m, pair, 2);
             // Gives up only the maker's hold on inner. The fields appended above must keep the
             // nested message alive by themselves, or the clone would read freed memory.
             XmsgDestroy(inner);
             XmsgAppendInt4(m, 9);
             return m;
         }},
        {"names, lists and header strings",
         [] {
             Xmsg m = NewMsg();
             XmsgAppendInt4(m, 1);
             XmsgAppendInt4(m, 2);
             plex::msg::NamesBind(m, "first", 0);
             plex::msg::NamesBind(m, "Second", 1);
             // Flag 0 hands the list over, so m frees it. The group ids below are on the stack and
             // therefore need flag 1, which copies them.
             XmsgSetScopeList(m, StrList({"s1", "s2"}), 2, 0);
             XmsgSetDestClientList(m, StrList({"c1"}), 1, 0);
             X_INT4 ids[3] = {4, 5, 6};
             XmsgSetGroupDestIdList(m, ids, 3, 1);
             // The list and its count are set directly, so they have to agree. The null entry
             // checks that a clone keeps the gap instead of dropping it.
             m->dest_server_list = StrList({"srv", nullptr});
             m->num_dest_servers = 2;
             // An empty sender has to come out of the clone as a null pointer.
             m->sender = XutStrDup("");
             m->dest = XutStrDup("a/b");
             // Local delivery and the group sender id must be reset in the clone, whereas the
             // resend mode and priority below must carry over; all are set to non-zero values so
             // that the difference shows.
             m->local_delivery = 1;
             m->group_sender_id = 77;
             m->resend_mode = 1;
             m->priority = 3;
             return m;
         }},
        {"reference-count mutex",
         [] {
             XmsgInitThreads();
             Xmsg m = NewMsg();
             // Gives the source a ref_mutex; the clone is expected to have one exactly when its
             // source does.
             XmsgProtectRefCount(m, 1);
             XmsgAppendInt8(m, 5);
             return m;
         }},
    };
}

TEST(MsgClone, TableOfSources) {
    for (const Source &src : Sources()) {
        SCOPED_TRACE(src.what);
        Xmsg source = src.make();
        ASSERT_NE(source, nullptr);
        // Moves the cursor to the last field, so that in a message of several fields the copied
        // read position is not simply 0.
        XmsgSetCurrent(source, source->num_fields - 1);
        // An inflated count shows that the clone starts at 1 and does not copy its source's.
        source->ref_count = 3;
        Xmsg clone = XmsgClone(source);
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(clone->num_fields, source->num_fields);
        EXPECT_EQ(clone->field_data_buf.read_position, source->field_data_buf.read_position);
        EXPECT_EQ(clone->ref_count, 1);
        EXPECT_EQ(clone->read_only, 0);
        EXPECT_EQ(clone->local_delivery, 0);
        EXPECT_EQ(clone->group_sender_id, 0);
        EXPECT_EQ(clone->type_num, source->type_num);
        EXPECT_EQ(clone->priority, source->priority);
        EXPECT_EQ(clone->resend_mode, source->resend_mode);
        EXPECT_EQ(clone->sender, nullptr) << "an empty text gives NULL";
        EXPECT_EQ(clone->ref_mutex != nullptr, source->ref_mutex != nullptr);
        if (source->dest != nullptr) {
            EXPECT_STREQ(clone->dest, source->dest);
        }
        // The end of the values seen so far in the clone, from which the next expected offset is
        // worked out.
        X_INT4 packed_end = 0;
        for (int i = 0; i < source->num_fields; i++) {
            SCOPED_TRACE(i);
            Descriptor s = FieldBytes(source, i), c = FieldBytes(clone, i);
            EXPECT_EQ(c.type, s.type);
            EXPECT_EQ(c.flags, s.flags);
            EXPECT_EQ(c.size, s.size);
            EXPECT_EQ(ValueOf(clone, i), ValueOf(source, i));
            if (source->fragmented && (c.flags & kOffset)) {
                X_INT4 align = CloneAlign(c.type);
                // Rounds up to the next multiple of the alignment. In the fragmented source the
                // string ends at 21, so the real16 goes to (21 + 7) / 8 * 8 = 24 and ends at 40,
                // the int2 array takes 40 to 50, and the guid starts at 56.
                X_INT4 want = (packed_end + align - 1) / align * align;
                EXPECT_EQ(c.offset, static_cast<std::uint32_t>(want)) << "packed, no holes";
                packed_end = want + static_cast<X_INT4>(c.size);
            }
            if (c.flags & kByRef) {
                EXPECT_EQ(c.pointer, s.pointer) << "by reference stays shared";
            }
            // Type 17 is a message, and with no location bit set the field owns it. The clone must
            // hold a different nested message, marked read-only.
            if ((c.flags & 0x07) == 0 && c.type == 17) {
                Xmsg nested = FieldAt(clone, i)->u.msg_ptr;
                EXPECT_NE(nested, FieldAt(source, i)->u.msg_ptr);
                EXPECT_EQ(nested->read_only, 1);
            }
        }
        if (source->fragmented) {
            // The variable data ends with the last value, with nothing left over behind it.
            EXPECT_EQ(clone->variable_data_buf.size, packed_end);
        }
        EXPECT_EQ(clone->num_scopes, source->num_scopes);
        for (int i = 0; i < source->num_scopes; i++) {
            EXPECT_STREQ(clone->scope_list[i], source->scope_list[i]);
            // Equal text at another address: the strings were copied, not shared.
            EXPECT_NE(clone->scope_list[i], source->scope_list[i]);
        }
        EXPECT_EQ(clone->num_dest_clients, source->num_dest_clients);
        EXPECT_EQ(clone->num_dest_servers, source->num_dest_servers);
        if (source->num_dest_servers == 2) {
            EXPECT_STREQ(clone->dest_server_list[0], "srv");
            EXPECT_EQ(clone->dest_server_list[1], nullptr);
        }
        EXPECT_EQ(clone->num_group_dest_ids, source->num_group_dest_ids);
        if (source->names != nullptr) {
            ASSERT_NE(clone->names, nullptr);
            EXPECT_EQ(XutHashGetSize(clone->names), 2);
            // Bound as "Second" and found as "SECOND", so the copied table still ignores case.
            EXPECT_NE(XutHashLookup(clone->names, const_cast<char *>("SECOND")), nullptr);
        }
        // The clone is writable and stands alone.
        EXPECT_TRUE(XmsgAppendInt4(clone, 42));
        // Back to 1, or the destroy would only lower the count and leak the message. The source
        // goes first, so a clone that still leaned on its memory would show up when it is
        // destroyed in turn.
        source->ref_count = 1;
        EXPECT_TRUE(XmsgDestroy(source));
        EXPECT_TRUE(XmsgDestroy(clone));
    }
    // Neither destroy may have touched or released the text passed by reference.
    EXPECT_STREQ(shared_text, "shared by reference");
}

// ---- The list setters

TEST(MsgListSetters, CountsFlagsAndNullArrays) {
    Xmsg msg = NewMsg();
    // The negative count is reported, not the null array, so the count is checked first; the same
    // holds for the copy flag of 2 below.
    EXPECT_FALSE(XmsgSetScopeList(msg, nullptr, -1, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    EXPECT_FALSE(XmsgSetScopeList(msg, nullptr, 0, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    char a[] = "a", b[] = "b";
    X_STR two[2] = {a, b};
    ASSERT_TRUE(XmsgSetScopeList(msg, two, 2, 1));
    EXPECT_EQ(msg->num_scopes, 2);
    EXPECT_NE(msg->scope_list, two);
    // A NULL array with a count leaves no list, and says so.
    EXPECT_FALSE(XmsgSetScopeList(msg, nullptr, 2, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    // The failed call has still removed the previous list, so a caller cannot count on the old one
    // surviving this error.
    EXPECT_EQ(msg->num_scopes, 0);
    EXPECT_EQ(msg->scope_list, nullptr);
    // The destination client list takes a NULL array as no list.
    ASSERT_TRUE(XmsgSetDestClientList(msg, two, 2, 1));
    EXPECT_TRUE(XmsgSetDestClientList(msg, nullptr, 5, 1));
    EXPECT_EQ(msg->num_dest_clients, 0);
    // Copy flag 0 hands the caller's array and strings over.
    X_STR *owned = StrList({"x", "y", "z"});
    ASSERT_TRUE(XmsgSetDestClientList(msg, owned, 3, 0));
    EXPECT_EQ(msg->dest_client_list, owned);
    // The array and the strings handed over above are released here, so owned must not be used
    // after this call.
    ASSERT_TRUE(XmsgSetDestClientList(msg, owned, 0, 1)); // count 0: no list, frees it
    EXPECT_EQ(msg->dest_client_list, nullptr);
    X_INT4 ids[2] = {1, 2};
    EXPECT_FALSE(XmsgSetGroupDestIdList(msg, nullptr, 1, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ASSERT_TRUE(XmsgSetGroupDestIdList(msg, ids, 2, 1));
    EXPECT_EQ(msg->group_dest_id_list[1], 2);
    // Allocated with XutMalloc because flag 0 passes it to the message, which will free it.
    auto *given = static_cast<X_INT4 *>(XutMalloc(sizeof(X_INT4)));
    *given = 9;
    ASSERT_TRUE(XmsgSetGroupDestIdList(msg, given, 1, 0));
    EXPECT_EQ(msg->group_dest_id_list, given);
    msg->read_only = 1;
    EXPECT_FALSE(XmsgSetScopeList(msg, two, 2, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    msg->read_only = 0;
    XmsgDestroy(msg); // frees what was handed over (asan)
}

// A message's own list passed back: copied before the old one goes, or kept as it is.
TEST(MsgListSetters, OwnListPassedBack) {
    Xmsg msg = NewMsg();
    char a[] = "alpha", b[] = "beta";
    X_STR two[2] = {a, b};
    ASSERT_TRUE(XmsgSetScopeList(msg, two, 2, 1));
    // The input is the very list being replaced; releasing the old one first would leave the copy
    // reading freed strings.
    ASSERT_TRUE(XmsgSetScopeList(msg, msg->scope_list, msg->num_scopes, 1));
    ASSERT_EQ(msg->num_scopes, 2);
    EXPECT_STREQ(msg->scope_list[0], "alpha");
    EXPECT_STREQ(msg->scope_list[1], "beta");
    X_STR *own = msg->scope_list;
    // With flag 0 old and new list are the same array, which must be neither freed nor copied.
    ASSERT_TRUE(XmsgSetScopeList(msg, own, 2, 0));
    EXPECT_EQ(msg->scope_list, own);
    EXPECT_STREQ(msg->scope_list[1], "beta");
    ASSERT_TRUE(XmsgSetDestClientList(msg, two, 2, 1));
    // A smaller count on its own list keeps the first entry and drops the second.
    ASSERT_TRUE(XmsgSetDestClientList(msg, msg->dest_client_list, 1, 1));
    EXPECT_EQ(msg->num_dest_clients, 1);
    EXPECT_STREQ(msg->dest_client_list[0], "alpha");
    X_INT4 ids[2] = {3, 4};
    ASSERT_TRUE(XmsgSetGroupDestIdList(msg, ids, 2, 1));
    ASSERT_TRUE(XmsgSetGroupDestIdList(msg, msg->group_dest_id_list, 2, 1));
    EXPECT_EQ(msg->group_dest_id_list[1], 4);
    ASSERT_TRUE(XmsgSetGroupDestIdList(msg, msg->group_dest_id_list, 2, 0));
    EXPECT_EQ(msg->group_dest_id_list[0], 3);
    XmsgDestroy(msg);
}

// ---- Names

TEST(MsgNames, BindCloneAndDestroy) {
    Xmsg msg = NewMsg();
    XmsgAppendInt4(msg, 1);
    XmsgAppendInt4(msg, 2);
    Xmsg other = NewMsg();
    // There is nothing to copy from a message without a names table, and that counts as an error.
    EXPECT_FALSE(XmsgNamesClone(msg, other));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    ASSERT_TRUE(plex::msg::NamesBind(msg, "Price", 0));
    ASSERT_TRUE(plex::msg::NamesBind(msg, "PRICE", 0)); // the same name: nothing changes
    EXPECT_EQ(XutHashGetSize(msg->names), 1);
    // An index carries one name at a time: "volume" takes over index 0 and "Price" disappears, so
    // the table still has one entry.
    ASSERT_TRUE(plex::msg::NamesBind(msg, "volume", 0)); // another name takes the index
    EXPECT_EQ(XutHashGetSize(msg->names), 1);
    EXPECT_EQ(XutHashLookup(msg->names, const_cast<char *>("price")), nullptr);
    ASSERT_TRUE(plex::msg::NamesBind(msg, "size", 1));
    ASSERT_TRUE(XmsgNamesClone(msg, other));
    // Both names are copied although other has no fields at all.
    EXPECT_EQ(XutHashGetSize(other->names), 2);
    XmsgNamesTableDestroy(msg);
    EXPECT_EQ(msg->names, nullptr);
    // A second call finds no table and has to do nothing.
    XmsgNamesTableDestroy(msg);
    XmsgDestroy(msg);
    XmsgDestroy(other);
}

} // namespace

// Deleting fields (cursor, names, owned values) and re-pointing by-reference fields.
#include <gtest/gtest.h>
#include <plexcore/xmsg.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/messages/msg_support.h"

namespace {

using plex::test::NewMsg;

// Creates its message itself and destroys it when the scope ends, so values the message still owns
// are released at that point, whatever the test deleted before.
struct Holder {
    Xmsg msg = NewMsg();
    ~Holder() { XmsgDestroy(msg); }
};

// The read position is a byte offset into the 16-byte descriptors, so 32 means field 2. With the
// cursor past the end the result equals the number of fields.
X_INT4 Cursor(Xmsg m) {
    return m->field_data_buf.read_position / 16;
}

// Copies the inline value straight out of the descriptor, so looking at a field does not move the
// cursor under test. Only good for int4 fields.
X_INT4 FieldValue(Xmsg m, int i) {
    X_INT4 v;
    std::memcpy(&v, plex::test::FieldAt(m, i)->u.value, 4);
    return v;
}

// Fields hold 0 .. count - 1 so that a field can be told by its value.
void Fill(Xmsg m, int count) {
    // A failed ASSERT returns from Fill only; the calling test goes on with fewer fields.
    for (int i = 0; i < count; i++)
        ASSERT_TRUE(XmsgAppendInt4(m, i));
}

TEST(MsgDelete, CursorRules) {
    struct Row {
        int fields, current, deleted;
        int cursor_after;    // index of the cursor afterwards
        int value_at_cursor; // the original value of the field it is on, -1 past the end
    } rows[] = {
        {1, 0, 0, 0, -1}, // the only field: none left, the cursor past the end
        {3, 2, 2, 1, 1},  // the last while current: back to the new last field
        {3, 0, 0, 0, 1},  // the first while current: on the former second field
        {3, 1, 1, 1, 2},  // the middle: on the field that followed
        {3, 2, 0, 0, 1},  // XmsgDeleteField moves the cursor to the deleted field first
        {3, 0, 2, 1, 1},
    };
    // In the last row the cursor first goes from 0 to field 2. That field is the last, so after
    // the delete the cursor steps back to index 1, which still holds 1. In the row before it,
    // field 1 slides down to index 0 under the cursor.
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.fields << " " << row.current << " " << row.deleted);
        Holder h;
        Fill(h.msg, row.fields);
        ASSERT_TRUE(XmsgSetCurrent(h.msg, row.current));
        // Rows where the deleted field is also the current one go through XmsgDeleteCurrent, the
        // others through XmsgDeleteField, so both entry points are held to the same cursor rules.
        X_BOOL ok = row.current == row.deleted ? XmsgDeleteCurrent(h.msg)
                                               : XmsgDeleteField(h.msg, row.deleted);
        ASSERT_TRUE(ok);
        EXPECT_EQ(h.msg->num_fields, row.fields - 1);
        // The descriptor area shrinks with the count: three fields less one leave 32 bytes.
        EXPECT_EQ(h.msg->field_data_buf.size, 16 * (row.fields - 1));
        EXPECT_EQ(Cursor(h.msg), row.cursor_after);
        if (row.value_at_cursor >= 0) {
            EXPECT_EQ(FieldValue(h.msg, Cursor(h.msg)), row.value_at_cursor);
        } else {
            // Past the end there is nothing to delete, and the call must say so instead of
            // removing the last field.
            EXPECT_FALSE(XmsgDeleteCurrent(h.msg));
            EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
        }
    }
}

TEST(MsgDelete, Refusals) {
    Holder h;
    Fill(h.msg, 2);
    // With two fields the valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_FALSE(XmsgDeleteField(h.msg, 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_FALSE(XmsgDeleteField(h.msg, -1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    ASSERT_TRUE(XmsgSetNumFields(h.msg, 1));
    // Byte 16 is index 1, just past the single field that is left. It is set by hand so that the
    // check does not depend on where the truncation leaves the cursor.
    h.msg->field_data_buf.read_position = 16; // left past the end by a truncation
    EXPECT_FALSE(XmsgDeleteCurrent(h.msg));
    EXPECT_EQ(XutErrNumGet(), X_ERR_END_OF_MSG);
    EXPECT_FALSE(XmsgDeleteCurrent(nullptr));
    EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
    h.msg->read_only = 1;
    EXPECT_FALSE(XmsgDeleteField(h.msg, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_READ_ONLY);
    // Each condition is undone before the next is set, so that every error number has a single
    // cause.
    h.msg->read_only = 0;
    h.msg->magic = 0;
    EXPECT_FALSE(XmsgDeleteField(h.msg, 0));
    EXPECT_EQ(XutErrNumGet(), X_ERR_MSG_INVALID);
    // Restored before Holder destroys the message at the end of the test.
    h.msg->magic = X_MSG_MAGIC;
    // One field is what the truncation left, so none of the refused calls removed anything.
    EXPECT_EQ(h.msg->num_fields, 1);
}

TEST(MsgDelete, FragmentsAndFreesOwnedValues) {
    Holder h;
    Xmsg inner = NewMsg();
    ASSERT_TRUE(XmsgAppendStr(inner, "inner"));
    ASSERT_TRUE(XmsgAppendInt4(h.msg, 1));
    ASSERT_TRUE(XmsgAppendMsg(h.msg, inner)); // owned copy, freed by the delete (ASan)
    ASSERT_TRUE(XmsgAppendStr(h.msg, "in the variable data"));
    // The field holds its own copy, so the source can go before the delete is tested.
    XmsgDestroy(inner);
    // Cleared by hand here and again below, so that each delete shows by itself whether it marks
    // the message as fragmented.
    h.msg->fragmented = 0;
    // Index 0 is used three times because the remaining fields slide down: the int4 goes first,
    // then the nested message, then the string.
    ASSERT_TRUE(XmsgDeleteField(h.msg, 0));
    EXPECT_EQ(h.msg->fragmented, 0); // an inline value leaves no hole
    ASSERT_TRUE(XmsgDeleteField(h.msg, 0));
    EXPECT_EQ(h.msg->fragmented, 1);
    h.msg->fragmented = 0;
    ASSERT_TRUE(XmsgDeleteField(h.msg, 0));
    EXPECT_EQ(h.msg->fragmented, 1);
    EXPECT_EQ(h.msg->num_fields, 0);
}

TEST(MsgDelete, NamesFollowTheirFieldsAndTheErrorIsKept) {
    for (bool with_names : {false, true}) {
        SCOPED_TRACE(with_names);
        Holder h;
        Fill(h.msg, 4);
        if (with_names) {
            ASSERT_TRUE(plex::msg::NamesBind(h.msg, "one", 1));
            ASSERT_TRUE(plex::msg::NamesBind(h.msg, "three", 3));
        }
        // A marker error number. A successful delete must leave it alone, even when the field has
        // no name or the message has no names at all and any inner lookup finds nothing.
        XutErrNumSet(X_ERR_TIMEOUT);
        ASSERT_TRUE(XmsgDeleteField(h.msg, 2)); // a field without a name
        EXPECT_EQ(XutErrNumGet(), X_ERR_TIMEOUT);
        if (!with_names)
            continue;
        X_STR name = nullptr;
        // Field 3 has moved down to index 2, and its name must have moved with it.
        ASSERT_TRUE(XmsgGetNameIndex(h.msg, 2, &name));
        EXPECT_STREQ(name, "three");
        ASSERT_TRUE(XmsgDeleteField(h.msg, 1)); // a named field: its name goes
        // The lookup itself may succeed, because "three" now belongs to index 1. Only finding
        // "one" there would be wrong.
        EXPECT_FALSE(XmsgGetNameIndex(h.msg, 1, &name) && std::strcmp(name, "one") == 0);
        ASSERT_TRUE(XmsgGetNameIndex(h.msg, 1, &name));
        EXPECT_STREQ(name, "three");
        X_INT4 named = 0;
        ASSERT_TRUE(XmsgGetNumNamedFields(h.msg, &named));
        // Two names were bound and one field that had a name was deleted. The earlier delete of a
        // nameless field must not have cost a name.
        EXPECT_EQ(named, 1);
    }
}

// The by-reference updates, one row per member: the call with a count, the type its
// field has and the element size of its size word.
struct UpdateRow {
    const char *name;
    X_INT4 type;
    // A negative value marks str and utf8, whose size comes from the string and not from a count.
    X_INT8 element; // bytes per element; 0 for the members without a count
    std::function<X_BOOL(Xmsg, XmsgField *)> append;
    std::function<X_BOOL(XmsgField, X_INT4)> update; // count -1: a NULL pointer
};

// Backing memory shared by the binary row and the rows made by ARRAY_ROW. The longest use is three
// 16-byte elements, 48 of its 1024 bytes.
X_UCHAR store[64 * 16];
X_STR strings[4] = {const_cast<X_STR>("a"), const_cast<X_STR>("b"), nullptr, nullptr};
// Filled by EveryMember before any row runs. The lambdas read it when they are called, not when
// the table is built.
Xmsg msgs[2];

// Turns the table's convention into an argument: a negative count gives a null pointer, any other
// the shared store. T cannot be deduced and has to be named by the caller.
template <typename T> T *Data(X_INT4 count) {
    return count < 0 ? nullptr : reinterpret_cast<T *>(store);
}

std::vector<UpdateRow> UpdateRows() {
// Builds a row from the member's name by token pasting: Int2Array gives XmsgAppendInt2ArrayPtr and
// XmsgFieldUpdateInt2ArrayPtr, with the element size taken from T. The append always passes two
// elements, so an update to three has to change the size word.
#define ARRAY_ROW(Name, Code, T)                                                                   \
    UpdateRow {                                                                                    \
#Name, Code, sizeof(T),                                                                    \
            [](Xmsg m, XmsgField *f) {                                                             \
                return XmsgAppend##Name##Ptr(m, reinterpret_cast<T *>(store), 2, f);               \
            },                                                                                     \
            [](XmsgField f, X_INT4 n) { return XmsgFieldUpdate##Name##Ptr(f, Data<T>(n), n); }       \
    }
    return {
        {"StrPtr", X_MSG_FT_STR, -1,
         [](Xmsg m, XmsgField *f) { return XmsgAppendStrPtr(m, const_cast<X_STR>("old"), f); },
         [](XmsgField f, X_INT4 n) {
             // The count only selects between null and the new string here. The text is longer
             // than "old", so a size that was not updated would be noticed.
             return XmsgFieldUpdateStrPtr(f, n < 0 ? nullptr : const_cast<X_STR>("brand new"));
         }},
        {"Utf8Ptr", X_MSG_FT_UTF8, -1,
         [](Xmsg m, XmsgField *f) { return XmsgAppendUtf8Ptr(m, const_cast<X_STR>("old"), f); },
         [](XmsgField f, X_INT4 n) {
             return XmsgFieldUpdateUtf8Ptr(f, n < 0 ? nullptr : const_cast<X_STR>("brand new"));
         }},
        {"BinaryPtr", X_MSG_FT_BINARY, 1,
         [](Xmsg m, XmsgField *f) { return XmsgAppendBinaryPtr(m, store, 2, f); },
         [](XmsgField f, X_INT4 n) { return XmsgFieldUpdateBinaryPtr(f, Data<X_UCHAR>(n), n); }},
        ARRAY_ROW(Int2Array, X_MSG_FT_INT2_ARRAY, X_INT2),
        ARRAY_ROW(Int4Array, X_MSG_FT_INT4_ARRAY, X_INT4),
        ARRAY_ROW(Int8Array, X_MSG_FT_INT8_ARRAY, X_INT8),
        ARRAY_ROW(Real4Array, X_MSG_FT_REAL4_ARRAY, X_REAL4),
        ARRAY_ROW(Real8Array, X_MSG_FT_REAL8_ARRAY, X_REAL8),
        ARRAY_ROW(Real16Array, X_MSG_FT_REAL16_ARRAY, X_REAL16),
        ARRAY_ROW(TimestampArray, X_MSG_FT_TIMESTAMP_ARRAY, X_REAL8),
        ARRAY_ROW(BoolArray, X_MSG_FT_BOOLEAN_ARRAY, X_INT4),
        ARRAY_ROW(GuidArray, X_MSG_FT_GUID_ARRAY, XutGuid),
        {"StrArrayPtr", X_MSG_FT_STR_ARRAY, 1,
         [](Xmsg m, XmsgField *f) { return XmsgAppendStrArrayPtr(m, strings, 2, f); },
         [](XmsgField f, X_INT4 n) {
             return XmsgFieldUpdateStrArrayPtr(f, n < 0 ? nullptr : strings, n);
         }},
        {"Utf8ArrayPtr", X_MSG_FT_UTF8_ARRAY, 1,
         [](Xmsg m, XmsgField *f) { return XmsgAppendUtf8ArrayPtr(m, strings, 2, f); },
         [](XmsgField f, X_INT4 n) {
             return XmsgFieldUpdateUtf8ArrayPtr(f, n < 0 ? nullptr : strings, n);
         }},
        {"MsgArrayPtr", X_MSG_FT_MSG_ARRAY, 1,
         [](Xmsg m, XmsgField *f) { return XmsgAppendMsgArrayPtr(m, msgs, 1, f); },
         [](XmsgField f, X_INT4 n) {
             return XmsgFieldUpdateMsgArrayPtr(f, n < 0 ? nullptr : msgs, n);
         }},
        {"MsgPtr", X_MSG_FT_MSG, 0,
         [](Xmsg m, XmsgField *f) { return XmsgAppendMsgPtr(m, msgs[0], f); },
         [](XmsgField f, X_INT4 n) { return XmsgFieldUpdateMsgPtr(f, n < 0 ? nullptr : msgs[1]); }},
    };
#undef ARRAY_ROW
}

TEST(MsgFieldUpdate, EveryMember) {
    // Both messages must exist before the first append, as the message rows store their pointers.
    msgs[0] = NewMsg();
    msgs[1] = NewMsg();
    std::vector<UpdateRow> rows = UpdateRows();
    for (size_t r = 0; r < rows.size(); r++) {
        const UpdateRow &row = rows[r];
        SCOPED_TRACE(row.name);
        Holder h;
        XmsgField field = nullptr;
        ASSERT_TRUE(row.append(h.msg, &field));
        ASSERT_EQ(field->type, row.type);
        X_INT4 count = 3;
        ASSERT_TRUE(row.update(field, count));
        // "brand new" is 9 characters and a terminator, so 10. An int2 array of three gives 2 * 3
        // = 6. For arrays of strings or messages the element size is 1, so the size word is the
        // count itself, 3. A single message has size 0.
        X_INT8 expected = row.element < 0 ? 10 : row.element * (row.element == 0 ? 0 : count);
        EXPECT_EQ(field->size, static_cast<X_UINT4>(expected));
        EXPECT_NE(field->flags & X_MSG_FIELD_BY_REF, 0);
        // A copy of the whole descriptor after the good update. The three refused calls below must
        // leave every byte of it alone.
        XmsgFieldRec before = *field;
        // NULL data, a NULL handle.
        EXPECT_FALSE(row.update(field, -1));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
        EXPECT_FALSE(row.update(nullptr, 1));
        EXPECT_EQ(XutErrNumGet(), X_ERR_NULL_POINTER);
        // Another member's type.
        const UpdateRow &other = rows[(r + 1) % rows.size()];
        // The following row, wrapping round at the end of the table, has a different type code.
        // Real8Array and TimestampArray share an element type, so the refusal must rest on the
        // code and not on the size.
        EXPECT_FALSE(other.update(field, 1));
        EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
        EXPECT_EQ(std::memcmp(&before, field, sizeof before), 0);
    }
    // Destroyed after the loop, when each Holder, and with it every message that refers to these
    // two by pointer, is gone.
    XmsgDestroy(msgs[0]);
    XmsgDestroy(msgs[1]);
}

TEST(MsgFieldUpdate, CountsAndFieldsNotHeldByReference) {
    Holder h;
    X_INT4 values[3] = {1, 2, 3};
    XmsgField field = nullptr;
    ASSERT_TRUE(XmsgAppendInt4ArrayPtr(h.msg, values, 1, &field));
    EXPECT_FALSE(XmsgFieldUpdateInt4ArrayPtr(field, values, -1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_SMALL);
    // INT_MAX / 2 is a valid count, but at 4 bytes an element it makes 4294967292 bytes, more than
    // a signed 32-bit size can hold.
    EXPECT_FALSE(XmsgFieldUpdateInt4ArrayPtr(field, values, INT_MAX / 2));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_TOO_LARGE);
    EXPECT_FALSE(XmsgFieldUpdateGuidArrayPtr(nullptr, nullptr, 0));
    // Still the one element from the append, so the refused counts did not reach the size word.
    EXPECT_EQ(field->size, 4u);
    ASSERT_TRUE(XmsgFieldUpdateInt4ArrayPtr(field, values + 1, 2));
    EXPECT_EQ(field->size, 8u);
    EXPECT_EQ(field->u.fragmented_value, static_cast<X_PTR>(values + 1));
    // A copied array, then an int2 array held by reference.
    ASSERT_TRUE(XmsgAppendInt4Array(h.msg, values, 3));
    XmsgField copied = plex::test::FieldAt(h.msg, 1);
    XmsgFieldRec before = *copied;
    // The type matches here, so what is refused is the missing by-reference flag: the message
    // holds this array itself, and it must not be re-pointed at the caller's memory.
    EXPECT_FALSE(XmsgFieldUpdateInt4ArrayPtr(copied, values, 1));
    EXPECT_EQ(XutErrNumGet(), X_ERR_VALUE_INVALID);
    EXPECT_EQ(std::memcmp(&before, copied, sizeof before), 0);
    X_INT2 shorts[2] = {1, 2};
    ASSERT_TRUE(XmsgAppendInt2ArrayPtr(h.msg, shorts, 2, &field));
    // This field is held by reference, which leaves its type as the only reason to refuse. An int2
    // field taking int4 data would be read with the wrong element size.
    EXPECT_FALSE(XmsgFieldUpdateInt4ArrayPtr(field, values, 3));
    EXPECT_EQ(XutErrNumGet(), X_ERR_TYPE_MISMATCH);
}

} // namespace

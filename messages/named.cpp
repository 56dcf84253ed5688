// Named fields: add, get and update by name over the appends and readers, and the other
// calls that address a field by its name.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/delete.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/named.h>
#include <plexcore/msg/names.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>

#include "foundation/core/err.h"
#include "messages/field.h"
#include "messages/msg.h"

namespace {

using plex::ut::Fail;

// NULL message 3, bad magic 507, NULL name 3; the table is made for the calls that use it.
bool Common(Xmsg msg, const char *name) {
    // The message is tested before the name, so a bad message is reported ahead of a null name.
    if (!plex::msg::Valid(msg))
        return false;
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Because the table is made here, even a lookup such as XmsgExistsNamed can fail for want of
    // memory on a message that has no names yet.
    return plex::msg::NamesEnsure(msg);
}

// Binds the name to the field just appended; when memory is refused the field goes again.
X_BOOL BindLast(Xmsg msg, const char *name) {
    // The append put the new field last, so with three fields now in the message the name is bound
    // to index 2.
    if (plex::msg::NamesBind(msg, name, msg->num_fields - 1))
        return TRUE;
    // Keeps the error set by NamesBind as the one the caller reads, whatever the cut below does to
    // the error state.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // Takes the count back to what it was before the append, so no unnamed field is left behind.
    XmsgSetNumFields(msg, msg->num_fields - 1);
    XutErrNumRestore(state);
    return FALSE;
}

// The append comes in as a callable, so the field types share one order: check the message and
// name, refuse a name in use, append, bind. The duplicate test has to be made here, because
// NamesBind compares the name only with the one already at the same index.
template <typename Append> X_BOOL Add(Xmsg msg, const char *name, Append append) {
    if (!Common(msg, name))
        return FALSE;
    if (plex::msg::NamesIndexOf(msg, name) >= 0)
        return Fail(X_ERR_ALREADY_EXISTS);
    // Nothing is bound yet, so a refused append needs no undoing and its own error stands.
    if (!append())
        return FALSE;
    return BindLast(msg, name);
}

// Makes the named field current: 8 for an unknown name, 7 for an index out of range.
bool Position(Xmsg msg, const char *name) {
    if (!Common(msg, name))
        return false;
    // A miss is -1, so index 0 is a good answer and only a negative one means an unknown name.
    X_INT4 index = plex::msg::NamesIndexOf(msg, name);
    if (index < 0)
        return Fail(X_ERR_NOT_FOUND);
    // This moves the message's current position, and the earlier one is not put back afterwards,
    // so a caller that mixes named and sequential reads must save it.
    return XmsgSetCurrent(msg, index);
}

// Moves to the named field and lets the sequential reader do the rest, so type checks and
// conversions are the reader's. The read does not run when the positioning fails.
template <typename Read> X_BOOL Get(Xmsg msg, const char *name, Read read) {
    return Position(msg, name) && read();
}

// Every check of the update and of the append it wraps comes before the delete, so a
// refused update leaves the message as it was.
template <typename Check, typename Append>
X_BOOL Update(Xmsg msg, const char *name, X_INT4 code, bool value_given, X_INT4 count, Check check,
              Append append) {
    if (!plex::msg::Writable(msg) || !plex::msg::Ready(msg))
        return FALSE;
    // By-value forms pass true for value_given, having no null to test; the pointer and array
    // forms pass the result of their own null test.
    if (name == nullptr || !value_given)
        return Fail(X_ERR_NULL_POINTER);
    // A count of 0 passes. Forms without a count pass 0, so this test matters only to arrays and
    // binary data.
    if (count < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    if (!plex::msg::NamesEnsure(msg))
        return FALSE;
    X_INT4 index = plex::msg::NamesIndexOf(msg, name);
    // NamesBind does not compare an index with the number of fields, so the upper bound is tested
    // here before FieldAt uses it.
    if (index < 0 || index >= msg->num_fields)
        return Fail(X_ERR_NOT_FOUND);
    // An update replaces a value but not its type: XmsgUpdateNamedInt8 on a field held as
    // X_MSG_FT_INT4 fails here and the old field stays.
    if (plex::msg::FieldAt(msg, index)->type != code)
        return Fail(X_ERR_TYPE_MISMATCH);
    // Runs after the null and count tests, so a check that walks an array gets one that is not
    // null and a count of 0 or more. It is the last step before the message changes.
    if (!check())
        return FALSE;
    // The new value is appended, not written in place, so the field moves to the end: in a message
    // of three fields, updating the one at index 0 leaves it at index 2. Field indices held from
    // before the update must be looked up again.
    if (!XmsgDeleteNamedField(msg, name) || !append())
        return FALSE;
    return BindLast(msg, name);
}

// Used for by-value types, where Update has nothing about the value itself to test before the
// delete.
bool NoCheck() {
    return true;
}

// One null element refuses the whole update while the old field is still there. A count of 0
// passes, as the loop does not run.
bool TextsGiven(X_CONST_STR const *array, X_INT4 count) {
    for (X_INT4 i = 0; i < count; i++)
        if (array[i] == nullptr)
            return Fail(X_ERR_NULL_POINTER);
    return true;
}

} // namespace

// A value passed by value.
#define X_NAMED_VALUE(Suffix, Code, In, Out)                                                       \
    X_BOOL XmsgAddNamed##Suffix(Xmsg msg, X_CONST_STR name, In value) {                            \
        return Add(msg, name, [&] { return XmsgAppend##Suffix(msg, value); });                     \
    }                                                                                              \
    X_BOOL XmsgGetNamed##Suffix(Xmsg msg, X_CONST_STR name, Out *value) {                          \
        return Get(msg, name, [&] { return XmsgNext##Suffix(msg, value); });                       \
    }                                                                                              \
    X_BOOL XmsgUpdateNamed##Suffix(Xmsg msg, X_CONST_STR name, In value) {                         \
        return Update(msg, name, Code, true, 0, NoCheck,                                           \
                      [&] { return XmsgAppend##Suffix(msg, value); });                             \
    }

// A value passed by pointer (text, nested message, XML value), with its own check.
#define X_NAMED_POINTER(Suffix, Code, In, Out, CheckExpr)                                          \
    X_BOOL XmsgAddNamed##Suffix(Xmsg msg, X_CONST_STR name, In value) {                            \
        return Add(msg, name, [&] { return XmsgAppend##Suffix(msg, value); });                     \
    }                                                                                              \
    X_BOOL XmsgGetNamed##Suffix(Xmsg msg, X_CONST_STR name, Out *value) {                          \
        return Get(msg, name, [&] { return XmsgNext##Suffix(msg, value); });                       \
    }                                                                                              \
    X_BOOL XmsgUpdateNamed##Suffix(Xmsg msg, X_CONST_STR name, In value) {                         \
        return Update(                                                                             \
            msg, name, Code, value != nullptr, 0, [&] { return CheckExpr; },                       \
            [&] { return XmsgAppend##Suffix(msg, value); });                                       \
    }

// An array and its count (binary data and its size alike), with a check of its elements.
#define X_NAMED_ARRAY(Suffix, Code, In, Out, CheckExpr)                                            \
    X_BOOL XmsgAddNamed##Suffix(Xmsg msg, X_CONST_STR name, In array, X_INT4 count) {              \
        return Add(msg, name, [&] { return XmsgAppend##Suffix(msg, array, count); });              \
    }                                                                                              \
    X_BOOL XmsgGetNamed##Suffix(Xmsg msg, X_CONST_STR name, Out *array, X_INT4 *count) {           \
        return Get(msg, name, [&] { return XmsgNext##Suffix(msg, array, count); });                \
    }                                                                                              \
    X_BOOL XmsgUpdateNamed##Suffix(Xmsg msg, X_CONST_STR name, In array, X_INT4 count) {           \
        return Update(                                                                             \
            msg, name, Code, array != nullptr, count, [&] { return CheckExpr; },                   \
            [&] { return XmsgAppend##Suffix(msg, array, count); });                                \
    }

// By reference: the caller's data, with the field's handle handed back.
#define X_NAMED_REF(Suffix, Code, In, CheckExpr)                                                   \
    X_BOOL XmsgAddNamed##Suffix(Xmsg msg, X_CONST_STR name, In value, XmsgField *field) {          \
        return Add(msg, name, [&] { return XmsgAppend##Suffix(msg, value, field); });              \
    }                                                                                              \
    X_BOOL XmsgUpdateNamed##Suffix(Xmsg msg, X_CONST_STR name, In value, XmsgField *field) {       \
        return Update(                                                                             \
            msg, name, Code, value != nullptr, 0, [&] { return CheckExpr; },                       \
            [&] { return XmsgAppend##Suffix(msg, value, field); });                                \
    }
// As X_NAMED_REF, with a count. Neither makes a getter: the by-reference forms use the same type
// codes as the copying ones, so BinaryPtr fields are read with XmsgGetNamedBinary, and the type
// test in Update lets either form replace the other.
#define X_NAMED_REF_ARRAY(Suffix, Code, In, CheckExpr)                                             \
    X_BOOL XmsgAddNamed##Suffix(Xmsg msg, X_CONST_STR name, In array, X_INT4 count,                \
                                XmsgField *field) {                                                \
        return Add(msg, name, [&] { return XmsgAppend##Suffix(msg, array, count, field); });       \
    }                                                                                              \
    X_BOOL XmsgUpdateNamed##Suffix(Xmsg msg, X_CONST_STR name, In array, X_INT4 count,             \
                                   XmsgField *field) {                                             \
        return Update(                                                                             \
            msg, name, Code, array != nullptr, count, [&] { return CheckExpr; },                   \
            [&] { return XmsgAppend##Suffix(msg, array, count, field); });                         \
    }

// Each use of a macro makes the public calls of one field type. The suffix is pasted into the
// wrapped calls too, so Int4 gives XmsgAddNamedInt4 over XmsgAppendInt4 and XmsgGetNamedInt4 over
// XmsgNextInt4. The code is what Update compares with the stored type, so it must be the one the
// append writes. The In and Out types may differ: Real4 takes an X_REAL8 and reads back an
// X_REAL4.
X_NAMED_VALUE(Char, X_MSG_FT_CHAR, char, char)
X_NAMED_VALUE(Byte, X_MSG_FT_BYTE, X_UCHAR, X_UCHAR)
X_NAMED_VALUE(Int2, X_MSG_FT_INT2, X_INT2, X_INT2)
X_NAMED_VALUE(Int4, X_MSG_FT_INT4, X_INT4, X_INT4)
X_NAMED_VALUE(Int8, X_MSG_FT_INT8, X_INT8, X_INT8)
X_NAMED_VALUE(Real4, X_MSG_FT_REAL4, X_REAL8, X_REAL4)
X_NAMED_VALUE(Real8, X_MSG_FT_REAL8, X_REAL8, X_REAL8)
X_NAMED_VALUE(Real16, X_MSG_FT_REAL16, X_REAL16, X_REAL16)
X_NAMED_VALUE(Guid, X_MSG_FT_GUID, XutGuid, XutGuid)
X_NAMED_VALUE(Bool, X_MSG_FT_BOOLEAN, X_INT4, X_INT4)
X_NAMED_VALUE(Timestamp, X_MSG_FT_TIMESTAMP, X_REAL8, X_REAL8)

X_NAMED_POINTER(Str, X_MSG_FT_STR, X_CONST_STR, X_STR, true)
X_NAMED_POINTER(Utf8, X_MSG_FT_UTF8, X_CONST_STR, X_STR, true)
X_NAMED_POINTER(Msg, X_MSG_FT_MSG, Xmsg, Xmsg, plex::msg::Nestable(msg, value))
X_NAMED_POINTER(Xml, X_MSG_FT_XML, XutXml, XutXml, true)

X_NAMED_ARRAY(Binary, X_MSG_FT_BINARY, const void *, X_PTR, true)
X_NAMED_ARRAY(Int2Array, X_MSG_FT_INT2_ARRAY, const X_INT2 *, X_INT2 *, true)
X_NAMED_ARRAY(Int4Array, X_MSG_FT_INT4_ARRAY, const X_INT4 *, X_INT4 *, true)
X_NAMED_ARRAY(Int8Array, X_MSG_FT_INT8_ARRAY, const X_INT8 *, X_INT8 *, true)
X_NAMED_ARRAY(Real4Array, X_MSG_FT_REAL4_ARRAY, const X_REAL4 *, X_REAL4 *, true)
X_NAMED_ARRAY(Real8Array, X_MSG_FT_REAL8_ARRAY, const X_REAL8 *, X_REAL8 *, true)
X_NAMED_ARRAY(Real16Array, X_MSG_FT_REAL16_ARRAY, const X_REAL16 *, X_REAL16 *, true)
X_NAMED_ARRAY(GuidArray, X_MSG_FT_GUID_ARRAY, const XutGuid *, XutGuid *, true)
X_NAMED_ARRAY(BoolArray, X_MSG_FT_BOOLEAN_ARRAY, const X_INT4 *, X_INT4 *, true)
X_NAMED_ARRAY(TimestampArray, X_MSG_FT_TIMESTAMP_ARRAY, const X_REAL8 *, X_REAL8 *, true)
X_NAMED_ARRAY(StrArray, X_MSG_FT_STR_ARRAY, X_CONST_STR const *, X_STR *, TextsGiven(array, count))
X_NAMED_ARRAY(Utf8Array, X_MSG_FT_UTF8_ARRAY, X_CONST_STR const *, X_STR *,
              TextsGiven(array, count))
X_NAMED_ARRAY(MsgArray, X_MSG_FT_MSG_ARRAY, Xmsg const *, Xmsg *,
              plex::msg::AllNestable(msg, array, count))

X_NAMED_REF(StrPtr, X_MSG_FT_STR, X_STR, true)
X_NAMED_REF(Utf8Ptr, X_MSG_FT_UTF8, X_STR, true)
X_NAMED_REF(MsgPtr, X_MSG_FT_MSG, Xmsg, plex::msg::Nestable(msg, value))
X_NAMED_REF(XmlPtr, X_MSG_FT_XML, XutXml, true)
X_NAMED_REF_ARRAY(BinaryPtr, X_MSG_FT_BINARY, X_PTR, true)
X_NAMED_REF_ARRAY(Int2ArrayPtr, X_MSG_FT_INT2_ARRAY, X_INT2 *, true)
X_NAMED_REF_ARRAY(Int4ArrayPtr, X_MSG_FT_INT4_ARRAY, X_INT4 *, true)
X_NAMED_REF_ARRAY(Int8ArrayPtr, X_MSG_FT_INT8_ARRAY, X_INT8 *, true)
X_NAMED_REF_ARRAY(Real4ArrayPtr, X_MSG_FT_REAL4_ARRAY, X_REAL4 *, true)
X_NAMED_REF_ARRAY(Real8ArrayPtr, X_MSG_FT_REAL8_ARRAY, X_REAL8 *, true)
X_NAMED_REF_ARRAY(Real16ArrayPtr, X_MSG_FT_REAL16_ARRAY, X_REAL16 *, true)
X_NAMED_REF_ARRAY(GuidArrayPtr, X_MSG_FT_GUID_ARRAY, XutGuid *, true)
X_NAMED_REF_ARRAY(BoolArrayPtr, X_MSG_FT_BOOLEAN_ARRAY, X_INT4 *, true)
X_NAMED_REF_ARRAY(TimestampArrayPtr, X_MSG_FT_TIMESTAMP_ARRAY, X_REAL8 *, true)
X_NAMED_REF_ARRAY(StrArrayPtr, X_MSG_FT_STR_ARRAY, X_STR *, true)
X_NAMED_REF_ARRAY(Utf8ArrayPtr, X_MSG_FT_UTF8_ARRAY, X_STR *, true)
X_NAMED_REF_ARRAY(MsgArrayPtr, X_MSG_FT_MSG_ARRAY, Xmsg *,
                  plex::msg::AllNestable(msg, array, count))

X_BOOL XmsgAddNamedUnknown(Xmsg msg, X_CONST_STR name, X_INT4 code) {
    // The code is passed on as given; whether it is acceptable is for XmsgAppendUnknown to decide.
    return Add(msg, name, [&] { return XmsgAppendUnknown(msg, code); });
}

X_BOOL XmsgGetNamedUnknown(Xmsg msg, X_CONST_STR name) {
    // There is no value to hand back, so the return value alone tells whether the named field was
    // read as an unknown one.
    return Get(msg, name, [&] { return XmsgNextUnknown(msg); });
}

X_BOOL XmsgGetTypeNamed(Xmsg msg, X_CONST_STR name, X_INT4 *type) {
    // Positioning on the name first makes the reader report the type of that field rather than of
    // wherever the message stood.
    return Get(msg, name, [&] { return XmsgNextType(msg, type); });
}

X_BOOL XmsgGetNamedFieldKnown(Xmsg msg, X_CONST_STR name, X_INT4 *known) {
    // Tested before anything else, so a null output is reported ahead of a bad message and leaves
    // the current position alone.
    if (known == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return Get(msg, name, [&] { return XmsgGetCurrentFieldKnown(msg, known); });
}

// An unknown name is an answer here, not a failure: it gives TRUE with *exists 0, and FALSE is
// kept for bad arguments or refused memory. Unlike the getters, this does not move the current
// position.
X_BOOL XmsgExistsNamed(Xmsg msg, X_CONST_STR name, X_INT4 *exists) {
    if (!Common(msg, name))
        return FALSE;
    if (exists == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *exists = plex::msg::NamesIndexOf(msg, name) >= 0 ? 1 : 0;
    return TRUE;
}

X_BOOL XmsgGetNameCurrent(Xmsg msg, X_STR *name) {
    // A null message or output is reported here; a message with a bad magic is left to Valid
    // below.
    if (msg == nullptr || name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    X_INT4 index = 0;
    if (!plex::msg::Valid(msg) || !XmsgGetCurrent(msg, &index))
        return FALSE;
    // A current field without a name gives FALSE with not found. On success *name points at the
    // string held by the names table, so the caller must not free it or keep it past a change of
    // that name.
    return XmsgGetNameIndex(msg, index, name);
}

X_BOOL XmsgSetNameCurrent(Xmsg msg, X_CONST_STR name) {
    if (!Common(msg, name))
        return FALSE;
    // The whole message is searched, the current field included, so giving a field the name it
    // already has fails here, although NamesBind would accept it.
    if (plex::msg::NamesIndexOf(msg, name) >= 0)
        return Fail(X_ERR_ALREADY_EXISTS);
    X_INT4 index = 0;
    if (!XmsgGetCurrent(msg, &index))
        return FALSE;
    // When the current field has another name, NamesBind replaces it, so this call renames as well
    // as names.
    return plex::msg::NamesBind(msg, name, index);
}

X_BOOL XmsgDeleteNamedField(Xmsg msg, X_CONST_STR name) {
    if (!plex::msg::Writable(msg))
        return FALSE;
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Works without making a names table: a message that has none gives -1 here and ends as not
    // found.
    X_INT4 index = plex::msg::NamesIndexOf(msg, name);
    if (index < 0)
        return Fail(X_ERR_NOT_FOUND);
    return XmsgDeleteField(msg, index);
}

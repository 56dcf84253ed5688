// The read and write lists: runs of type codes, each with its arguments, that read fields
// and header items through the readers and getters, or write them through the appends and
// setters.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/lists.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>

#include <cstdarg>

#include "messages/msg.h"

namespace {

// Header item codes that codes.h leaves unnamed.
constexpr X_INT4 kLbMode = 32;
constexpr X_INT4 kHeaderStrEncode = 33;
constexpr X_INT4 kLocalDelivery = 34;
constexpr X_INT4 kCompression = 35;

// Callers return this result directly, which ends the walk. It has to end there: for an unknown
// code nothing tells how many arguments follow or of what types, so the list cannot be stepped
// past it to the next code.
X_BOOL Refuse() {
    XutErrNumSet(X_ERR_FIELD_TYPE_INVALID);
    return FALSE;
}

// An array reader over the next two out pointers.
template <typename T>
X_BOOL NextArray(Xmsg msg, va_list &list, X_BOOL (*reader)(Xmsg, T **, X_INT4 *)) {
    // The two pointers are taken in separate statements because C++ leaves the evaluation order of
    // call arguments open. With both va_arg calls inside the reader call, the count pointer could
    // be taken first and the two swapped.
    T **array = va_arg(list, T **);
    X_INT4 *count = va_arg(list, X_INT4 *);
    return reader(msg, array, count);
}

// One code of a read list, its out pointers taken from the list.
X_BOOL ReadOne(Xmsg msg, X_INT4 code, va_list &list) {
    // The list comes in by reference, so each va_arg here moves the position that Run reads the
    // next code from. Every case must take exactly the arguments its code stands for; one too many
    // or too few and Run would read an argument as a code.
    switch (code) {
    case X_MSG_FT_CHAR:
        return XmsgNextChar(msg, va_arg(list, char *));
    case X_MSG_FT_BINARY: {
        X_PTR *data = va_arg(list, X_PTR *);
        X_INT4 *size = va_arg(list, X_INT4 *);
        return XmsgNextBinary(msg, data, size);
    }
    case X_MSG_FT_STR:
        return XmsgNextStr(msg, va_arg(list, X_STR *));
    case X_MSG_FT_STR_ARRAY:
        // T is deduced from the reader's signature, so the element type that va_arg uses cannot
        // drift from the one the reader fills.
        return NextArray(msg, list, XmsgNextStrArray);
    case X_MSG_FT_INT2:
        return XmsgNextInt2(msg, va_arg(list, X_INT2 *));
    case X_MSG_FT_INT2_ARRAY:
        return NextArray(msg, list, XmsgNextInt2Array);
    case X_MSG_FT_INT4:
        return XmsgNextInt4(msg, va_arg(list, X_INT4 *));
    case X_MSG_FT_INT4_ARRAY:
        return NextArray(msg, list, XmsgNextInt4Array);
    case X_MSG_FT_INT8:
        return XmsgNextInt8(msg, va_arg(list, X_INT8 *));
    case X_MSG_FT_INT8_ARRAY:
        return NextArray(msg, list, XmsgNextInt8Array);
    case X_MSG_FT_REAL4:
        return XmsgNextReal4(msg, va_arg(list, X_REAL4 *));
    case X_MSG_FT_REAL4_ARRAY:
        return NextArray(msg, list, XmsgNextReal4Array);
    case X_MSG_FT_REAL8:
        return XmsgNextReal8(msg, va_arg(list, X_REAL8 *));
    case X_MSG_FT_REAL8_ARRAY:
        return NextArray(msg, list, XmsgNextReal8Array);
    case X_MSG_FT_REAL16:
        return XmsgNextReal16(msg, va_arg(list, X_REAL16 *));
    case X_MSG_FT_REAL16_ARRAY:
        return NextArray(msg, list, XmsgNextReal16Array);
    case X_MSG_FT_MSG:
        return XmsgNextMsg(msg, va_arg(list, Xmsg *));
    case X_MSG_FT_MSG_ARRAY:
        return NextArray(msg, list, XmsgNextMsgArray);
    // Header codes may be mixed freely with field codes in one list. They go to the getters, while
    // the field codes go to the XmsgNext readers.
    case X_MSG_FT_DELIVERY_MODE:
        return XmsgGetDeliveryMode(msg, va_arg(list, X_INT4 *));
    case X_MSG_FT_DEST:
        return XmsgGetDest(msg, va_arg(list, X_STR *));
    case X_MSG_FT_PRIORITY:
        return XmsgGetPriority(msg, va_arg(list, X_INT2 *));
    case X_MSG_FT_SENDER:
        return XmsgGetSender(msg, va_arg(list, X_STR *));
    case X_MSG_FT_TYPE:
        return XmsgGetType(msg, va_arg(list, XmsgMt *));
    case X_MSG_FT_USER_PROP:
        return XmsgGetUserProp(msg, va_arg(list, X_INT4 *));
    case X_MSG_FT_DELIVERY_TIMEOUT:
        return XmsgGetDeliveryTimeout(msg, va_arg(list, X_REAL8 *));
    // The four codes defined above share this switch with the named ones, so a value that collided
    // with one of them would be a duplicate case and would not compile.
    case kLbMode:
        return XmsgGetLbMode(msg, va_arg(list, X_INT4 *));
    case kHeaderStrEncode:
        return XmsgGetHeaderStrEncode(msg, va_arg(list, X_INT4 *));
    case kLocalDelivery:
        return XmsgGetLocalDelivery(msg, va_arg(list, X_INT4 *));
    case kCompression:
        return XmsgGetCompression(msg, va_arg(list, X_INT4 *));
    case X_MSG_FT_GUID:
        return XmsgNextGuid(msg, va_arg(list, XutGuid *));
    case X_MSG_FT_GUID_ARRAY:
        return NextArray(msg, list, XmsgNextGuidArray);
    case X_MSG_FT_XML:
        return XmsgNextXml(msg, va_arg(list, XutXml *));
    case X_MSG_FT_TIMESTAMP:
        return XmsgNextTimestamp(msg, va_arg(list, X_REAL8 *));
    case X_MSG_FT_TIMESTAMP_ARRAY:
        return NextArray(msg, list, XmsgNextTimestampArray);
    case X_MSG_FT_UTF8:
        return XmsgNextUtf8(msg, va_arg(list, X_STR *));
    case X_MSG_FT_UTF8_ARRAY:
        return NextArray(msg, list, XmsgNextUtf8Array);
    case X_MSG_FT_BOOLEAN:
        // The out variable must be an X_INT4, not a one-byte bool, since the reader is given a
        // pointer of that width.
        return XmsgNextBool(msg, va_arg(list, X_INT4 *));
    case X_MSG_FT_BOOLEAN_ARRAY:
        return NextArray(msg, list, XmsgNextBoolArray);
    case X_MSG_FT_BYTE:
        return XmsgNextByte(msg, va_arg(list, X_UCHAR *));
    // X_MSG_FT_DEST_ROUTER and X_MSG_FT_SCOPE, which a write list accepts, end up here in a read
    // list.
    default:
        return Refuse();
    }
}

// An array append over the next pointer and count.
template <typename T>
X_BOOL AppendArray(Xmsg msg, va_list &list, X_BOOL (*append)(Xmsg, const T *, X_INT4)) {
    // The pointer is taken before the count, in the order the caller passes them. The count is a
    // value here, where a read list has a pointer to one.
    const T *array = va_arg(list, const T *);
    X_INT4 count = va_arg(list, X_INT4);
    return append(msg, array, count);
}

// One code of a write list, its arguments taken from the list as C promotes them.
X_BOOL WriteOne(Xmsg msg, X_INT4 code, va_list &list) {
    switch (code) {
    case X_MSG_FT_CHAR:
        // A char passed through an ellipsis arrives as an int, and va_arg with the narrower type
        // would be undefined, so it is read as int and then narrowed.
        return XmsgAppendChar(msg, static_cast<char>(va_arg(list, int)));
    case X_MSG_FT_BINARY: {
        const void *data = va_arg(list, const void *);
        X_INT4 size = va_arg(list, X_INT4);
        return XmsgAppendBinary(msg, data, size);
    }
    case X_MSG_FT_STR:
        return XmsgAppendStr(msg, va_arg(list, X_CONST_STR));
    case X_MSG_FT_STR_ARRAY: {
        auto array = va_arg(list, X_CONST_STR const *);
        X_INT4 count = va_arg(list, X_INT4);
        return XmsgAppendStrArray(msg, array, count);
    }
    case X_MSG_FT_INT2:
        // The cast drops high bits without an error: 70000 in the list is appended as 4464.
        return XmsgAppendInt2(msg, static_cast<X_INT2>(va_arg(list, int)));
    case X_MSG_FT_INT2_ARRAY:
        return AppendArray(msg, list, XmsgAppendInt2Array);
    case X_MSG_FT_INT4:
        return XmsgAppendInt4(msg, va_arg(list, X_INT4));
    case X_MSG_FT_INT4_ARRAY:
        return AppendArray(msg, list, XmsgAppendInt4Array);
    case X_MSG_FT_INT8:
        return XmsgAppendInt8(msg, va_arg(list, X_INT8));
    case X_MSG_FT_INT8_ARRAY:
        return AppendArray(msg, list, XmsgAppendInt8Array);
    case X_MSG_FT_REAL4:
        // A float passed through an ellipsis arrives as a double, so this takes the same argument
        // type as X_MSG_FT_REAL8.
        return XmsgAppendReal4(msg, va_arg(list, double));
    case X_MSG_FT_REAL4_ARRAY:
        return AppendArray(msg, list, XmsgAppendReal4Array);
    case X_MSG_FT_REAL8:
        return XmsgAppendReal8(msg, va_arg(list, double));
    case X_MSG_FT_REAL8_ARRAY:
        return AppendArray(msg, list, XmsgAppendReal8Array);
    case X_MSG_FT_REAL16:
        return XmsgAppendReal16(msg, va_arg(list, X_REAL16));
    case X_MSG_FT_REAL16_ARRAY:
        return AppendArray(msg, list, XmsgAppendReal16Array);
    case X_MSG_FT_MSG:
        return XmsgAppendMsg(msg, va_arg(list, Xmsg));
    case X_MSG_FT_MSG_ARRAY: {
        auto array = va_arg(list, Xmsg const *);
        X_INT4 count = va_arg(list, X_INT4);
        return XmsgAppendMsgArray(msg, array, count);
    }
    case X_MSG_FT_DELIVERY_MODE:
        return XmsgSetDeliveryMode(msg, va_arg(list, int));
    case X_MSG_FT_DEST:
        return XmsgSetDest(msg, va_arg(list, X_CONST_STR));
    case X_MSG_FT_PRIORITY:
        return XmsgSetPriority(msg, static_cast<X_INT2>(va_arg(list, int)));
    case X_MSG_FT_SENDER:
        return XmsgSetSender(msg, va_arg(list, X_CONST_STR));
    case X_MSG_FT_TYPE:
        return XmsgSetType(msg, va_arg(list, XmsgMt));
    case X_MSG_FT_USER_PROP:
        return XmsgSetUserProp(msg, va_arg(list, X_INT4));
    case X_MSG_FT_DEST_ROUTER:
        // The list supplies only the string; the last argument is fixed at 1. A caller that needs
        // another value there has to call XmsgSetDestServer itself.
        return XmsgSetDestServer(msg, va_arg(list, X_STR), 1);
    case X_MSG_FT_SCOPE:
        return XmsgSetScope(msg, va_arg(list, X_CONST_STR));
    case kLbMode:
        return XmsgSetLbMode(msg, va_arg(list, int));
    case kHeaderStrEncode:
        return XmsgSetHeaderStrEncode(msg, va_arg(list, int));
    case kLocalDelivery:
        return XmsgSetLocalDelivery(msg, va_arg(list, int));
    case kCompression:
        return XmsgSetCompression(msg, va_arg(list, int));
    case X_MSG_FT_GUID:
        // The XutGuid itself is expected in the list, not a pointer to it as in a read list.
        return XmsgAppendGuid(msg, va_arg(list, XutGuid));
    case X_MSG_FT_GUID_ARRAY:
        return AppendArray(msg, list, XmsgAppendGuidArray);
    case X_MSG_FT_XML:
        return XmsgAppendXml(msg, va_arg(list, XutXml));
    case X_MSG_FT_TIMESTAMP:
        return XmsgAppendTimestamp(msg, va_arg(list, double));
    case X_MSG_FT_TIMESTAMP_ARRAY:
        return AppendArray(msg, list, XmsgAppendTimestampArray);
    case X_MSG_FT_UTF8:
        return XmsgAppendUtf8(msg, va_arg(list, X_CONST_STR));
    case X_MSG_FT_UTF8_ARRAY: {
        auto array = va_arg(list, X_CONST_STR const *);
        X_INT4 count = va_arg(list, X_INT4);
        return XmsgAppendUtf8Array(msg, array, count);
    }
    case X_MSG_FT_BOOLEAN:
        return XmsgAppendBool(msg, va_arg(list, X_INT4));
    case X_MSG_FT_BOOLEAN_ARRAY:
        return AppendArray(msg, list, XmsgAppendBoolArray);
    case X_MSG_FT_BYTE:
        return XmsgAppendByte(msg, static_cast<X_UCHAR>(va_arg(list, int)));
    default:
        return Refuse();
    }
}

// The walk runs on a copy for two reasons. Where va_list is an array type, the parameter has
// decayed to a pointer and could not bind to the va_list reference that ReadOne and WriteOne take.
// The copy also leaves the caller's list at its starting position.
template <typename One> X_BOOL Run(Xmsg msg, va_list list, One one) {
    va_list walk;
    va_copy(walk, list);
    X_BOOL result = TRUE;
    // A zero code ends the list, so a list of just 0 succeeds without doing anything. For
    // X_MSG_FT_INT4, 7, X_MSG_FT_CHAR, 'a', 0 the loop takes the first code, WriteOne takes 7, the
    // loop takes the second code, WriteOne takes 'a', and the 0 stops it.
    for (X_INT4 code = va_arg(walk, X_INT4); code != 0; code = va_arg(walk, X_INT4))
        if (!one(msg, code, walk)) {
            // Nothing is rolled back. If the second of three codes fails, the first has already
            // taken effect and the third is not tried.
            result = FALSE;
            break;
        }
    // The loop breaks instead of returning so that the copy is ended on the failure path too.
    va_end(walk);
    return result;
}

} // namespace

X_BOOL XmsgReadVa(Xmsg msg, va_list list) {
    // Tested once, before any argument is taken, so a refused message leaves the out variables
    // untouched.
    if (!plex::msg::Valid(msg))
        return FALSE;
    return Run(msg, list, ReadOne);
}

// The compiler checks none of the arguments after msg. Each code must be followed by pointers of
// exactly the types ReadOne takes for it, and the list must end with 0, or the walk runs past the
// arguments.
X_BOOL XmsgRead(Xmsg msg, ...) {
    va_list list;
    va_start(list, msg);
    X_BOOL result = XmsgReadVa(msg, list);
    // Run ended only its own copy; the list started here still needs its own va_end.
    va_end(list);
    return result;
}

X_BOOL XmsgWriteVa(Xmsg msg, va_list list) {
    // A write needs the Writable test where a read needs only Valid, because the appends and
    // setters change the message.
    if (!plex::msg::Writable(msg))
        return FALSE;
    return Run(msg, list, WriteOne);
}

// Values are not converted to the type a code expects: after X_MSG_FT_REAL8 a plain 7 is an int
// where WriteOne takes a double, so it must be written 7.0. X_INT8 values likewise need a cast
// when the literal is an int.
X_BOOL XmsgWrite(Xmsg msg, ...) {
    va_list list;
    va_start(list, msg);
    X_BOOL result = XmsgWriteVa(msg, list);
    va_end(list);
    return result;
}

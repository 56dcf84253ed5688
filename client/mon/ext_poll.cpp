// The monitored side's answer to an extension poll: every extension field of the
// connection's monitor record, copied into the reply under its name.
#include <plexcore/conn/conncb.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/lists.h>
#include <plexcore/msg/named.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/rwmutex.h>

#include "client/mon/core.h"
#include "client/mon/reply.h"

namespace {

// Type number handed to MonReply for the answer; the poll itself goes out from poll.cpp as -489.
constexpr X_INT4 kExtensionPollResult = -488;

// Copies one field of the nineteen extension types; any other is skipped.
X_INT4 CopyField(Xmsg /*source*/, XmsgTraverseRec *rec, X_PTR arg) {
    // The reply arrives as the last argument of XmsgTraverse, while the source message is not
    // needed because rec already describes the field.
    auto reply = static_cast<Xmsg>(arg);
    // A field without a name cannot be added under one, and a null value must not reach the
    // dereferences below.
    if (rec->unknown || rec->name == nullptr || rec->value == nullptr)
        return 0;
    X_CONST_STR name = rec->name;
    X_PTR v = rec->value;
    // Only the array and binary cases use n; the scalar and string cases ignore it. For binary it
    // counts bytes, for arrays elements.
    X_INT4 n = rec->count != nullptr ? *rec->count : 0;
    switch (*rec->type) {
    case X_MSG_FT_BINARY:
        XmsgAddNamedBinary(reply, name, v, n);
        break;
    case X_MSG_FT_STR:
        XmsgAddNamedStr(reply, name, static_cast<X_CONST_STR>(v));
        break;
    case X_MSG_FT_STR_ARRAY:
        XmsgAddNamedStrArray(reply, name, static_cast<X_CONST_STR const *>(v), n);
        break;
    case X_MSG_FT_INT2:
        XmsgAddNamedInt2(reply, name, *static_cast<X_INT2 *>(v));
        break;
    case X_MSG_FT_INT2_ARRAY:
        XmsgAddNamedInt2Array(reply, name, static_cast<X_INT2 *>(v), n);
        break;
    case X_MSG_FT_INT4:
        XmsgAddNamedInt4(reply, name, *static_cast<X_INT4 *>(v));
        break;
    case X_MSG_FT_INT4_ARRAY:
        XmsgAddNamedInt4Array(reply, name, static_cast<X_INT4 *>(v), n);
        break;
    case X_MSG_FT_INT8:
        XmsgAddNamedInt8(reply, name, *static_cast<X_INT8 *>(v));
        break;
    case X_MSG_FT_INT8_ARRAY:
        XmsgAddNamedInt8Array(reply, name, static_cast<X_INT8 *>(v), n);
        break;
    case X_MSG_FT_REAL4:
        XmsgAddNamedReal4(reply, name, *static_cast<X_REAL4 *>(v));
        break;
    case X_MSG_FT_REAL4_ARRAY:
        XmsgAddNamedReal4Array(reply, name, static_cast<X_REAL4 *>(v), n);
        break;
    case X_MSG_FT_REAL8:
        XmsgAddNamedReal8(reply, name, *static_cast<X_REAL8 *>(v));
        break;
    case X_MSG_FT_REAL8_ARRAY:
        XmsgAddNamedReal8Array(reply, name, static_cast<X_REAL8 *>(v), n);
        break;
    case X_MSG_FT_REAL16:
        XmsgAddNamedReal16(reply, name, *static_cast<X_REAL16 *>(v));
        break;
    case X_MSG_FT_REAL16_ARRAY:
        XmsgAddNamedReal16Array(reply, name, static_cast<X_REAL16 *>(v), n);
        break;
    case X_MSG_FT_UTF8:
        XmsgAddNamedUtf8(reply, name, static_cast<X_CONST_STR>(v));
        break;
    case X_MSG_FT_UTF8_ARRAY:
        XmsgAddNamedUtf8Array(reply, name, static_cast<X_CONST_STR const *>(v), n);
        break;
    case X_MSG_FT_BOOLEAN:
        // Booleans are read as X_INT4, the same width as the pointer cast in the array case.
        XmsgAddNamedBool(reply, name, *static_cast<X_INT4 *>(v));
        break;
    case X_MSG_FT_BOOLEAN_ARRAY:
        XmsgAddNamedBoolArray(reply, name, static_cast<X_INT4 *>(v), n);
        break;
    default:
        break;
    }
    // Copied and skipped fields return the same 0, so a skipped one does not cut the traversal
    // short.
    return 0;
}

} // namespace

void ipcSrvMonExtPollCb(X_PTR /*conn*/, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    auto srv = static_cast<XipcSrvConn>(arg);
    if (data == nullptr || data->msg == nullptr || srv == nullptr)
        return;
    // The call's fields are not looked at.
    XmsgSetCurrent(data->msg, 0);
    // Kept so that message-layer errors raised while the reply is built do not show up in the
    // application's error number.
    X_INT4 saved = XutErrNumGet();
    // Declared outside the block so that it outlives the table lock, which is held only while the
    // reply is built.
    Xmsg reply = nullptr;
    {
        plex::ipc::MonTableHold hold;
        XipcSrvMon mon = ipcSrvMonGet(srv);
        if (mon == nullptr)
            return;
        // Made before the extension lock is taken, so this early return has only the table lock to
        // give back, which hold does.
        reply = plex::ipc::MonReply(data->msg, kExtensionPollResult, srv);
        if (reply == nullptr) {
            XutErrNumSet(saved);
            return;
        }
        // Read side of the lock that the setters take for writing. The order is table lock first,
        // then this one, as in the setters; reversing it in one place could deadlock. It is null
        // outside thread mode.
        if (mon->ext_lock != nullptr)
            XutRwMutexReadLock(mon->ext_lock);
        X_INT4 count = 0;
        XmsgGetNumNamedFields(mon->ext_result, &count);
        // The count precedes the named fields: for a record holding "a" and "b" the reply carries
        // 2, then a, then b.
        XmsgAppendInt4(reply, count);
        XmsgTraverse(mon->ext_result, CopyField, reply);
        if (mon->ext_lock != nullptr)
            XutRwMutexUnlock(mon->ext_lock);
    }
    XutErrNumSet(saved);
    // Sent after the block has released the table lock, so other threads can use the table during
    // the send.
    plex::ipc::MonSendReply(srv, reply);
}

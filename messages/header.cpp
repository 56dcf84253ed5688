// Header items of a message: the setters and getters, the list items and truncation.
#include <plexcore/msg/header.h>
#include <plexcore/msg/names.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ptrary.h>

#include <cstring>

#include <plexcore/msg/subject.h>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "messages/field.h"
#include "messages/msg.h"

namespace {

using plex::msg::Valid;
using plex::msg::Writable;

using plex::ut::Fail;

// A NULL subject is reported as an invalid value, not as a null pointer, so callers need no NULL
// check of their own.
bool SubjectOk(const char *subject) {
    if (subject == nullptr || !XsubjectValid(subject))
        return Fail(X_ERR_VALUE_INVALID);
    return true;
}

// Replaces a string item by a copy of text; NULL or an empty text clears it.
X_BOOL SetStrItem(char **slot, const char *text) {
    // The copy is made before the old text is freed, so the item's own text may be passed back in,
    // and a refused allocation leaves the item as it was.
    char *copy = nullptr;
    if (text != nullptr && *text != '\0') {
        copy = plex::msg::CopyStr(text);
        if (copy == nullptr)
            return Fail(X_ERR_NO_MEMORY);
    }
    if (*slot != nullptr)
        X_FREE(*slot);
    *slot = copy;
    return TRUE;
}

// Fail records the error and gives false, so the last operand is reached only for a bad value and
// becomes the result.
bool ZeroOrOne(X_INT4 value) {
    return value == 0 || value == 1 || Fail(X_ERR_VALUE_INVALID);
}

// A time that is not >= 0.0 (NaN included) is refused with 4.
bool TimeOk(X_REAL8 value) {
    // The test is written as >= because a comparison with NaN is false; asking for value < 0.0
    // instead would let NaN through.
    return value >= 0.0 || Fail(X_ERR_VALUE_TOO_SMALL);
}

// Reads one item of a valid message through out; the item is read only after the checks.
#define X_GET_ITEM(msg, out, expr)                                                                 \
    do {                                                                                           \
        if (!Valid(msg))                                                                           \
            return FALSE;                                                                          \
        if ((out) == nullptr)                                                                      \
            return Fail(X_ERR_NULL_POINTER);                                                       \
        *(out) = (expr);                                                                           \
        return TRUE;                                                                               \
    } while (0)

// The checks every list setter makes before it touches the old list.
bool ListChecks(Xmsg msg, X_INT4 count, X_INT4 copy) {
    // A read-only message is reported before a bad count or copy flag, and nothing has been
    // changed when one of these checks fails.
    if (!Writable(msg))
        return false;
    if (count < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    return ZeroOrOne(copy);
}

// A new array of count copies of list's strings (a NULL entry stays NULL); NULL when
// memory is refused.
char **CopyStrList(X_PTR const *list, X_INT4 count) {
    // The zeroed array already holds NULL in each slot, so NULL entries can simply be skipped.
    // Callers come here only with a positive count.
    auto **fresh = static_cast<char **>(X_CALLOC(sizeof(char *) * static_cast<size_t>(count)));
    if (fresh == nullptr)
        return nullptr;
    for (X_INT4 i = 0; i < count; i++) {
        if (list[i] == nullptr)
            continue;
        fresh[i] = plex::msg::CopyStr(static_cast<const char *>(list[i]));
        if (fresh[i] == nullptr) {
            // Only the first i slots have been filled, so only those are handed over for freeing;
            // the message's old list has not been touched yet.
            plex::msg::FreeStrList(fresh, i);
            return nullptr;
        }
    }
    return fresh;
}

// Replaces a list of strings. The new list is copied before the old one is freed, so a
// caller may pass back the message's own list.
X_BOOL SetStrList(Xmsg msg, char **XmsgStruct::*list_item, X_INT4 XmsgStruct::*count_item,
                  X_STR *list, X_INT4 count, X_INT4 copy, bool null_is_empty) {
    // With copy 1 the strings are duplicated and the caller keeps its own. With copy 0 the message
    // takes over both the array and its strings and frees them later, so they must come from the
    // matching allocator. If a check or an allocation fails, the old list stays and nothing is
    // taken over.
    if (!ListChecks(msg, count, copy))
        return FALSE;
    char ***slot = &(msg->*list_item);
    X_INT4 *slot_count = &(msg->*count_item);
    // Without this test the old array would be freed below and then stored again as the new one.
    // The count passed in is ignored in this case.
    if (copy == 0 && list != nullptr && list == *slot)
        return TRUE; // the message's own array: nothing changes hands
    char **fresh = nullptr;
    // A count of 0 leaves fresh NULL, which clears the item; an array passed with it is not taken
    // over, even with copy 0.
    if (count > 0 && list != nullptr) {
        if (copy == 1) {
            fresh = CopyStrList(reinterpret_cast<X_PTR const *>(list), count);
            if (fresh == nullptr)
                return Fail(X_ERR_NO_MEMORY);
        } else {
            fresh = list;
        }
    }
    // From here on nothing can be refused, so the old list is given up only when its replacement
    // is ready.
    plex::msg::FreeStrList(*slot, *slot_count);
    *slot = fresh;
    *slot_count = fresh != nullptr ? count : 0;
    // A NULL list with a positive count has already cleared the item at this point; the flag only
    // decides whether the call also reports an error.
    if (count > 0 && list == nullptr && !null_is_empty)
        return Fail(X_ERR_NULL_POINTER);
    return TRUE;
}

// Where the variable data may be cut once the fields from n on are gone: where the first
// removed value in it began, but never before the end of a kept value, whatever the order
// of the offsets (a packet from another writer need not keep them rising).
X_INT4 TruncatedVariableLength(Xmsg msg, X_INT4 n) {
    // The sums are kept in 64 bits so that an offset plus a size cannot overflow before it is
    // compared with the buffer's size.
    X_INT8 cut = -1;
    for (X_INT4 i = n; i < msg->num_fields; i++) {
        XmsgField field = plex::msg::FieldAt(msg, i);
        // Only fields with this flag have their value in the variable data. The search stops at
        // the first removed one, which gives the starting point for the cut.
        if ((field->flags & X_MSG_FIELD_OFFSET) != 0) {
            cut = field->u.offset;
            break;
        }
    }
    // No removed field has a value there, so there is nothing to cut.
    if (cut < 0)
        return msg->variable_data_buf.size;
    // Kept values push the cut back. If the first removed value begins at 40, but a kept one
    // begins at 60 with size 20, the cut moves from 40 to 80 and the kept value survives.
    for (X_INT4 i = 0; i < n; i++) {
        XmsgField field = plex::msg::FieldAt(msg, i);
        if ((field->flags & X_MSG_FIELD_OFFSET) == 0)
            continue;
        X_INT8 end = static_cast<X_INT8>(field->u.offset) + field->size;
        if (end > cut)
            cut = end;
    }
    // Offsets and sizes come from the fields, so the result is capped: this function may shorten
    // the buffer but never lengthen it.
    if (cut > msg->variable_data_buf.size)
        cut = msg->variable_data_buf.size;
    return static_cast<X_INT4>(cut);
}

} // namespace

// For scopes, a NULL list with a positive count clears the list and then fails with the
// null-pointer error.
X_BOOL XmsgSetScopeList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy) {
    return SetStrList(msg, &XmsgStruct::scope_list, &XmsgStruct::num_scopes, list, count, copy,
                      false);
}

// Unlike for scopes, a NULL list with a positive count is accepted here as a way to clear the
// list.
X_BOOL XmsgSetDestClientList(Xmsg msg, X_STR *list, X_INT4 count, X_INT4 copy) {
    return SetStrList(msg, &XmsgStruct::dest_client_list, &XmsgStruct::num_dest_clients, list,
                      count, copy, true);
}

X_BOOL XmsgSetScope(Xmsg msg, X_CONST_STR scope) {
    if (!Writable(msg))
        return FALSE;
    if (scope == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // The one-element array lives on the stack, so the list has to be copied. The cast only fits
    // the parameter type; the text is read, not changed.
    X_STR one = const_cast<X_STR>(scope);
    return XmsgSetScopeList(msg, &one, 1, 1);
}

// Replaces the whole list of destination servers by this single name. With copy 0 the message
// takes over the string, but the array around it is always allocated here.
X_BOOL XmsgSetDestServer(Xmsg msg, X_STR name, X_INT4 copy) {
    if (!Writable(msg))
        return FALSE;
    if (name == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!ZeroOrOne(copy))
        return FALSE;
    auto **fresh = static_cast<char **>(X_CALLOC(sizeof(char *)));
    if (fresh == nullptr)
        return Fail(X_ERR_NO_MEMORY);
    fresh[0] = copy == 1 ? plex::msg::CopyStr(name) : name;
    // name was checked above, so a NULL here can only mean that the copy was refused. The new
    // array is dropped and the old list stays.
    if (fresh[0] == nullptr) {
        X_FREE(fresh);
        return Fail(X_ERR_NO_MEMORY);
    }
    // This comes after the copy, so with copy 1 the name may be one the message already holds.
    plex::msg::FreeStrList(msg->dest_server_list, msg->num_dest_servers);
    msg->dest_server_list = fresh;
    msg->num_dest_servers = 1;
    return TRUE;
}

// Sets the list from a pointer array, whose entries must be strings. An empty array clears the
// list.
X_BOOL XmsgSetDestServerList(Xmsg msg, XutPtrAry names, X_INT4 copy) {
    if (!Writable(msg))
        return FALSE;
    if (names == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!ZeroOrOne(copy))
        return FALSE;
    X_INT4 count = 0;
    XutPtrAryGetItemCount(names, &count);
    X_PTR *items = XutPtrAryGetArray(names);
    char **fresh = nullptr;
    if (count > 0 && items != nullptr) {
        if (copy == 1) {
            fresh = CopyStrList(items, count);
        } else {
            // With copy 0 only the strings change hands. The pointer array object keeps its own
            // storage, so the message needs an array of its own to hold them.
            fresh = static_cast<char **>(X_MALLOC(sizeof(char *) * static_cast<size_t>(count)));
            if (fresh != nullptr)
                for (X_INT4 i = 0; i < count; i++)
                    fresh[i] = static_cast<char *>(items[i]);
        }
        // Reached for either way of building the list; the message still has its old servers.
        if (fresh == nullptr)
            return Fail(X_ERR_NO_MEMORY);
    }
    plex::msg::FreeStrList(msg->dest_server_list, msg->num_dest_servers);
    msg->dest_server_list = fresh;
    msg->num_dest_servers = fresh != nullptr ? count : 0;
    return TRUE;
}

// Follows the same ownership rules as the string lists: copy 1 duplicates the numbers, copy 0
// hands the caller's array to the message, which frees it when the list is next replaced.
X_BOOL XmsgSetGroupDestIdList(Xmsg msg, X_INT4 *list, X_INT4 count, X_INT4 copy) {
    if (!ListChecks(msg, count, copy))
        return FALSE;
    // The message's own array is being passed back; going on would free it and then store the
    // freed pointer.
    if (copy == 0 && list != nullptr && list == msg->group_dest_id_list)
        return TRUE;
    X_INT4 *fresh = nullptr;
    if (count > 0 && list != nullptr) {
        if (copy == 1) {
            fresh = static_cast<X_INT4 *>(X_MALLOC(sizeof(X_INT4) * static_cast<size_t>(count)));
            if (fresh == nullptr)
                return Fail(X_ERR_NO_MEMORY);
            std::memcpy(fresh, list, sizeof(X_INT4) * static_cast<size_t>(count));
        } else {
            fresh = list;
        }
    }
    if (msg->group_dest_id_list != nullptr)
        X_FREE(msg->group_dest_id_list);
    msg->group_dest_id_list = fresh;
    msg->num_group_dest_ids = fresh != nullptr ? count : 0;
    // The old list is already gone when this error is reported, as with the scope list.
    if (count > 0 && list == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return TRUE;
}

X_BOOL XmsgSetType(Xmsg msg, XmsgMt mt) {
    if (!Writable(msg))
        return FALSE;
    if (mt == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    X_INT4 num = 0;
    // Only the number is kept, not the type itself; XmsgGetType looks the type up again by that
    // number.
    if (!XmsgMtGetNum(mt, &num))
        return FALSE;
    msg->type_num = num;
    return TRUE;
}

// Can only shorten a message: fields from count on are dropped, and a larger count is refused.
// Asking for the present count changes nothing.
X_BOOL XmsgSetNumFields(Xmsg msg, X_INT4 count) {
    if (!Writable(msg) || !plex::msg::Ready(msg))
        return FALSE;
    if (count < 0)
        return Fail(X_ERR_VALUE_TOO_SMALL);
    if (count == msg->num_fields)
        return TRUE;
    if (count > msg->num_fields)
        return Fail(X_ERR_VALUE_TOO_LARGE);
    // This has to run while num_fields still has its old value, since that value is the end of the
    // range being dropped.
    if (msg->fragmented)
        XmsgDestroyFragRangeInternal(msg, count, msg->num_fields);
    if (count == 0) {
        msg->field_data_buf.size = 0;
        msg->variable_data_buf.size = 0;
    } else {
        // The cut is worked out from the removed fields, so it must come before the field data is
        // shortened and num_fields is lowered.
        msg->variable_data_buf.size = TruncatedVariableLength(msg, count);
        // The buffer size is in bytes, the count in fields, hence the multiplication.
        msg->field_data_buf.size = count * plex::msg::kFieldSize;
    }
    msg->num_fields = count;
    XmsgNamesDelete(msg, count);
    return TRUE;
}

X_BOOL XmsgSetSeqNum(Xmsg msg, X_UINT4 num) {
    if (!Writable(msg))
        return FALSE;
    msg->seq_num = num;
    return TRUE;
}

X_BOOL XmsgSetSrvSeqNum(Xmsg msg, X_UINT4 num) {
    if (!Writable(msg))
        return FALSE;
    msg->srv_seq_num = num;
    return TRUE;
}

X_BOOL XmsgSetPriority(Xmsg msg, X_INT2 priority) {
    if (!Writable(msg))
        return FALSE;
    msg->priority = priority;
    return TRUE;
}

X_BOOL XmsgSetCompression(Xmsg msg, X_INT4 flag) {
    if (!Writable(msg) || !ZeroOrOne(flag))
        return FALSE;
    msg->compression = flag;
    return TRUE;
}

X_BOOL XmsgSetDeliveryMode(Xmsg msg, X_INT4 mode) {
    if (!Writable(msg))
        return FALSE;
    if (mode < 0 || mode > 4)
        return Fail(X_ERR_VALUE_INVALID);
    // Modes 1 and 2 are refused for these two type numbers. The type is looked at only in this
    // call, so it should be set before the delivery mode.
    if ((mode == 1 || mode == 2) && (msg->type_num == -11 || msg->type_num == -12))
        return Fail(X_ERR_TYPE_INVALID);
    // The range check above ensures that the value fits the narrower member.
    msg->delivery_mode = static_cast<int8_t>(mode);
    return TRUE;
}

X_BOOL XmsgSetResendMode(Xmsg msg, X_INT4 mode) {
    if (!Writable(msg) || !ZeroOrOne(mode))
        return FALSE;
    msg->resend_mode = static_cast<int8_t>(mode);
    return TRUE;
}

X_BOOL XmsgSetUserProp(Xmsg msg, X_INT4 value) {
    if (!Writable(msg))
        return FALSE;
    msg->user_prop = value;
    return TRUE;
}

X_BOOL XmsgSetSender(Xmsg msg, X_CONST_STR sender) {
    if (!Writable(msg))
        return FALSE;
    // NULL is an error for the sender, but an empty text is accepted and clears it.
    if (sender == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    return SetStrItem(&msg->sender, sender);
}

X_BOOL XmsgSetSenderServer(Xmsg msg, X_CONST_STR server) {
    if (!Writable(msg))
        return FALSE;
    // NULL is allowed here and clears the item, just as an empty text does.
    return SetStrItem(&msg->sender_server, server);
}

X_BOOL XmsgSetDest(Xmsg msg, X_CONST_STR dest) {
    // The subject is checked first, so a bad subject is the error reported even when the message
    // is read-only.
    if (!SubjectOk(dest) || !Writable(msg))
        return FALSE;
    return SetStrItem(&msg->dest, dest);
}

X_BOOL XmsgSetApp(Xmsg msg, X_CONST_STR app) {
    if (!Writable(msg))
        return FALSE;
    return SetStrItem(&msg->app, app);
}

X_BOOL XmsgSetDeliveryTimeout(Xmsg msg, X_REAL8 seconds) {
    // The value is checked before the message, so a negative time is reported first if both are
    // wrong.
    if (!TimeOk(seconds) || !Writable(msg))
        return FALSE;
    msg->delivery_timeout = seconds;
    return TRUE;
}

X_BOOL XmsgSetLbMode(Xmsg msg, X_INT4 mode) {
    if (!Writable(msg))
        return FALSE;
    if (mode < 0 || mode > 3)
        return Fail(X_ERR_VALUE_INVALID);
    msg->lb_mode = mode;
    return TRUE;
}

// Tests Valid and not Writable, because otherwise a message once made read-only could never be
// made writable again.
X_BOOL XmsgSetReadOnly(Xmsg msg, X_UCHAR flag) {
    if (!Valid(msg))
        return FALSE;
    msg->read_only = flag;
    return TRUE;
}

X_BOOL XmsgSetHeaderStrEncode(Xmsg msg, X_INT4 flag) {
    // The flag is limited to 0 or 1 before it is narrowed to a byte, and a bad flag is reported
    // ahead of a read-only message.
    if (!ZeroOrOne(flag) || !Writable(msg))
        return FALSE;
    msg->header_encode = static_cast<X_UCHAR>(flag);
    return TRUE;
}

X_BOOL XmsgSetLocalDelivery(Xmsg msg, X_INT4 flag) {
    if (!ZeroOrOne(flag) || !Writable(msg))
        return FALSE;
    msg->local_delivery = flag;
    return TRUE;
}

X_BOOL XmsgSetGroupSenderId(Xmsg msg, X_INT4 id) {
    if (!Writable(msg))
        return FALSE;
    msg->group_sender_id = id;
    return TRUE;
}

// Asks only for a valid message, so the format can be changed on a read-only one too.
X_BOOL XmsgSetCharFormat(Xmsg msg, X_UINT2 format) {
    if (!Valid(msg))
        return FALSE;
    msg->char_format = format;
    return TRUE;
}

// The checks run in a fixed order: an invalid message, then a NULL id, then a read-only message.
// An empty id clears the item.
X_BOOL XmsgSetCorrelationId(Xmsg msg, X_CONST_STR id) {
    if (!Valid(msg))
        return FALSE;
    if (id == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!Writable(msg))
        return FALSE;
    return SetStrItem(&msg->correlation_id, id);
}

X_BOOL XmsgSetReplyTo(Xmsg msg, X_CONST_STR subject) {
    // Valid comes first so that a bad message is reported before a bad subject; only then is write
    // access asked for.
    if (!Valid(msg) || !SubjectOk(subject) || !Writable(msg))
        return FALSE;
    return SetStrItem(&msg->reply_to, subject);
}

X_BOOL XmsgSetExpiration(Xmsg msg, X_REAL8 seconds) {
    // The expiration and both timestamps share this order: the message, then the time, then write
    // access. 0.0 is accepted.
    if (!Valid(msg) || !TimeOk(seconds) || !Writable(msg))
        return FALSE;
    msg->expiration = seconds;
    return TRUE;
}

X_BOOL XmsgSetSenderTimestamp(Xmsg msg, X_REAL8 seconds) {
    if (!Valid(msg) || !TimeOk(seconds) || !Writable(msg))
        return FALSE;
    msg->sender_timestamp = seconds;
    return TRUE;
}

X_BOOL XmsgSetArrivalTimestamp(Xmsg msg, X_REAL8 seconds) {
    if (!Valid(msg) || !TimeOk(seconds) || !Writable(msg))
        return FALSE;
    msg->arrival_timestamp = seconds;
    return TRUE;
}

X_BOOL XmsgGetType(Xmsg msg, XmsgMt *mt) {
    if (!Valid(msg))
        return FALSE;
    if (mt == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // The look-up goes by number each time, so a message may hold a number for which no type is
    // found. *mt is then left as it was.
    XmsgMt found = XmsgMtLookupByNum(msg->type_num);
    if (found == nullptr)
        return Fail(X_ERR_NOT_FOUND);
    *mt = found;
    return TRUE;
}

X_BOOL XmsgGetTypeNum(Xmsg msg, X_INT4 *num) {
    X_GET_ITEM(msg, num, msg->type_num);
}
X_BOOL XmsgGetNumFields(Xmsg msg, X_INT4 *count) {
    X_GET_ITEM(msg, count, msg->num_fields);
}
X_BOOL XmsgGetNumNamedFields(Xmsg msg, X_INT4 *count) {
    // A message may have no name table at all, which counts as 0 named fields.
    X_GET_ITEM(msg, count, msg->names != nullptr ? XutHashGetSize(msg->names) : 0);
}
X_BOOL XmsgGetSeqNum(Xmsg msg, X_UINT4 *num) {
    X_GET_ITEM(msg, num, msg->seq_num);
}
X_BOOL XmsgGetSrvSeqNum(Xmsg msg, X_UINT4 *num) {
    X_GET_ITEM(msg, num, msg->srv_seq_num);
}
X_BOOL XmsgGetPriority(Xmsg msg, X_INT2 *priority) {
    X_GET_ITEM(msg, priority, msg->priority);
}
X_BOOL XmsgGetCompression(Xmsg msg, X_INT4 *flag) {
    X_GET_ITEM(msg, flag, msg->compression);
}
X_BOOL XmsgGetDeliveryMode(Xmsg msg, X_INT4 *mode) {
    // The member is narrower than the result, so it is widened for the caller.
    X_GET_ITEM(msg, mode, static_cast<X_INT4>(msg->delivery_mode));
}
X_BOOL XmsgGetResendMode(Xmsg msg, X_INT4 *mode) {
    X_GET_ITEM(msg, mode, static_cast<X_INT4>(msg->resend_mode));
}
X_BOOL XmsgGetUserProp(Xmsg msg, X_INT4 *value) {
    X_GET_ITEM(msg, value, msg->user_prop);
}
X_BOOL XmsgGetSenderServer(Xmsg msg, X_STR *server) {
    // This getter and the others for strings hand out the message's own pointer, not a copy. It is
    // NULL when the item is unset, and it stops being valid once the item is replaced.
    X_GET_ITEM(msg, server, msg->sender_server);
}
X_BOOL XmsgGetDest(Xmsg msg, X_STR *dest) {
    X_GET_ITEM(msg, dest, msg->dest);
}
X_BOOL XmsgGetApp(Xmsg msg, X_STR *app) {
    X_GET_ITEM(msg, app, msg->app);
}
X_BOOL XmsgGetDeliveryTimeout(Xmsg msg, X_REAL8 *seconds) {
    X_GET_ITEM(msg, seconds, msg->delivery_timeout);
}
X_BOOL XmsgGetLbMode(Xmsg msg, X_INT4 *mode) {
    X_GET_ITEM(msg, mode, msg->lb_mode);
}
X_BOOL XmsgGetReadOnly(Xmsg msg, X_UCHAR *flag) {
    X_GET_ITEM(msg, flag, msg->read_only);
}
X_BOOL XmsgGetHeaderStrEncode(Xmsg msg, X_INT4 *flag) {
    X_GET_ITEM(msg, flag, static_cast<X_INT4>(msg->header_encode));
}
X_BOOL XmsgGetLocalDelivery(Xmsg msg, X_INT4 *flag) {
    X_GET_ITEM(msg, flag, msg->local_delivery);
}
X_BOOL XmsgGetGroupSenderId(Xmsg msg, X_INT4 *id) {
    X_GET_ITEM(msg, id, msg->group_sender_id);
}
X_BOOL XmsgGetIntFormat(Xmsg msg, X_INT4 *format) {
    X_GET_ITEM(msg, format, static_cast<X_INT4>(msg->int_format));
}
X_BOOL XmsgGetRealFormat(Xmsg msg, X_INT4 *format) {
    X_GET_ITEM(msg, format, static_cast<X_INT4>(msg->real_format));
}
X_BOOL XmsgGetCharFormat(Xmsg msg, X_UINT2 *format) {
    X_GET_ITEM(msg, format, msg->char_format);
}
X_BOOL XmsgGetMessageId(Xmsg msg, X_STR *id) {
    X_GET_ITEM(msg, id, msg->message_id);
}
X_BOOL XmsgGetCorrelationId(Xmsg msg, X_STR *id) {
    X_GET_ITEM(msg, id, msg->correlation_id);
}
X_BOOL XmsgGetReplyTo(Xmsg msg, X_STR *subject) {
    X_GET_ITEM(msg, subject, msg->reply_to);
}
X_BOOL XmsgGetExpiration(Xmsg msg, X_REAL8 *seconds) {
    X_GET_ITEM(msg, seconds, msg->expiration);
}
X_BOOL XmsgGetSenderTimestamp(Xmsg msg, X_REAL8 *seconds) {
    X_GET_ITEM(msg, seconds, msg->sender_timestamp);
}
X_BOOL XmsgGetArrivalTimestamp(Xmsg msg, X_REAL8 *seconds) {
    X_GET_ITEM(msg, seconds, msg->arrival_timestamp);
}

// Appends to whatever names already holds, without emptying it first.
X_BOOL XmsgGetDestServerList(Xmsg msg, XutPtrAry names) {
    if (!Valid(msg))
        return FALSE;
    if (names == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // The array receives the message's own strings, so they must not be used after the server list
    // is replaced. If an append fails, the names added before it stay in the array.
    for (X_INT4 i = 0; i < msg->num_dest_servers; i++)
        if (!XutPtrAryAppend(names, msg->dest_server_list[i], nullptr))
            return FALSE;
    return TRUE;
}

// Hands out the message's own array and count without copying. Passing that array back to the
// setter with copy 0 leaves the list unchanged.
X_BOOL XmsgGetDestClientList(Xmsg msg, X_STR **list, X_INT4 *count) {
    if (!Valid(msg))
        return FALSE;
    if (list == nullptr || count == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *list = msg->dest_client_list;
    *count = msg->num_dest_clients;
    return TRUE;
}

// The array is lent by the message and stays valid only until the scope list is replaced, which
// XmsgSetScope does too.
X_BOOL XmsgGetScopeList(Xmsg msg, X_STR **list, X_INT4 *count) {
    if (!Valid(msg))
        return FALSE;
    if (list == nullptr || count == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *list = msg->scope_list;
    *count = msg->num_scopes;
    return TRUE;
}

X_BOOL XmsgGetGroupDestIdList(Xmsg msg, X_INT4 **list, X_INT4 *count) {
    if (!Valid(msg))
        return FALSE;
    // Both outputs are checked before either is written, so a failed call changes neither. The
    // array handed out still belongs to the message.
    if (list == nullptr || count == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *list = msg->group_dest_id_list;
    *count = msg->num_group_dest_ids;
    return TRUE;
}

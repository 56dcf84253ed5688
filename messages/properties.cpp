// Messages of name/value strings and property lists, both ways.
#include <plexcore/msg/field.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/propext.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/str.h>

#include "messages/msg.h"

namespace {

// Converts between a property list and a message of alternating name and value strings. One
// direction reads strings in pairs from the first field until a pair is incomplete; the other
// walks the list and has the callback append two fields per property. Whatever is half built is
// destroyed when a step fails, so the caller gets a whole result or NULL.
X_INT4 AppendPair(X_PTR, X_PTR value, X_PTR arg) {
    auto *property = static_cast<XutProperty *>(value);
    Xmsg msg = static_cast<Xmsg>(arg);
    if (!XmsgAppendStr(msg, property->name) || !XmsgAppendStr(msg, property->value))
        return 1;
    return 0;
}

} // namespace

XutProperties XmsgPropertiesCreateMsg(Xmsg msg) {
    if (!plex::msg::Valid(msg))
        return nullptr;
    XutProperties list = XutPropertiesCreate();
    if (list == nullptr) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return nullptr;
    }
    // A message without fields gives an empty list, before a current field 0 is asked for.
    if (msg->num_fields == 0)
        return list;
    if (!XmsgSetCurrent(msg, 0)) {
        XutPropertiesDestroy(list);
        return nullptr;
    }
    // The loop ends through a failed read, so the caller's error state is put back once the list
    // is complete.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    for (;;) {
        X_STR name = nullptr;
        X_STR value = nullptr;
        // A field that is not a str, or the end, ends the list; a name without a value is
        // dropped.
        if (!XmsgNextStr(msg, &name) || !XmsgNextStr(msg, &value))
            break;
        if (!XutPropertiesSet(list, name, value)) {
            XutPropertiesDestroy(list);
            XutErrNumSet(X_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    XutErrNumRestore(state);
    return list;
}

Xmsg XmsgPropertiesMsgCreate(XutProperties list) {
    if (list == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(-801));
    if (msg == nullptr)
        return nullptr;
    if (XutPropertiesTraverse(list, AppendPair, msg) != 0) {
        XmsgDestroy(msg);
        return nullptr;
    }
    return msg;
}

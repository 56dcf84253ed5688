// What the connection layer asks of a message around encryption: whether its type has a
// key, whether an encrypted message carries such a type, the exchange of two messages'
// header extensions, and the retired transforms.
#include <plexcore/msg/header.h>
#include <plexcore/msg/mtkey.h>
#include <plexcore/msg/packet.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>

#include "messages/msg.h"

namespace {

// The type number of an encrypted message.
constexpr X_INT4 kEncryptedType = -900;

X_BOOL KeyFor(X_INT4 type_num, XmsgMtEncryptInfo *info) {
    if (!XmsgMtGetEncryptInfoByNumInternal(type_num, info)) {
        XutErrNumSet(X_ERR_NO_ENCRYPT_KEY);
        return FALSE;
    }
    return (*info)->key != nullptr ? TRUE : FALSE;
}

// Whether a test goes on: the key table exists (else FALSE at once, the error number as it
// was), info is given (3) and the message is valid (3, 507).
bool Begin(Xmsg msg, XmsgMtEncryptInfo *info, X_INT4 *type_num) {
    if (XmsgMtIsEncryptTableEmpty())
        return false;
    if (info == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    return XmsgGetTypeNum(msg, type_num) != 0;
}

} // namespace

X_BOOL XmsgSwapHeaderExt(Xmsg msg_a, Xmsg msg_b) {
    if (!plex::msg::Valid(msg_a) || !plex::msg::Valid(msg_b))
        return FALSE;
    // An extension inside its record's own allocation cannot go to another message.
    if (!plex::msg::OwnTailBuf(msg_a, &msg_a->header_ext_buf) ||
        !plex::msg::OwnTailBuf(msg_b, &msg_b->header_ext_buf))
        return FALSE;
    XutBufRec &a = msg_a->header_ext_buf;
    XutBufRec &b = msg_b->header_ext_buf;
    XutBufRec kept = a;
    a.data = b.data;
    a.read_position = b.read_position;
    a.size = b.size;
    a.allocated_size = b.allocated_size;
    b.data = kept.data;
    b.read_position = kept.read_position;
    b.size = kept.size;
    b.allocated_size = kept.allocated_size;
    return TRUE;
}

X_BOOL XmsgCheckIfEncryptionRequired(Xmsg msg, XmsgMtEncryptInfo *info) {
    X_INT4 type_num = 0;
    if (!Begin(msg, info, &type_num))
        return FALSE;
    return KeyFor(type_num, info);
}

X_BOOL XmsgCheckIfDecryptionRequired(Xmsg msg, XmsgMtEncryptInfo *info) {
    if (msg == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_INT4 type_num = 0;
    if (!Begin(msg, info, &type_num))
        return FALSE;
    if (type_num != kEncryptedType) {
        XutErrNumSet(X_ERR_MSG_NOT_ENCRYPTED);
        return FALSE;
    }
    // Field 0 comes from the peer: without an int4 there, there is no type to test.
    X_INT4 carried = 0;
    if (!XmsgSetCurrent(msg, 0) || !XmsgNextInt4(msg, &carried))
        return FALSE;
    return KeyFor(carried, info);
}

Xmsg XmsgEncrypt(Xmsg msg) {
    XutFatalError("%s", "XmsgEncrypt is no longer a supported function, please contact Ombrix "
                        "support for more information.\n");
    return msg;
}

Xmsg XmsgDecrypt(Xmsg msg) {
    XutFatalError("%s", "XmsgDecrypt is no longer a supported function, please contact Ombrix "
                        "support for more information.\n");
    return msg;
}

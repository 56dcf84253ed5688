// The messages of the dialogue with a message server.
#include "client/srv/open_wire.h"

#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>

namespace {

// Built-in type numbers of the dialogue.
constexpr X_INT4 kConnectCall66 = -2;
constexpr X_INT4 kConnectCall = -75;
constexpr X_INT4 kConnectCall74 = -81;
constexpr X_INT4 kClientConnectCall = -83;
constexpr X_INT4 kClientOpenCall = -85;
constexpr X_INT4 kBatchSubscribe = -11601;

// Frees a message being built unless it is handed out.
class Building {
  public:
    // Either step can fail, the type lookup or the creation; both leave msg_ null, so a caller
    // needs a single null test on get() before it appends.
    explicit Building(X_INT4 type_num) {
        XmsgMt mt = XmsgMtLookupByNum(type_num);
        msg_ = mt != nullptr ? XmsgCreate(mt) : nullptr;
    }
    // Runs on each early return of the Make functions, so a half-built message is destroyed there
    // without any cleanup code of their own.
    ~Building() {
        if (msg_ != nullptr)
            XmsgDestroy(msg_);
    }
    // A copy would hold the same pointer, and the message would be destroyed twice.
    Building(const Building &) = delete;
    Building &operator=(const Building &) = delete;
    Xmsg get() const { return msg_; }
    // Clearing msg_ passes ownership to the caller: the destructor then finds null and leaves the
    // message alone.
    Xmsg Release() {
        Xmsg out = msg_;
        msg_ = nullptr;
        return out;
    }

  private:
    Xmsg msg_;
};

// The reply from its first field on.
bool Rewind(Xmsg reply) {
    // Starting at field 0 lets a reply be read again even when earlier reads have moved its
    // current field.
    return XmsgSetCurrent(reply, 0) != FALSE;
}

} // namespace

Xmsg plex::ipc::MakeConnectCall(const ConnectCall &call) {
    // Protocol 66 or lower, the default 0 included, picks kConnectCall66; 67 to 73 picks
    // kConnectCall; 74 and up picks kConnectCall74.
    X_INT4 type = call.protocol < kProtocolLoadBalancing   ? kConnectCall66
                  : call.protocol < kProtocolConnectCall74 ? kConnectCall
                                                           : kConnectCall74;
    Building msg(type);
    Xmsg m = msg.get();
    // The appends run left to right and stop at the first failure. Their order is the field order
    // on the wire, so moving one changes the layout.
    if (m == nullptr || !XmsgSetDest(m, "_server") || !XmsgAppendStr(m, call.project) ||
        !XmsgAppendStr(m, call.ident) || !XmsgAppendInt2(m, call.disconnect_mode) ||
        !XmsgAppendStrArray(m, call.subjects.names, call.subjects.count))
        return nullptr;
    // The oldest layout carries no load-balancing flags, so lb_flags is not read for it; the two
    // others need count entries there.
    if (type != kConnectCall66 &&
        !XmsgAppendInt4Array(m, call.subjects.lb_flags, call.subjects.count))
        return nullptr;
    // Only the newest layout ends with these two extra fields, after the flags.
    if (type == kConnectCall74 && (!XmsgAppendInt4(m, 1) || !XmsgAppendStr(m, "")))
        return nullptr;
    return msg.Release();
}

X_BOOL plex::ipc::ReadConnectResult(Xmsg reply, ConnectResult *result) {
    // Fields are stored as they are read, so a failure at prefix leaves status and info already
    // set. Use the result only after TRUE.
    if (!Rewind(reply) || !XmsgNextInt4(reply, &result->status) ||
        !XmsgNextStr(reply, &result->info) || !XmsgNextStr(reply, &result->prefix))
        return FALSE;
    return TRUE;
}

Xmsg plex::ipc::MakeClientConnectCall(X_CONST_STR ident) {
    Building msg(kClientConnectCall);
    Xmsg m = msg.get();
    if (m == nullptr || !XmsgSetDest(m, "_server") || !XmsgAppendStr(m, ident))
        return nullptr;
    return msg.Release();
}

X_BOOL plex::ipc::ReadClientConnectResult(Xmsg reply, X_INT4 *result_code) {
    X_STR ident = nullptr;
    // The ident comes first in this reply and is read only to reach the code behind it; its text
    // is dropped.
    if (!Rewind(reply) || !XmsgNextStr(reply, &ident) || !XmsgNextInt4(reply, result_code))
        return FALSE;
    return TRUE;
}

Xmsg plex::ipc::MakeClientOpenCall(const ClientOpenCall &call) {
    Building msg(kClientOpenCall);
    Xmsg m = msg.get();
    // The constant 1 goes between project and disconnect mode; auth_data must hold auth_length
    // bytes.
    if (m == nullptr || !XmsgSetDest(m, "_server") || !XmsgAppendInt4(m, call.auth_type) ||
        !XmsgAppendBinary(m, call.auth_data, call.auth_length) || !XmsgAppendStr(m, call.usid) ||
        !XmsgAppendStr(m, call.project) || !XmsgAppendInt4(m, 1) ||
        !XmsgAppendInt2(m, call.disconnect_mode))
        return nullptr;
    return msg.Release();
}

X_BOOL plex::ipc::ReadClientOpenResult(Xmsg reply, X_INT4 *result_code, X_STR *prefix) {
    // Here the code comes before the text, the reverse of the client connect reply.
    if (!Rewind(reply) || !XmsgNextInt4(reply, result_code) || !XmsgNextStr(reply, prefix))
        return FALSE;
    return TRUE;
}

Xmsg plex::ipc::MakeBatchSubscribe(const SubjectList &subjects, X_INT4 flag) {
    Building msg(kBatchSubscribe);
    Xmsg m = msg.get();
    // One count covers both arrays, so lb_flags needs as many entries as names.
    if (m == nullptr || !XmsgSetDest(m, "_server") ||
        !XmsgAppendStrArray(m, subjects.names, subjects.count) ||
        !XmsgAppendInt4Array(m, subjects.lb_flags, subjects.count) || !XmsgAppendInt4(m, flag))
        return nullptr;
    return msg.Release();
}

X_BOOL plex::ipc::ReadBatchResult(Xmsg reply, BatchResult *result) {
    X_INT4 names = 0, lbs = 0, results = 0;
    // The three lengths stay in locals until they have been compared; result->count is not touched
    // on failure, though the array pointers may be.
    if (!Rewind(reply) || !XmsgNextStrArray(reply, &result->names, &names) ||
        !XmsgNextInt4Array(reply, &result->lb_flags, &lbs) || !XmsgNextInt4(reply, &result->flag) ||
        !XmsgNextInt4Array(reply, &result->results, &results))
        return FALSE;
    // One flag and one result per subject: the server's lengths are not trusted.
    if (names != lbs || names != results) {
        // For example, 3 names with 3 flags but 2 results ends here, since a loop over count would
        // run past the results.
        XutErrNumSet(X_ERR_MSG_CORRUPT);
        return FALSE;
    }
    result->count = names;
    return TRUE;
}

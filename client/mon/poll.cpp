// Polls: one-off monitoring questions sent to the server, each a call message with the
// current monitor scope and its names as str fields.
#include <plexcore/ipc/mon.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/err.h>

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "client/mon/core.h"
#include "foundation/core/alloc.h"
#include "foundation/core/err.h"

namespace {

using plex::ut::Fail;

// How a name argument is sent.
enum class Kind {
    kName,    // a client or server name: prefixed unless "@"
    kSubject, // a subject name: checked, then prefixed unless "@"
    kPlain,   // an option or message-type name: as given
};

// Borrows the caller's string. An Arg lives only for the one Poll call, which copies the text into
// its own strings before sending.
struct Arg {
    X_CONST_STR text;
    Kind kind;
};

// The call of the type to "_server" with the scope and the names; the send's result.
bool Send(XipcSrvConn srv, X_INT4 call_type, const std::vector<std::string> &fields) {
    Xmsg msg = XmsgCreate(XmsgMtLookupByNum(call_type));
    if (msg == nullptr)
        return false;
    // From here on ok gates each step: after the first failure nothing more is appended or sent,
    // but control still reaches the clean-up below.
    bool ok = XmsgSetDest(msg, "_server") && XmsgSetScope(msg, plex::ipc::MonScope().c_str());
    // Fields are appended in argument order, after the scope has been set, so the order in each
    // poll function is the order in the message.
    for (const std::string &field : fields)
        ok = ok && XmsgAppendStr(msg, field.c_str());
    ok = ok && XipcSrvConnMsgSend(srv, msg, 0);
    X_INT4 state[X_ERR_STATE_WORDS];
    // Destroying the message may change the error state. Saving and restoring around it lets the
    // caller see the error of the step that failed.
    XutErrNumSave(state);
    // Done on success as well as on failure: the message belongs to this function from creation to
    // end.
    XmsgDestroy(msg);
    XutErrNumRestore(state);
    return ok;
}

X_BOOL Poll(XipcSrvConn srv, X_INT4 call_type, std::initializer_list<Arg> args) {
    if (srv == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // All arguments are checked for null before any is read, since strcmp and the string
    // assignment below need real strings. A null argument is thus reported ahead of an invalid
    // subject, even when the subject comes first.
    for (const Arg &arg : args)
        if (arg.text == nullptr)
            return Fail(X_ERR_NULL_POINTER);
    // "@" is let through without the validity check, and MonPrefixed later leaves it as it stands.
    for (const Arg &arg : args)
        if (arg.kind == Kind::kSubject && std::strcmp(arg.text, "@") != 0 &&
            !XsubjectValid(arg.text))
            return Fail(X_ERR_VALUE_INVALID);
    // The strings and the vector can throw when memory runs out; the exception is turned into a
    // FALSE result here and does not reach the C-style caller.
    try {
        std::vector<std::string> fields;
        for (const Arg &arg : args) {
            std::string field;
            // Plain names skip the prefix. For {client, kName}, {option, kPlain} the first field
            // is the prefixed client and the second the bare option text. A failed prefix returns
            // before a message has been created.
            if (arg.kind == Kind::kPlain)
                field = arg.text;
            else if (!plex::ipc::MonPrefixed(srv, arg.text, &field))
                return FALSE;
            fields.push_back(std::move(field));
        }
        return Send(srv, call_type, fields) ? TRUE : FALSE;
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer<X_BOOL>(FALSE);
    }
}

// Short names for the argument lists below, where Kind:: would otherwise stand in each entry.
constexpr Kind kName = Kind::kName;
constexpr Kind kSubject = Kind::kSubject;
constexpr Kind kPlain = Kind::kPlain;

} // namespace

// An empty list skips both checks and the field loop, so the message carries the scope and no name
// fields.
X_BOOL XipcSrvMonProjectNamesPoll(XipcSrvConn srv) {
    return Poll(srv, -431, {});
}
X_BOOL XipcSrvMonClientNamesPoll(XipcSrvConn srv) {
    return Poll(srv, -433, {});
}
X_BOOL XipcSrvMonClientNamesNumPoll(XipcSrvConn srv) {
    return Poll(srv, -473, {});
}
X_BOOL XipcSrvMonServerNamesPoll(XipcSrvConn srv) {
    return Poll(srv, -435, {});
}
X_BOOL XipcSrvMonSubjectNamesPoll(XipcSrvConn srv) {
    return Poll(srv, -437, {});
}
X_BOOL XipcSrvMonServerConnPoll(XipcSrvConn srv) {
    return Poll(srv, -467, {});
}
// The kind, not the parameter name, decides the treatment: with kName a malformed subject would no
// longer be refused here.
X_BOOL XipcSrvMonSubjectSubscribePoll(XipcSrvConn srv, X_CONST_STR subject) {
    return Poll(srv, -439, {{subject, kSubject}});
}
X_BOOL XipcSrvMonClientSubscribePoll(XipcSrvConn srv, X_CONST_STR client) {
    return Poll(srv, -441, {{client, kName}});
}
X_BOOL XipcSrvMonClientSubscribeNumPoll(XipcSrvConn srv, X_CONST_STR client) {
    return Poll(srv, -475, {{client, kName}});
}
X_BOOL XipcSrvMonClientGeneralPoll(XipcSrvConn srv, X_CONST_STR client) {
    return Poll(srv, -443, {{client, kName}});
}
X_BOOL XipcSrvMonClientInfoPoll(XipcSrvConn srv, X_CONST_STR client) {
    return Poll(srv, -481, {{client, kName}});
}
X_BOOL XipcSrvMonClientTimePoll(XipcSrvConn srv, X_CONST_STR client) {
    return Poll(srv, -445, {{client, kName}});
}
X_BOOL XipcSrvMonClientCpuPoll(XipcSrvConn srv, X_CONST_STR client) {
    return Poll(srv, -477, {{client, kName}});
}
X_BOOL XipcSrvMonClientBufferPoll(XipcSrvConn srv, X_CONST_STR client) {
    return Poll(srv, -447, {{client, kName}});
}
// Marked kPlain because a subject prefix would change the option name.
X_BOOL XipcSrvMonClientOptionPoll(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR option) {
    return Poll(srv, -449, {{client, kName}, {option, kPlain}});
}
X_BOOL XipcSrvMonClientMsgTypePoll(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR msg_type) {
    return Poll(srv, -451, {{client, kName}, {msg_type, kPlain}});
}
X_BOOL XipcSrvMonClientCbPoll(XipcSrvConn srv, X_CONST_STR client) {
    return Poll(srv, -453, {{client, kName}});
}
X_BOOL XipcSrvMonClientMsgTrafficPoll(XipcSrvConn srv, X_CONST_STR client) {
    return Poll(srv, -455, {{client, kName}});
}
// Two names of different kinds: a bad subject gives X_ERR_VALUE_INVALID, while the client is not
// checked for validity here.
X_BOOL XipcSrvMonClientSubjectPoll(XipcSrvConn srv, X_CONST_STR client, X_CONST_STR subject) {
    return Poll(srv, -457, {{client, kName}, {subject, kSubject}});
}
X_BOOL XipcSrvMonClientExtPoll(XipcSrvConn srv, X_CONST_STR client) {
    return Poll(srv, -489, {{client, kName}});
}
X_BOOL XipcSrvMonServerGeneralPoll(XipcSrvConn srv, X_CONST_STR server) {
    return Poll(srv, -459, {{server, kName}});
}
X_BOOL XipcSrvMonServerTimePoll(XipcSrvConn srv, X_CONST_STR server) {
    return Poll(srv, -461, {{server, kName}});
}
X_BOOL XipcSrvMonServerCpuPoll(XipcSrvConn srv, X_CONST_STR server) {
    return Poll(srv, -479, {{server, kName}});
}
// A null conn_name is refused like any other argument; "@" is the one name sent without a prefix.
X_BOOL XipcSrvMonServerBufferPoll(XipcSrvConn srv, X_CONST_STR server, X_CONST_STR conn_name) {
    return Poll(srv, -463, {{server, kName}, {conn_name, kName}});
}
X_BOOL XipcSrvMonServerOptionPoll(XipcSrvConn srv, X_CONST_STR server, X_CONST_STR option) {
    return Poll(srv, -465, {{server, kName}, {option, kPlain}});
}
X_BOOL XipcSrvMonServerRoutePoll(XipcSrvConn srv, X_CONST_STR origin, X_CONST_STR destination) {
    return Poll(srv, -469, {{origin, kName}, {destination, kName}});
}
// The server field comes before the connection field, as in the buffer poll.
X_BOOL XipcSrvMonServerMsgTrafficPoll(XipcSrvConn srv, X_CONST_STR server, X_CONST_STR conn_name) {
    return Poll(srv, -471, {{server, kName}, {conn_name, kName}});
}

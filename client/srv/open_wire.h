// The messages of the dialogue with a message server: the connect call in its three
// layouts, the credentialed client connect and client open, and the batch subscribe. Each
// field is written by its wire type (project a str, status and flags int4, modes int2) and
// a reply is read strictly in its layout.
#pragma once

#include <plexcore/msg/msg.h>
#include <plexcore/xtypes.h>

namespace plex::ipc {

// Servers below this version get "_connect_call_66", below the next "connect_call", from
// it on "connect_call_74"; the credentialed dialogue needs kProtocolCredentials.
constexpr X_INT4 kProtocolLoadBalancing = 67;
constexpr X_INT4 kProtocolConnectCall74 = 74;
constexpr X_INT4 kProtocolCredentials = 77;

// The subscription list the handshake sends: names and their load-balancing flags, of one
// length.
struct SubjectList {
    X_CONST_STR const *names = nullptr;
    const X_INT4 *lb_flags = nullptr;
    X_INT4 count = 0;
};

struct ConnectCall {
    X_INT4 protocol = 0; // the server's
    X_CONST_STR project = "";
    X_CONST_STR ident = "";
    X_INT2 disconnect_mode = 0;
    SubjectList subjects;
};

// The connect call in the server's layout; NULL with the message layer's error.
Xmsg MakeConnectCall(const ConnectCall &call);

// A connect result's fields (the texts are the reply's own). FALSE with the reader's error
// when the reply does not read in its layout.
struct ConnectResult {
    X_INT4 status = 0;
    X_STR info = nullptr;
    X_STR prefix = nullptr;
};
X_BOOL ReadConnectResult(Xmsg reply, ConnectResult *result);

// "client_connect_call" and the result code of its reply.
Xmsg MakeClientConnectCall(X_CONST_STR ident);
X_BOOL ReadClientConnectResult(Xmsg reply, X_INT4 *result_code);

struct ClientOpenCall {
    X_INT4 auth_type = 0;
    const void *auth_data = nullptr;
    X_INT4 auth_length = 0;
    X_CONST_STR usid = "";
    X_CONST_STR project = "";
    X_INT2 disconnect_mode = 0;
};
// "client_open_call" (capability bits 1) and its reply's code and prefix (the reply's own).
Xmsg MakeClientOpenCall(const ClientOpenCall &call);
X_BOOL ReadClientOpenResult(Xmsg reply, X_INT4 *result_code, X_STR *prefix);

// "batch_subject_set_subscribe" to "_server".
Xmsg MakeBatchSubscribe(const SubjectList &subjects, X_INT4 flag);

// A batch subscribe result, the arrays the reply's own: FALSE with the reader's error when
// it does not read in its layout, or with 505 when its arrays differ in length.
struct BatchResult {
    X_STR *names = nullptr;
    X_INT4 *lb_flags = nullptr;
    X_INT4 flag = 0;
    X_INT4 *results = nullptr;
    X_INT4 count = 0;
};
X_BOOL ReadBatchResult(Xmsg reply, BatchResult *result);

} // namespace plex::ipc

// The server's answers: client records, handshakes in every form, requests to the
// server itself, subscriptions, scripted faults and discovery replies.
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "server/core/client.h"

namespace plex::server {

namespace {

// For the calls answered in this file the reply's number is the call's number plus one, so -75 is
// answered by -74 and -11601 by -11600. The disconnect and the two single subscribe requests get
// no reply.
constexpr X_INT4 kConnectCall66 = -2;
constexpr X_INT4 kDisconnect = -5;
constexpr X_INT4 kConnectCall = -75;
constexpr X_INT4 kConnectCall74 = -81;
constexpr X_INT4 kClientConnectCall = -83;
constexpr X_INT4 kClientOpenCall = -85;
constexpr X_INT4 kKeepAliveCall = -19;
constexpr X_INT4 kSubscribe66 = -70;
constexpr X_INT4 kSubscribe = -76;
constexpr X_INT4 kBatchSubscribe = -11601;
constexpr X_INT4 kDiscoveryProtocol = 46;
// The size of a discovery reply counts its closing NUL, so the text itself has at most 511
// characters.
constexpr size_t kDiscoveryMax = 512;
constexpr size_t kCredentialName = 64;
constexpr size_t kCredentialRecord = 20;

// A std::string must not be built from a null pointer, so a null text is read as an empty one.
std::string Text(const char *text) {
    return text == nullptr ? std::string() : std::string(text);
}

// Readers of one field at the cursor; false when it is missing or of another type. A
// flag is an int4 on the wire; a boolean field is taken too.
bool NextStr(Xmsg msg, std::string *out) {
    X_STR v = nullptr;
    if (!XmsgNextStr(msg, &v))
        return false;
    *out = Text(v);
    return true;
}
// The field's type is looked at first because it decides which reader may take the field. The int4
// reader also gives the answer for types that are neither, so the caller sees false for them.
bool NextFlag(Xmsg msg, X_INT4 *out) {
    X_INT4 type = 0;
    if (!XmsgGetCurrentFieldType(msg, &type))
        return false;
    if (type == X_MSG_FT_BOOLEAN)
        return XmsgNextBool(msg, out) != 0;
    return XmsgNextInt4(msg, out) != 0;
}
bool NextStrArray(Xmsg msg, std::vector<std::string> *out) {
    X_STR *v = nullptr;
    X_INT4 n = 0;
    if (!XmsgNextStrArray(msg, &v, &n) || n < 0)
        return false;
    out->clear();
    for (X_INT4 i = 0; i < n; i++)
        out->push_back(Text(v[i]));
    return true;
}
bool NextInt4Array(Xmsg msg, std::vector<X_INT4> *out) {
    X_INT4 *v = nullptr;
    X_INT4 n = 0;
    if (!XmsgNextInt4Array(msg, &v, &n) || n < 0)
        return false;
    // The old contents are replaced. The copy is skipped for an empty array, where either pointer
    // may be null.
    out->resize(static_cast<size_t>(n));
    if (n > 0)
        std::memcpy(out->data(), v, sizeof(X_INT4) * static_cast<size_t>(n));
    return true;
}

// The count stays 0 when the library call fails, so a handler that compares it with an exact
// number of fields then treats the request as malformed.
X_INT4 NumFields(Xmsg msg) {
    X_INT4 n = 0;
    XmsgGetNumFields(msg, &n);
    return n;
}

// Two digits per byte, high half first: the bytes 0x0a 0xf3 give "0af3". With n at 0 the data is
// not touched and may be null.
std::string Hex(const void *data, X_INT4 n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    const auto *bytes = static_cast<const X_UCHAR *>(data);
    for (X_INT4 i = 0; i < n; i++) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

// Keeps every handshake form a client used, in order, so a client that sends both calls ends with
// "client_connect_call,client_open_call".
void AddForm(Client *client, const char *form) {
    if (!client->form.empty())
        client->form += ',';
    client->form += form;
}

} // namespace

Server::Server(Settings settings, Scheduler *scheduler)
    : settings_(std::move(settings)), scheduler_(scheduler) {
    table_ = XsubjectTableCreate(64);
}

// The records are only marked dead, not passed through Close, so no peer is called and no table
// entry is removed one by one. The patterns are owned by the table's values and are freed by the
// callback as the table is destroyed.
Server::~Server() {
    for (auto &entry : clients_)
        entry.second->live = false;
    if (scratch_.data != nullptr)
        XutFree(scratch_.data);
    if (table_ != nullptr)
        XsubjectTableDestroy(
            table_, [](X_PTR value, X_PTR) { delete static_cast<Pattern *>(value); }, nullptr);
}

// Close keeps the record in clients_, so finding an id is not enough: the live flag tells whether
// the client can still be used.
Client *Server::Live(X_INT4 id) const {
    auto it = clients_.find(id);
    if (it == clients_.end() || !it->second->live)
        return nullptr;
    return it->second.get();
}

// Finds the client that holds a unique subject, in any case of letters; null for an empty or
// unclaimed name. Keys of owners_ must therefore be lowered before they are stored. The buffer is
// a member changed by this const method, so two calls must not run at the same time.
Client *Server::Owner(std::string_view usid) const {
    if (usid.empty())
        return nullptr;
    // Lowered into a kept buffer: this runs for every routed message.
    lower_key_.assign(usid);
    for (char &c : lower_key_)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = owners_.find(lower_key_);
    return it == owners_.end() ? nullptr : it->second;
}

X_INT4 Server::Attach(Peer *peer, const ConnInit &init) {
    auto client = std::make_unique<Client>();
    client->id = next_id_++;
    client->peer = peer;
    client->init = init;
    // Taken before the move, as the map owns the record afterwards; the object itself does not
    // change its address, which owners_ and the subscription patterns rely on.
    Client *c = client.get();
    clients_[c->id] = std::move(client);
    counts_.accepts++;
    // Without a password check the conn_init's unique subject is the client's at once;
    // with one only a client that passed it may take over a name.
    ClaimUniqueSubject(c, init.unique_subject);
    return c->id;
}

// Gives the client a name, releasing the one it held. An empty name changes nothing, and a name
// held by another client is refused without a word when passwords are checked and this client has
// not passed: it then keeps its earlier name, if it has one.
void Server::ClaimUniqueSubject(Client *client, const std::string &usid) {
    if (usid.empty())
        return;
    Client *owner = Owner(usid);
    // Its own name again, perhaps in other letter case: the key is the same, so only the spelling
    // shown to others changes.
    if (owner == client) {
        client->usid = usid;
        return;
    }
    if (owner != nullptr && check_password_ && !client->passed)
        return;
    if (!client->usid.empty() && Owner(client->usid) == client)
        owners_.erase(Lower(client->usid));
    client->usid = usid;
    // The new owner is entered before the older client is closed below. Close erases the name only
    // if the closing client still owns it, so in this order the new entry survives.
    owners_[Lower(usid)] = client;
    // Cached routes hold the owner of their destination and would otherwise go on pointing at the
    // previous one.
    RoutesChanged();
    // The older client lost its name: a reconnecting client can arrive before the server
    // notices that its old link died.
    if (owner != nullptr)
        Close(owner);
}

// For a link that is already gone on the peer's side: the peer is forgotten first, so that Close
// does not call back into it.
void Server::Detach(X_INT4 id) {
    Client *client = Live(id);
    if (client == nullptr)
        return;
    client->peer = nullptr;
    Close(client);
}

// Ends a client's part in routing but keeps its record, so pointers to it remain valid and View
// and Find still work. Clearing the live flag first makes a nested or repeated call return at
// once. The peer is called last, when subscriptions and name are gone, and its pointer is cleared
// beforehand so that nothing more is queued to it.
void Server::Close(Client *client) {
    if (!client->live)
        return;
    client->live = false;
    counts_.closed++;
    Unsubscribe(client);
    if (!client->usid.empty() && Owner(client->usid) == client)
        owners_.erase(Lower(client->usid));
    RoutesChanged();
    if (client->peer != nullptr) {
        Peer *peer = client->peer;
        client->peer = nullptr;
        peer->Close();
    }
}

// With the prefix "/app" or "/app/", "x" becomes "/app/x", while "/x" stays as it is. An empty
// name stays empty, so that callers can still tell that there was none.
std::string Server::Absolute(const std::string &name) const {
    if (settings_.prefix.empty() || name.empty() || name[0] == '/')
        return name;
    std::string out = settings_.prefix;
    if (out.back() != '/')
        out += '/';
    return out + name;
}

// Null when the type is not known to the library or the message cannot be made. The caller owns
// the result; handing it to Reply passes that ownership on.
Xmsg Server::NewMessage(X_INT4 type) {
    XmsgMt mt = XmsgMtLookupByNum(type);
    if (mt == nullptr)
        return nullptr;
    Xmsg msg = XmsgCreate(mt);
    if (msg == nullptr)
        return nullptr;
    XmsgSetSender(msg, settings_.unique_subject.c_str());
    XmsgSetSenderServer(msg, settings_.name.c_str());
    return msg;
}

// Takes over the reply and destroys it on every path. A null reply closes the client. The
// follow-up runs only once the reply was handed on and the client is still live, so a reply that
// is swallowed also leaves its follow-up undone: a skipped handshake reply does not complete the
// handshake.
void Server::Reply(Client *client, X_INT4 request_type, Xmsg reply,
                   std::function<void(Client *)> after) {
    if (reply == nullptr) {
        Close(client);
        return;
    }
    auto skip = skip_.find(request_type);
    // A count of 2 swallows the next two replies to this request type, from whichever clients ask.
    // A silenced client loses its reply anyway and does not use up the count.
    if (client->silenced || (skip != skip_.end() && skip->second > 0)) {
        if (!client->silenced)
            skip->second--;
        XmsgDestroy(reply);
        return;
    }
    auto delay = delay_.find(request_type);
    if (delay != delay_.end() && delay->second > 0.0 && scheduler_ != nullptr) {
        // The packet is made now, so that the reply says what held when it was asked;
        // other clients go on meanwhile.
        X_INT4 id = client->id;
        auto bytes = std::make_shared<std::vector<X_UCHAR>>();
        if (!Serialise(reply, client->peer->Version(), bytes.get())) {
            XmsgDestroy(reply);
            return;
        }
        XmsgDestroy(reply);
        // The closure holds the id and not the record, and looks the client up again, since it may
        // have been closed or silenced during the wait. It also holds this server, which must
        // still exist when the timer fires.
        scheduler_->After(delay->second, [this, id, bytes, after] {
            Client *c = Live(id);
            if (c == nullptr || c->silenced)
                return;
            // Queueing can close a client that is too slow, hence the second look at its live flag
            // before the follow-up.
            QueueTo(c, bytes->data(), static_cast<X_INT4>(bytes->size()));
            if (after && c->live)
                after(c);
        });
        return;
    }
    Deliver(client, reply);
    XmsgDestroy(reply);
    if (after && client->live)
        after(client);
}

// Entry point for each message of a client. The message is counted and recorded before it is
// handled, so even one that gets the client closed leaves its trace. Recording stops at the limit
// while num_received goes on counting.
void Server::Receive(X_INT4 id, Xmsg msg) {
    Client *client = Live(id);
    if (client == nullptr || msg == nullptr)
        return;
    X_INT4 type = 0;
    XmsgGetTypeNum(msg, &type);
    client->num_received++;
    if (settings_.record && client->received.size() < static_cast<size_t>(settings_.record_limit))
        client->received.push_back(Describe(msg));
    // The handlers read fields from the cursor onwards, so it has to stand at the first one.
    XmsgSetCurrent(msg, 0);
    if (!client->handshaken) {
        HandleHandshake(client, msg, type);
    } else {
        X_STR dest = nullptr;
        XmsgGetDest(msg, &dest);
        // A keep-alive call is answered whatever its destination. For other messages the order
        // matters: HandleCache and HandlePss return true when they have dealt with a message, and
        // HandlePss hands ordinary messages to durable subscriptions before it returns false, so
        // Publish still routes them.
        if (type == kKeepAliveCall || ForServer(dest == nullptr ? "" : dest))
            HandleServerRequest(client, msg, type);
        else if (!HandleCache(client, msg, type) && !HandlePss(client, msg, type))
            Publish(client, msg, type);
    }
    // Counts handled messages, handshake ones included: with drop_after at 3 the third is still
    // handled in full and then the client is closed. The record may be read here even if a handler
    // closed the client.
    if (client->live && client->drop_after > 0 && --client->drop_after == 0)
        Close(client);
}

// Only a successful connect call or open call sets the handshaken flag, through the follow-up of
// its reply. After a client connect call or a keep-alive the next message comes here again.
void Server::HandleHandshake(Client *client, Xmsg msg, X_INT4 type) {
    switch (type) {
    case kConnectCall66:
    case kConnectCall:
    case kConnectCall74:
        HandleConnectCall(client, msg, type);
        return;
    case kClientConnectCall:
        HandleClientConnect(client, msg);
        return;
    case kClientOpenCall:
        HandleClientOpen(client, msg);
        return;
    case kKeepAliveCall:
        Reply(client, type, NewMessage(type + 1));
        return;
    default:
        // Only handshake requests and keep-alive probes come before the handshake.
        Close(client);
    }
}

// The three forms extend one another: 4 fields (project, ident, mode, subjects), 5 with the
// load-balancing flags, 7 with flags and credentials after those. A wrong count or field type
// closes the client without a reply.
void Server::HandleConnectCall(Client *client, Xmsg msg, X_INT4 type) {
    std::string project, ident;
    X_INT2 mode = 0;
    std::vector<std::string> subjects;
    std::vector<X_INT4> lb;
    X_INT4 wanted = type == kConnectCall66 ? 4 : type == kConnectCall ? 5 : 7;
    bool ok = NumFields(msg) == wanted && NextStr(msg, &project) && NextStr(msg, &ident) &&
              XmsgNextInt2(msg, &mode) && NextStrArray(msg, &subjects);
    // One flag per subject is required, because the follow-up below indexes both lists together.
    // The 4-field form leaves the list empty, which there stands for flag 1 on each subject.
    if (ok && type != kConnectCall66)
        ok = NextInt4Array(msg, &lb) && lb.size() == subjects.size();
    X_INT4 flags = 0;
    std::string credentials;
    if (ok && type == kConnectCall74)
        ok = NextFlag(msg, &flags) && NextStr(msg, &credentials);
    if (!ok) {
        Close(client);
        return;
    }
    AddForm(client, type == kConnectCall66 ? "_connect_call_66"
                    : type == kConnectCall ? "connect_call"
                                           : "connect_call_74");
    client->disconnect_mode = mode;
    const Answer &answer = answers_[type];
    Xmsg reply = NewMessage(type + 1);
    if (reply != nullptr) {
        XmsgAppendInt4(reply, answer.status);
        XmsgAppendStr(reply, answer.info.c_str());
        XmsgAppendStr(reply, settings_.prefix.c_str());
    }
    // Status 0 refuses the connection: the reply goes out without a follow-up, so the client stays
    // connected but not handshaken.
    if (answer.status == 0) {
        Reply(client, type, reply);
        return;
    }
    // Nothing is routed to the client before its reply is written.
    Reply(client, type, reply, [this, subjects, lb](Client *c) {
        c->handshaken = true;
        // A name already claimed on attaching is made absolute, so with the prefix "/app" a client
        // known as "x" becomes "/app/x". If that claim was refused, the name from the conn_init is
        // tried again.
        ClaimUniqueSubject(c, Absolute(c->usid.empty() ? c->init.unique_subject : c->usid));
        for (size_t i = 0; i < subjects.size(); i++)
            Subscribe(c, Absolute(subjects[i]), lb.empty() ? 1 : lb[i], true);
    });
}

void Server::HandleClientConnect(Client *client, Xmsg msg) {
    std::string ident;
    if (NumFields(msg) != 1 || !NextStr(msg, &ident)) {
        Close(client);
        return;
    }
    AddForm(client, "client_connect_call");
    Xmsg reply = NewMessage(kClientConnectCall + 1);
    if (reply != nullptr) {
        XmsgAppendStr(reply, ident.c_str());
        XmsgAppendInt4(reply, answers_[kClientConnectCall].code);
    }
    Reply(client, kClientConnectCall, reply);
}

// Ends in one of three ways: a failed password check sends the reply and closes the client, a
// scripted code other than 0 sends it and leaves the client without a handshake, and code 0
// completes the handshake.
void Server::HandleClientOpen(Client *client, Xmsg msg) {
    X_INT4 policy = 0, caps = 0;
    X_PTR data = nullptr;
    X_INT4 length = 0;
    X_INT2 mode = 0;
    std::string usid, project;
    if (NumFields(msg) != 6 || !XmsgNextInt4(msg, &policy) ||
        !XmsgNextBinary(msg, &data, &length) || !NextStr(msg, &usid) || !NextStr(msg, &project) ||
        !XmsgNextInt4(msg, &caps) || !XmsgNextInt2(msg, &mode)) {
        Close(client);
        return;
    }
    AddForm(client, "client_open_call");
    client->auth_policy = std::to_string(policy);
    client->auth_data = Hex(data, length);
    client->disconnect_mode = mode;
    X_INT4 code = answers_[kClientOpenCall].code;
    bool refused = false;
    if (check_password_) {
        bool match = false;
        // The exact length, 64 + 20 = 84 bytes, is tested before the two copies, which read that
        // much from the field.
        if (policy == 2 && length == static_cast<X_INT4>(kCredentialName + kCredentialRecord)) {
            const auto *bytes = static_cast<const char *>(data);
            // One byte longer than the name field and zeroed, so the name is terminated even when
            // it fills all 64 bytes.
            char name[kCredentialName + 1] = {};
            std::memcpy(name, bytes, kCredentialName);
            // Copied into an array of five words because the bytes in the message need not be
            // aligned for X_UINT4.
            X_UINT4 record[kCredentialRecord / 4];
            std::memcpy(record, bytes + kCredentialName, kCredentialRecord);
            match = user_ == name && XutPasswordCheck(password_.c_str(), record) != 0;
        }
        if (!match) {
            refused = true;
            // A scripted error code is kept; only a scripted success is turned into the denial.
            if (code == 0)
                code = X_ERR_SERVER_DENIED_ACCESS;
        } else {
            // Must be set before the follow-up claims the name, since ClaimUniqueSubject asks for
            // it when the name has another owner.
            client->passed = true;
        }
    }
    Xmsg reply = NewMessage(kClientOpenCall + 1);
    if (reply != nullptr) {
        XmsgAppendInt4(reply, code);
        XmsgAppendStr(reply, settings_.prefix.c_str());
    }
    if (refused) {
        // Nothing is routed to or from a client that failed the check.
        Reply(client, kClientOpenCall, reply, [this](Client *c) { Close(c); });
        return;
    }
    if (code != 0) {
        Reply(client, kClientOpenCall, reply);
        return;
    }
    Reply(client, kClientOpenCall, reply, [this, usid](Client *c) {
        c->handshaken = true;
        // The name in the open call goes before the one in the conn_init, which serves only when
        // the call leaves it empty.
        ClaimUniqueSubject(c, Absolute(usid.empty() ? c->init.unique_subject : usid));
    });
}

void Server::HandleServerRequest(Client *client, Xmsg msg, X_INT4 type) {
    switch (type) {
    case kKeepAliveCall:
        Reply(client, type, NewMessage(type + 1));
        return;
    // A missing mode leaves the one from the handshake in place, and the client is closed either
    // way.
    case kDisconnect: {
        X_INT2 mode = 0;
        if (XmsgNextInt2(msg, &mode))
            client->disconnect_mode = mode;
        Close(client);
        return;
    }
    case kSubscribe:
    case kSubscribe66:
        HandleSubscribe(client, msg, type);
        return;
    case kBatchSubscribe:
        HandleBatch(client, msg);
        return;
    default:
        // Each handler returns false for types that are not its own, so a request falls through
        // from monitoring to polls and then to the last handler.
        if (HandleMonitor(client, msg, type) || HandlePoll(client, msg, type))
            return;
        // Requests the server does not know are recorded and not answered.
        HandleGmdRequest(client, msg, type);
        return;
    }
}

// The newer form has three fields (subject, on or off, load balancing); the older has two and
// counts as load-balanced. A malformed request or invalid subject closes the client, as there is
// no reply to carry an error.
void Server::HandleSubscribe(Client *client, Xmsg msg, X_INT4 type) {
    std::string subject;
    X_INT4 flag = 0, lb = 1;
    bool ok = NumFields(msg) == (type == kSubscribe ? 3 : 2) && NextStr(msg, &subject) &&
              NextFlag(msg, &flag);
    if (ok && type == kSubscribe)
        ok = NextFlag(msg, &lb);
    if (!ok || !XsubjectValid(subject.c_str())) {
        Close(client);
        return;
    }
    Subscribe(client, Absolute(subject), lb != 0 ? 1 : 0, flag != 0);
}

// A malformed batch closes the client, but one bad subject only earns an error code at its place
// in the results while the others are still handled. Subscriptions take effect before the reply is
// made, so a delayed or skipped reply does not hold them back.
void Server::HandleBatch(Client *client, Xmsg msg) {
    std::vector<std::string> subjects;
    std::vector<X_INT4> lb;
    X_INT4 flag = 0;
    if (NumFields(msg) != 3 || !NextStrArray(msg, &subjects) || !NextInt4Array(msg, &lb) ||
        !NextFlag(msg, &flag) || lb.size() != subjects.size()) {
        Close(client);
        return;
    }
    std::vector<X_INT4> results;
    for (size_t i = 0; i < subjects.size(); i++) {
        std::string name = Absolute(subjects[i]);
        X_INT4 result = 0;
        // A scripted result may be set under the name as the client sent it or under the absolute
        // one: for "x" with the prefix "/app", "x" is tried first, then "/app/x". A scripted
        // result also takes the place of the validity test.
        auto it = batch_results_.find(Lower(subjects[i]));
        if (it == batch_results_.end())
            it = batch_results_.find(Lower(name));
        if (it != batch_results_.end())
            result = it->second;
        else if (!XsubjectValid(name.c_str()))
            result = X_ERR_VALUE_INVALID;
        if (result == 0)
            Subscribe(client, name, lb[i] != 0 ? 1 : 0, flag != 0);
        results.push_back(result);
    }
    Xmsg reply = NewMessage(kBatchSubscribe + 1);
    if (reply != nullptr) {
        // These pointers lead into subjects, which must not change until the append is done. The
        // reply repeats the names as sent, without the prefix.
        std::vector<X_CONST_STR> names;
        for (const auto &s : subjects)
            names.push_back(s.c_str());
        XmsgAppendStrArray(reply, Elements(names), static_cast<X_INT4>(names.size()));
        XmsgAppendInt4Array(reply, Elements(lb), static_cast<X_INT4>(lb.size()));
        XmsgAppendInt4(reply, flag);
        XmsgAppendInt4Array(reply, Elements(results), static_cast<X_INT4>(results.size()));
    }
    Reply(client, kBatchSubscribe, reply);
}

void Server::SetBatchResult(const std::string &subject, X_INT4 result) {
    batch_results_[Lower(subject)] = result;
}

// An empty user turns the check off. Clients that already passed keep that mark.
void Server::SetCredentials(const std::string &user, const std::string &password) {
    user_ = user;
    password_ = password;
    check_password_ = !user.empty();
}

// The link stays open and the client's messages are still handled; Reply and Publish merely send
// it nothing. Inject does not look at this flag.
bool Server::Silence(X_INT4 id, bool on) {
    Client *client = Live(id);
    if (client == nullptr)
        return false;
    client->silenced = on;
    return true;
}

// An after of 0 or less closes the client now; 1 closes it once its next message has been handled.
bool Server::Drop(X_INT4 id, X_INT4 after) {
    Client *client = Live(id);
    if (client == nullptr)
        return false;
    if (after <= 0)
        Close(client);
    else
        client->drop_after = after;
    return true;
}

// Sends straight to the client, even before its handshake. The message stays the caller's, and
// true means that the client was live, not that the packet was queued.
bool Server::Inject(X_INT4 id, Xmsg msg) {
    Client *client = Live(id);
    if (client == nullptr || msg == nullptr)
        return false;
    Deliver(client, msg);
    return true;
}

std::vector<std::string> Server::DiscoveryReplies(const char *request, size_t length) {
    counts_.udp_requests++;
    std::vector<std::string> out;
    // The NUL must lie within the received length, since the text is read as a C string from here
    // on.
    const char *end = static_cast<const char *>(std::memchr(request, '\0', length));
    if (end == nullptr)
        return out;
    std::string text(request, end);
    char *rest = nullptr;
    long protocol = std::strtol(text.c_str(), &rest, 10);
    // Accepts a number of at least 46, exactly one space and then some text: "46 demo" passes,
    // while "45 demo", "46" and "46  demo" with two spaces get no reply.
    if (rest == text.c_str() || protocol < kDiscoveryProtocol || *rest != ' ' || rest[1] == '\0' ||
        rest[1] == ' ')
        return out;
    if (!udp_script_.empty())
        return udp_script_;
    std::string reply = std::to_string(settings_.version) + " " + settings_.name +
                        " tcp:" + settings_.advertised_host + ":" + std::to_string(settings_.port);
    if (reply.size() > kDiscoveryMax - 1)
        reply.resize(kDiscoveryMax - 1);
    reply.push_back('\0');
    out.push_back(reply);
    return out;
}

// Works for closed clients too, whose subscriptions are then empty. Most values are copies, but
// received and watches point into the record and go on changing with it.
bool Server::View(X_INT4 id, ClientView *view) const {
    auto it = clients_.find(id);
    if (it == clients_.end())
        return false;
    const Client &c = *it->second;
    view->id = c.id;
    view->live = c.live;
    view->handshaken = c.handshaken;
    view->unique_subject = c.usid;
    view->init = c.init;
    view->form = c.form;
    view->auth_policy = c.auth_policy;
    view->auth_data = c.auth_data;
    view->disconnect_mode = c.disconnect_mode;
    view->subscriptions.assign(c.subs.begin(), c.subs.end());
    view->received = &c.received;
    view->num_received = c.num_received;
    view->watches = &c.watches;
    return true;
}

// A key of digits alone is taken as an id and not tried as a name. Returns 0 when nothing matches;
// the id found may belong to a closed client.
X_INT4 Server::Find(const std::string &key) const {
    if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
        X_INT4 id = std::atoi(key.c_str());
        return clients_.count(id) != 0 ? id : 0;
    }
    Client *owner = Owner(key);
    if (owner != nullptr)
        return owner->id;
    // A closed client still answers to its last name, the newest first.
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        if (Lower(it->second->usid) == Lower(key) ||
            Lower(it->second->init.unique_subject) == Lower(key))
            return it->first;
    return 0;
}

// Closed clients are included, in ascending order of id; NumLive counts only the live ones.
std::vector<X_INT4> Server::Ids() const {
    std::vector<X_INT4> out;
    for (const auto &entry : clients_)
        out.push_back(entry.first);
    return out;
}

X_INT4 Server::NumLive() const {
    X_INT4 n = 0;
    for (const auto &entry : clients_)
        n += entry.second->live ? 1 : 0;
    return n;
}

} // namespace plex::server

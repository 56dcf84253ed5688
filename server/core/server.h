// The stand-in message server's logic, apart from its sockets: client records, the
// answers to handshakes and requests, the subscription table and routing, discovery
// replies, and the scripted answers and faults that tests drive through the control
// channel. The program (server/main.cpp) feeds it the messages its connections read and
// gives it a Peer per client to write to; unit tests feed it in-process.
//
// One thread: nothing here takes a lock.
#pragma once

#include <plexcore/msg/msg.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plex::server {

// Where the core writes one client's packets. Queue takes the bytes of a serialised
// packet (its length word first) into the client's output; Close ends the client after
// what is queued has gone, as far as the link takes it.
class Peer {
  public:
    virtual ~Peer() = default;
    // The protocol version the client's packets are serialised for.
    virtual X_INT4 Version() const = 0;
    virtual bool Queue(const X_UCHAR *packet, X_INT4 length) = 0;
    // Bytes queued and not yet taken by the link.
    virtual X_INT8 Unsent() const = 0;
    virtual void Close() = 0;
};

// Delays: the program runs them as timers of its manager, tests by hand.
class Scheduler {
  public:
    virtual ~Scheduler() = default;
    virtual void After(double seconds, std::function<void()> task) = 0;
};

// What a client said in its "conn_init".
struct ConnInit {
    std::string unique_subject;
    std::string node;
    std::string user;
    X_INT4 pid = 0;
    std::string arch;
};

// One message as the server received it, for inspection.
struct Received {
    X_INT4 type = 0;
    std::string dest;
    std::string sender;
    std::string sender_server;
    X_UINT4 seq_num = 0;
    X_INT4 delivery_mode = 0;
    X_INT4 resend_mode = 0;
    X_INT4 lb_mode = 0;
    std::string stream_id;
    std::string scope;  // the scope items, comma separated
    std::string fields; // "type:value" items, blank separated, values escaped
};

struct Client;

// A scripted answer of one request type.
struct Answer {
    X_INT4 status = 1;
    X_INT4 code = 0;
    std::string info = "reridira ready";
    bool info_set = false;
};

struct Settings {
    std::string name = "reridira";
    std::string unique_subject = "/reridira/server";
    X_INT4 version = 78;
    std::string prefix;
    X_INT8 slow_consumer_limit = 64LL * 1024 * 1024;
    std::string advertised_host = "127.0.0.1";
    X_INT4 port = 5101;
    bool record = true;
    // Received messages kept per client for inspection; later ones are only counted.
    X_INT4 record_limit = 100000;
};

struct Counts {
    X_INT8 accepts = 0;
    X_INT8 udp_requests = 0;
    X_INT8 dropped_acks = 0;
    X_INT8 routed = 0;
    X_INT8 closed = 0;
};

class Server {
  public:
    Server(Settings settings, Scheduler *scheduler);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    Settings &settings() { return settings_; }
    const Counts &counts() const { return counts_; }

    // A client whose init exchange completed: its number (1, 2, ...). The core does not
    // own the peer; the caller keeps it until Detach.
    X_INT4 Attach(Peer *peer, const ConnInit &init);
    // Handles one message the client sent; the caller keeps the message.
    void Receive(X_INT4 id, Xmsg msg);
    // The client's link is gone.
    void Detach(X_INT4 id);

    // Scripting.
    Answer &AnswerOf(X_INT4 request_type) { return answers_[request_type]; }
    void SetBatchResult(const std::string &subject, X_INT4 result);
    void SkipReplies(X_INT4 request_type, X_INT4 count) { skip_[request_type] += count; }
    void DelayReplies(X_INT4 request_type, double seconds) { delay_[request_type] = seconds; }
    void SetCredentials(const std::string &user, const std::string &password);
    bool Silence(X_INT4 id, bool on);
    // Closes the client now (after 0 messages) or once it has sent count more messages.
    bool Drop(X_INT4 id, X_INT4 after);
    // Sends a message to the client as it stands (header items included); false when
    // there is no such live client.
    bool Inject(X_INT4 id, Xmsg msg);

    // Discovery: the reply datagrams for one request, none for one to ignore.
    std::vector<std::string> DiscoveryReplies(const char *request, size_t length);
    // Scripted discovery replies replace the standard one; the bytes are sent as given.
    void ScriptDiscovery(std::vector<std::string> replies) { udp_script_ = std::move(replies); }

    // Inspection.
    struct ClientView {
        X_INT4 id;
        bool live;
        bool handshaken;
        std::string unique_subject;
        ConnInit init;
        std::string form; // the handshake forms received, in order, comma separated
        std::string auth_policy;
        std::string auth_data; // hex
        X_INT4 disconnect_mode;
        std::vector<std::pair<std::string, X_INT4>> subscriptions; // name, lb flag
        const std::vector<Received> *received;
        X_INT8 num_received;
        const std::set<std::string> *watches; // the set-watch requests now on
    };
    bool View(X_INT4 id, ClientView *view) const;
    // The client's number for a number text or a unique subject (any case); 0 for none.
    X_INT4 Find(const std::string &key) const;
    std::vector<X_INT4> Ids() const;
    X_INT4 NumLive() const;

  private:
    void Close(Client *client);
    // Sends a reply as the scripted faults say (now, after a delay, or not at all); after
    // runs once the reply is queued, with the client still live.
    void Reply(Client *client, X_INT4 request_type, Xmsg reply,
               std::function<void(Client *)> after = {});
    void Deliver(Client *client, Xmsg msg);
    void HandleHandshake(Client *client, Xmsg msg, X_INT4 type);
    void HandleServerRequest(Client *client, Xmsg msg, X_INT4 type);
    // Monitoring requests (server/core/monitor.cpp): true when the type is one.
    bool HandleMonitor(Client *client, Xmsg msg, X_INT4 type);
    // Polls the server answers itself (server/core/poll.cpp): true when the type is one.
    bool HandlePoll(Client *client, Xmsg msg, X_INT4 type);
    void HandleConnectCall(Client *client, Xmsg msg, X_INT4 type);
    void HandleClientConnect(Client *client, Xmsg msg);
    void HandleClientOpen(Client *client, Xmsg msg);
    void HandleBatch(Client *client, Xmsg msg);
    void HandleSubscribe(Client *client, Xmsg msg, X_INT4 type);
    // Guaranteed-delivery requests and server stop (gmd.cpp): false for another type.
    bool HandleGmdRequest(Client *client, Xmsg msg, X_INT4 type);
    // The cache service (cache.cpp): answers a cache request, keeps a published message of
    // a cached subject; false when the message is none of its business.
    bool HandleCache(Client *client, Xmsg msg, X_INT4 type);
    // The persistent-session service (pss.cpp): answers a session request, hands a
    // published message to its durable subscriptions; false when the message is to be
    // routed.
    bool HandlePss(Client *client, Xmsg msg, X_INT4 type);
    void PssFanOut(Xmsg msg);
    void Publish(Client *client, Xmsg msg, X_INT4 type);
    bool Subscribe(Client *client, const std::string &name, X_INT4 lb, bool on);
    void Unsubscribe(Client *client);
    void ClaimUniqueSubject(Client *client, const std::string &usid);
    std::string Absolute(const std::string &name) const;
    Client *Live(X_INT4 id) const;
    Client *Owner(std::string_view usid) const;
    // Forgets every cached route: a subscription or a unique subject changed.
    void RoutesChanged() {
        routes_.clear();
        routes_gen_++;
    }
    Xmsg NewMessage(X_INT4 type);
    // The packet of a message for a peer of the version, in the scratch buffer: its
    // address, or NULL when it cannot be made.
    const X_UCHAR *Pack(Xmsg msg, X_INT4 version, X_INT4 *length);
    bool Serialise(Xmsg msg, X_INT4 version, std::vector<X_UCHAR> *out);
    void QueueTo(Client *client, const X_UCHAR *packet, X_INT4 length);

    Settings settings_;
    Scheduler *scheduler_;
    Counts counts_;
    std::map<X_INT4, std::unique_ptr<Client>> clients_;
    std::map<std::string, Client *> owners_; // lower-case unique subject -> client
    XsubjectTable table_ = nullptr;
    std::map<X_INT4, Answer> answers_;
    std::map<std::string, X_INT4> batch_results_;
    std::map<X_INT4, X_INT4> skip_;
    std::map<X_INT4, double> delay_;
    std::string user_;
    std::string password_;
    bool check_password_ = false;
    std::vector<std::string> udp_script_;
    std::map<std::string, X_UINT8> lb_turn_;
    // What a destination matched, kept until any subscription or unique subject changes:
    // each subscribed client once (true when one of its matching subscriptions has lb
    // flag 0), in the order the table gave them, and the client the destination names.
    struct Route {
        std::vector<std::pair<Client *, bool>> subs;
        Client *owner = nullptr;
    };
    std::unordered_map<std::string, Route> routes_;
    X_UINT8 routes_gen_ = 1; // counts the changes that drop the cached routes
    // Working space of one published message, kept to spare an allocation per message.
    std::string route_key_;
    mutable std::string lower_key_;
    std::vector<std::pair<Client *, bool>> targets_;
    std::vector<Client *> shared_;
    X_INT4 next_id_ = 1;
    XutBufRec scratch_{};
    struct CacheState;
    struct CacheStateDeleter {
        void operator()(CacheState *state) const;
    };
    std::unique_ptr<CacheState, CacheStateDeleter> cache_;
    struct PssState;
    struct PssStateDeleter {
        void operator()(PssState *state) const;
    };
    std::unique_ptr<PssState, PssStateDeleter> pss_;
};

// The elements of a vector for an array append, which refuses a NULL array even for
// no elements.
template <typename T> const T *Elements(const std::vector<T> &v) {
    static const T none{};
    return v.empty() ? &none : v.data();
}

// Text forms for the control channel: a value escaped so that it holds no blank, and
// back.
std::string Escape(const std::string &text);
std::string Unescape(const std::string &text);

} // namespace plex::server

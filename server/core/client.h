// The server's record of one client, shared by the core's modules.
#pragma once

#include "server/core/server.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace plex::server {

struct Client {
    X_INT4 id = 0;
    Peer *peer = nullptr;
    bool live = true;
    bool handshaken = false;
    bool silenced = false;
    bool passed = false;    // its "client_open_call" passed the password check
    X_INT4 drop_after = -1; // messages still taken before it is dropped; -1 never
    ConnInit init;
    std::string usid; // the unique subject it goes by
    std::string form;
    std::string auth_policy;
    std::string auth_data;
    X_INT4 disconnect_mode = -1;
    std::map<std::string, X_INT4> subs; // subscribed pattern -> lb flag
    std::vector<Received> received;
    std::set<std::string> watches; // set-watch requests now on: type and fields
    X_INT8 num_received = 0;
    // Guaranteed messages of another client (by number) delivered here and not yet
    // acknowledged.
    std::map<X_INT4, X_INT8> unacked;
    // The sender item of its last published message and the live client it names, good
    // while no unique subject changes (the server's route generation).
    std::string last_sender;
    Client *last_named = nullptr;
    X_UINT8 last_sender_gen = 0;
};

// The clients subscribed under one pattern of the subject table, with their lb flags, in
// the order they subscribed.
struct Pattern {
    std::string name;
    std::vector<std::pair<Client *, X_INT4>> subs;
};

// The lower-case form of a text, for comparisons without case.
std::string Lower(const std::string &text);
// Whether a destination names the server itself.
bool ForServer(std::string_view dest);
// The description of a received message.
Received Describe(Xmsg msg);

} // namespace plex::server

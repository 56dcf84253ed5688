// The server's answers to guaranteed-delivery requests ("gmd_init_call",
// "gmd_status_call") and to "server_stop_call"; "gmd_delete" and "gmd_nack" are only
// recorded.
#include <plexcore/msg/field.h>
#include <plexcore/msg/read.h>

#include <string>
#include <vector>

#include "server/core/client.h"

namespace plex::server {

namespace {

constexpr X_INT4 kServerStopCall = -4;
constexpr X_INT4 kServerStopResult = -3;
constexpr X_INT4 kGmdStatusCall = -16;
constexpr X_INT4 kGmdStatusResult = -15;
constexpr X_INT4 kGmdInitCall = -78;
constexpr X_INT4 kGmdInitResult = -77;

} // namespace

bool Server::HandleGmdRequest(Client *client, Xmsg msg, X_INT4 type) {
    switch (type) {
    case kGmdInitCall: {
        X_STR subject = nullptr;
        if (!XmsgNextStr(msg, &subject))
            return true; // a malformed request gets no answer
        Xmsg reply = NewMessage(kGmdInitResult);
        if (reply != nullptr)
            XmsgAppendStr(reply, subject);
        Reply(client, type, reply);
        return true;
    }
    case kGmdStatusCall: {
        X_INT4 seq_num = 0;
        if (!XmsgNextInt4(msg, &seq_num))
            return true;
        // Per message the server keeps no account: the clients that still owe this one an
        // acknowledgement of any of its guaranteed messages are pending, none succeeded or
        // failed.
        std::vector<std::string> pending;
        for (const auto &[id, other] : clients_) {
            auto it = other->unacked.find(client->id);
            if (other->live && it != other->unacked.end() && it->second > 0)
                pending.push_back(other->usid);
        }
        const std::vector<X_CONST_STR> none;
        std::vector<X_CONST_STR> names;
        for (const std::string &name : pending)
            names.push_back(name.c_str());
        Xmsg reply = NewMessage(kGmdStatusResult);
        if (reply != nullptr) {
            XmsgAppendInt4(reply, seq_num);
            XmsgAppendStrArray(reply, Elements(none), 0);
            XmsgAppendStrArray(reply, Elements(none), 0);
            XmsgAppendStrArray(reply, Elements(names), static_cast<X_INT4>(names.size()));
        }
        Reply(client, type, reply);
        return true;
    }
    case kServerStopCall: {
        // The stand-in answers and keeps running: tests stop it through its control
        // channel.
        X_INT4 stop_type = 0;
        if (!XmsgNextInt4(msg, &stop_type))
            return true;
        std::string text = stop_type >= 1 && stop_type <= 4
                               ? settings_.name + " stop type " + std::to_string(stop_type)
                               : settings_.name + " unknown stop type";
        Xmsg reply = NewMessage(kServerStopResult);
        if (reply != nullptr)
            XmsgAppendStr(reply, text.c_str());
        Reply(client, type, reply);
        return true;
    }
    default:
        return false;
    }
}

} // namespace plex::server

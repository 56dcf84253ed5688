// The persistent-session service of the stand-in, under the unique subject "/_pss/server"
// (the sender of its replies and the request destination a begin names). It begins
// sessions, keeps durable subscriptions by their key, confirms persistent publications and
// routes the published message, and delivers every message published to the subject of a
// durable subscription to the subscription's destination as a
// "pss_durable_subscribe_message" (version, key, sequence number, resend 0, count 1, the
// message), holding deliveries while that destination has no live client and handing them
// over when the subscription is renewed. Replies carry status 1, or the status scripted
// with `answer TYPE status=N`; acknowledgements and terminations get no reply.
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/read.h>
#include <plexcore/msg/subject.h>

#include <deque>
#include <map>
#include <string>

#include "server/core/client.h"

namespace plex::server {

namespace {

constexpr X_INT4 kPssFirst = -20401;
constexpr X_INT4 kPssLast = -20000;
constexpr X_INT4 kDurableSubscribe = -20000;
constexpr X_INT4 kDurableMessage = -20002;
constexpr X_INT4 kBegin = -20100;
constexpr X_INT4 kPublish = -20300;
constexpr const char *kPssSubject = "/_pss/server";

struct Header {
    std::string client_id;
    std::string session_id;
};

bool ReadHeader(Xmsg msg, Header *header) {
    X_INT4 version = 0;
    X_STR client_id = nullptr, session_id = nullptr;
    if (!XmsgNextInt4(msg, &version) || !XmsgNextStr(msg, &client_id) ||
        !XmsgNextStr(msg, &session_id))
        return false;
    header->client_id = client_id != nullptr ? client_id : "";
    header->session_id = session_id != nullptr ? session_id : "";
    return true;
}

} // namespace

struct Server::PssState {
    struct Durable {
        std::string topic;
        std::string dest;
        X_INT4 seq = 0;
        std::deque<Xmsg> held;
    };
    std::map<std::string, Durable> durable;
    X_INT4 sessions = 0;
    ~PssState() {
        for (auto &[key, entry] : durable)
            for (Xmsg held : entry.held)
                XmsgDestroy(held);
    }
};

void Server::PssStateDeleter::operator()(PssState *state) const {
    delete state;
}

void Server::PssFanOut(Xmsg msg) {
    X_STR dest = nullptr;
    if (pss_ == nullptr || !XmsgGetDest(msg, &dest) || dest == nullptr)
        return;
    for (auto &[key, entry] : pss_->durable) {
        X_INT4 covered = 0;
        if (!XsubjectCover(entry.topic.c_str(), dest, &covered) || covered == 0)
            continue;
        Xmsg delivery = NewMessage(kDurableMessage);
        if (delivery == nullptr)
            continue;
        XmsgSetDest(delivery, entry.dest.c_str());
        XmsgAppendInt4(delivery, 1);
        XmsgAppendStr(delivery, key.c_str());
        XmsgAppendInt4(delivery, ++entry.seq);
        XmsgAppendInt4(delivery, 0);
        XmsgAppendInt4(delivery, 1);
        XmsgAppendMsg(delivery, msg);
        XmsgSetSender(delivery, kPssSubject);
        Client *to = Owner(entry.dest);
        if (to != nullptr && to->live && to->handshaken) {
            Deliver(to, delivery);
            XmsgDestroy(delivery);
        } else {
            entry.held.push_back(delivery);
        }
    }
}

bool Server::HandlePss(Client *client, Xmsg msg, X_INT4 type) {
    if (type < kPssFirst || type > kPssLast) {
        PssFanOut(msg);
        return false;
    }
    if (pss_ == nullptr)
        pss_.reset(new PssState);
    Header header;
    if (!ReadHeader(msg, &header))
        return true; // a malformed request gets no answer
    // The reply of a request: version, client id, session id, status, then more.
    auto reply_of = [&](X_INT4 reply_type, const std::string &session_id) {
        Xmsg reply = NewMessage(reply_type);
        if (reply != nullptr) {
            XmsgSetSender(reply, kPssSubject);
            XmsgAppendInt4(reply, 1);
            XmsgAppendStr(reply, header.client_id.c_str());
            XmsgAppendStr(reply, session_id.c_str());
            XmsgAppendInt4(reply, AnswerOf(type).status);
        }
        return reply;
    };
    switch (type) {
    case kBegin: {
        std::string session_id = "pss-" + std::to_string(++pss_->sessions);
        Xmsg reply = reply_of(type - 1, session_id);
        if (reply != nullptr)
            XmsgAppendStr(reply, kPssSubject);
        Reply(client, type, reply);
        return true;
    }
    case kDurableSubscribe: {
        X_STR key = nullptr, subject = nullptr, dest = nullptr;
        X_INT4 flag = 0;
        if (!XmsgNextStr(msg, &key) || !XmsgNextStr(msg, &subject) || !XmsgNextStr(msg, &dest) ||
            !XmsgNextInt4(msg, &flag) || key == nullptr || subject == nullptr || dest == nullptr)
            return true;
        bool ok = AnswerOf(type).status == 1;
        if (ok && flag == 1) {
            PssState::Durable &entry = pss_->durable[key];
            entry.topic = subject;
            entry.dest = dest;
        } else if (ok) {
            auto it = pss_->durable.find(key);
            if (it != pss_->durable.end()) {
                for (Xmsg held : it->second.held)
                    XmsgDestroy(held);
                pss_->durable.erase(it);
            }
        }
        Reply(client, type, reply_of(type - 1, header.session_id));
        if (ok && flag == 1) {
            PssState::Durable &entry = pss_->durable[key];
            Client *to = Owner(entry.dest);
            while (to != nullptr && to->live && !entry.held.empty()) {
                Deliver(to, entry.held.front());
                XmsgDestroy(entry.held.front());
                entry.held.pop_front();
            }
        }
        return true;
    }
    case kPublish: {
        X_INT4 seq_num = 0;
        Xmsg nested = nullptr;
        if (!XmsgNextInt4(msg, &seq_num) || !XmsgNextMsg(msg, &nested))
            return true;
        bool ok = AnswerOf(type).status == 1;
        Reply(client, type, reply_of(type - 1, header.session_id));
        if (ok) {
            Xmsg copy = XmsgClone(nested);
            if (copy != nullptr) {
                X_INT4 nested_type = 0;
                XmsgGetTypeNum(copy, &nested_type);
                PssFanOut(copy);
                Publish(client, copy, nested_type);
                XmsgDestroy(copy);
            }
        }
        return true;
    }
    default:
        return true; // acknowledgements, terminations and the rest: recorded only
    }
}

} // namespace plex::server

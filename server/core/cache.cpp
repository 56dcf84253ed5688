// The cache service of the stand-in: a subject is cached once a "cache_start" asks for it
// (its last N published messages, N from the request), until a "cache_stop". A
// "cache_request" is answered with a "cache_response" holding the cached messages of its
// subject, at most the number asked for and, for a delta time above 0, no older than that
// many seconds; a "cache_lv_request" with a "cache_lv_response" holding the last one. The
// "no_resp" forms and the guaranteed-delivery messages of the cache protocol are taken and
// not answered. Every answer goes to the requester alone.
#include <plexcore/ipc/cache.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/read.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>

#include "server/core/client.h"

namespace plex::server {

namespace {

constexpr X_INT4 kCacheResponse = -10050;
constexpr X_INT4 kCacheRequest = -10051;
constexpr X_INT4 kCacheStart = -10052;
constexpr X_INT4 kCacheStop = -10053;
constexpr X_INT4 kCacheLvResponse = -10066;
constexpr X_INT4 kCacheLvRequest = -10067;
// The other types of the protocol, taken without an answer.
constexpr X_INT4 kCacheFirst = -10069;
constexpr X_INT4 kCacheLast = -10050;
// However many a "cache_start" asks for, a subject keeps no more than this.
constexpr X_INT4 kMostKept = 1000;

using Clock = std::chrono::steady_clock;

struct Kept {
    Xmsg msg;
    Clock::time_point when;
};

} // namespace

struct Server::CacheState {
    struct Subject {
        X_INT4 keep = 1;
        std::deque<Kept> msgs;
    };
    std::map<std::string, Subject> subjects; // lower-case subject
    // The server itself makes no server connection, which would create the types.
    CacheState() { XipcSrvCacheCreateUdms(); }
    ~CacheState() {
        for (auto &[name, subject] : subjects)
            for (Kept &kept : subject.msgs)
                XmsgDestroy(kept.msg);
    }
};

void Server::CacheStateDeleter::operator()(CacheState *state) const {
    delete state;
}

bool Server::HandleCache(Client *client, Xmsg msg, X_INT4 type) {
    if (type < kCacheFirst || type > kCacheLast) {
        if (cache_ == nullptr || cache_->subjects.empty())
            return false;
        X_STR dest = nullptr;
        if (!XmsgGetDest(msg, &dest) || dest == nullptr)
            return false;
        auto it = cache_->subjects.find(Lower(dest));
        if (it == cache_->subjects.end())
            return false;
        Xmsg copy = XmsgClone(msg);
        if (copy != nullptr) {
            it->second.msgs.push_back({copy, Clock::now()});
            while (static_cast<X_INT4>(it->second.msgs.size()) > it->second.keep) {
                XmsgDestroy(it->second.msgs.front().msg);
                it->second.msgs.pop_front();
            }
        }
        return false; // published as well
    }
    if (cache_ == nullptr)
        cache_.reset(new CacheState);
    X_STR subject = nullptr;
    X_INT4 count = 1;
    X_REAL8 delta = 0.0;
    switch (type) {
    case kCacheStart:
        if (XmsgNextStr(msg, &subject) && XmsgNextInt4(msg, &count)) {
            CacheState::Subject &entry = cache_->subjects[Lower(subject)];
            entry.keep = count < 1 ? 1 : count > kMostKept ? kMostKept : count;
        }
        return true;
    case kCacheStop:
        if (XmsgNextStr(msg, &subject)) {
            auto it = cache_->subjects.find(Lower(subject));
            if (it != cache_->subjects.end()) {
                for (Kept &kept : it->second.msgs)
                    XmsgDestroy(kept.msg);
                cache_->subjects.erase(it);
            }
        }
        return true;
    case kCacheRequest:
    case kCacheLvRequest: {
        if (!XmsgNextStr(msg, &subject))
            return true;
        if (type == kCacheRequest && !(XmsgNextInt4(msg, &count) && XmsgNextReal8(msg, &delta)))
            return true;
        Xmsg reply = NewMessage(type == kCacheRequest ? kCacheResponse : kCacheLvResponse);
        auto it = cache_->subjects.find(Lower(subject));
        if (reply != nullptr && it != cache_->subjects.end()) {
            const std::deque<Kept> &msgs = it->second.msgs;
            size_t want = count < 0 ? 0 : static_cast<size_t>(count);
            size_t first = msgs.size() > want ? msgs.size() - want : 0;
            Clock::time_point oldest =
                Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(delta > 0.0 ? delta : 0.0));
            for (size_t i = first; i < msgs.size(); ++i)
                if (delta <= 0.0 || msgs[i].when >= oldest)
                    XmsgAppendMsg(reply, msgs[i].msg);
        }
        Reply(client, type, reply);
        return true;
    }
    default:
        return true;
    }
}

} // namespace plex::server

// Extended subscriptions: subscribing with a load of the current values from the cache
// service, and durable subscriptions held by the persistent-session server.
#include <plexcore/conn/conn.h>
#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/cache.h>
#include <plexcore/ipc/pss.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/msg.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>

#include <atomic>
#include <strings.h>

#include "client/srv/srvconn_internal.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"

namespace {

namespace msg = plex::ut::msg;

// A refusal reported by catalog message leaves the caller's error number as it was.
template <typename... A> void Report(X_INT4 level, X_INT4 number, A... args) {
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutOutCat(level, number, args...);
    XutErrNumRestore(state);
}

// These three are alternatives compared with kind, unlike the option flags below, which are tested
// as bits and may be combined.
constexpr X_INT4 kPlain = 0;
constexpr X_INT4 kCacheLoad = 1;
constexpr X_INT4 kDurable = 2;
constexpr X_INT4 kInitialLoad = 1; // option flags
constexpr X_INT4 kLatestValue = 2;

// Durable subscriptions of every object of the process: the persistent session is
// process-wide too, and ends with the last of them.
std::atomic<X_INT4> durable_count{0};

// The subject is borrowed from the option lookup; nothing here frees it.
struct CacheOptions {
    X_REAL8 timeout = 0.0;
    X_STR subject = nullptr;
};

// The object's cache request options; false (reported) when one is missing or unreadable.
bool ReadCacheOptions(XipcSrvConn srv, CacheOptions *out) {
    // Lookup and conversion fail separately, so the report tells a missing option from an
    // unreadable one. When the subject fails, the timeout in out has already been written, so
    // callers must use out only after true.
    XutOption timeout = ipcSrvConnOptionLookup(srv, "cache_request_timeout");
    if (timeout == nullptr) {
        Report(1, msg::kSrvCacheOptionMissing, "cache_request_timeout");
        return false;
    }
    if (!XutOptionGetNum(timeout, &out->timeout)) {
        Report(1, msg::kSrvCacheOptionUnreadable, "cache_request_timeout");
        return false;
    }
    XutOption subject = ipcSrvConnOptionLookup(srv, "cache_request_subject");
    if (subject == nullptr) {
        Report(1, msg::kSrvCacheOptionMissing, "cache_request_subject");
        return false;
    }
    if (!XutOptionGetStr(subject, &out->subject) || out->subject == nullptr) {
        Report(1, msg::kSrvCacheOptionUnreadable, "cache_request_subject");
        return false;
    }
    return true;
}

// A live message for the subject read while its latest value was asked for.
struct LiveSeen {
    X_CONST_STR subject;
    bool seen = false;
};

// Runs as a read callback while the cache request is pending, and does no more than raise the flag
// that LoadFromCache checks. The comparison ignores case under a fixed C locale, so "Demo/News"
// matches "demo/news" whatever locale the process has set.
void NoteLive(X_PTR /*conn*/, X_PTR call_data, X_PTR argument) {
    auto *data = static_cast<XconnReadCbData *>(call_data);
    auto *live = static_cast<LiveSeen *>(argument);
    X_STR dest = nullptr;
    if (data != nullptr && data->msg != nullptr && XmsgGetDest(data->msg, &dest) &&
        dest != nullptr && strcasecmp_l(dest, live->subject, plex::ut::CLocale()) == 0)
        live->seen = true;
}

// Asks the cache for the subject's values (count -1 all, 1 the latest), waits for the
// response and, unless skip says otherwise, processes each message nested in it.
X_BOOL LoadFromCache(XipcSrvConn srv, X_CONST_STR subject, const CacheOptions &options,
                     X_INT4 count, const char *what, const LiveSeen *skip) {
    // The return value tells whether the request succeeded, not whether values came: with no
    // response after a successful request it is still TRUE.
    Xmsg response = nullptr;
    X_BOOL requested;
    {
        // The exclusive hold spans the request and the search for its response, so no other holder
        // of the lock comes between them. It ends before the nested messages are processed.
        plex::ipc::SrvWriteHold hold(srv);
        requested = XipcSrvConnCacheRequestMsg(srv, subject, options.subject, 0, count, -1.0,
                                               options.timeout);
        XmsgMt mt = XmsgMtLookupByNum(X_MT_CACHE_RESPONSE);
        if (requested && mt != nullptr)
            response = XipcSrvConnMsgSearchType(srv, options.timeout, mt);
    }
    if (response == nullptr)
        return requested;
    X_INT4 saved = XutErrNumGet();
    // A live message read during the wait may be newer than the cached value, so the cached one is
    // dropped rather than processed after it. The response is still freed below.
    if (skip == nullptr || !skip->seen) {
        // Reading starts from the first field. A nested message that fails to process is logged,
        // and the loop goes on to the next.
        XmsgSetCurrent(response, 0);
        Xmsg nested = nullptr;
        while (XmsgNextMsg(response, &nested) && nested != nullptr) {
            if (!XipcSrvConnMsgProcess(srv, nested))
                XutOutCat(1, msg::kCacheResponseProcess, what);
            nested = nullptr;
        }
    }
    XconnMsgDestroy(response);
    // Errors from processing or freeing are dropped, so the caller sees the number left by the
    // request and the search.
    XutErrNumSet(saved);
    return requested;
}

// The options are read first, so a missing setting fails before anything is subscribed. The
// latest-value bit is tested before the initial-load bit: flags of 3 ask for one value, not all of
// them.
X_BOOL CacheSubscribe(XipcSrvConn srv, X_CONST_STR subject, X_INT4 option_flags) {
    CacheOptions options;
    if (!ReadCacheOptions(srv, &options))
        return FALSE;
    if ((option_flags & kLatestValue) != 0) {
        LiveSeen live{subject};
        // Registered before the subscribe so that a live message read from then on is noted. The
        // callback holds a pointer to the local live, so it must be destroyed before this block
        // returns.
        XutCb noted = XipcSrvConnReadCbCreate(srv, nullptr, NoteLive, &live);
        if (noted == nullptr)
            return FALSE;
        // A failed subscribe skips the cache request.
        X_BOOL done = XipcSrvConnSubjectSetSubscribe(srv, subject, 1) &&
                      LoadFromCache(srv, subject, options, 1, "CacheLatestMsg", &live);
        X_INT4 saved = XutErrNumGet();
        XutCbDestroy(noted);
        XutErrNumSet(saved);
        return done;
    }
    if ((option_flags & kInitialLoad) != 0) {
        if (!XipcSrvConnSubjectSetSubscribe(srv, subject, 1))
            return FALSE;
        return LoadFromCache(srv, subject, options, -1, "CacheInitialLoad", nullptr);
    }
    // Reached when neither known bit is set, for example with flags 0 or 4; nothing has been
    // subscribed by then.
    Report(1, msg::kSrvCacheLoadFlags, static_cast<long>(option_flags));
    Report(1, msg::kSrvCacheLoadNone);
    return FALSE;
}

// The connection's unique subject identifies the session, so without one there is nothing to
// start.
X_BOOL DurableSubscribe(XipcSrvConn srv, X_CONST_STR subject) {
    X_CONST_STR unique = nullptr;
    if (!XipcSrvConnSubjectGetUnique(srv, &unique) || unique == nullptr)
        return FALSE;
    if (!XpssClientSessionStart(srv, unique, const_cast<X_STR>(subject), 0)) {
        XutOut("Couldn't begin session with PSS\n");
        return FALSE;
    }
    if (!XpssClientSessionSetDurableSubscribe(unique, subject, unique))
        return FALSE;
    // Counted only after both the session start and the durable subscribe have succeeded.
    durable_count.fetch_add(1);
    return TRUE;
}

X_BOOL DurableUnsubscribe(XipcSrvConn srv, X_CONST_STR subject) {
    X_CONST_STR unique = nullptr;
    if (!XipcSrvConnSubjectGetUnique(srv, &unique) || unique == nullptr)
        return FALSE;
    X_BOOL unset = XpssClientSessionUnsetDurableSubscribe(unique, subject);
    // fetch_sub returns the count before the subtraction, hence the extra 1: going from 2 to 1
    // keeps the session, going from 1 to 0 ends it.
    if (durable_count.fetch_sub(1) - 1 <= 0) {
        // Ending the session may change the error number, and the caller needs the one that
        // belongs to unset.
        X_INT4 saved = XutErrNumGet();
        XpssClientSessionEnd();
        XutErrNumSet(saved);
    }
    return unset;
}

} // namespace

// Chooses the path by flag first and kind second. The option flags matter only when subscribing
// with a cache load.
X_BOOL XipcSrvConnSubjectSetSubscribeEx(XipcSrvConn srv, X_CONST_STR subject, X_INT4 flag,
                                        X_INT4 kind, X_INT4 option_flags, X_PTR /*extra*/) {
    if (srv == nullptr || subject == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // Any flag but 1 takes this path. Only durable subscriptions have their own cancel; a
    // cache-load subscription is cancelled like a plain one, because the load leaves nothing
    // further to undo here.
    if (flag != 1) {
        if (kind == kDurable)
            return DurableUnsubscribe(srv, subject);
        return XipcSrvConnSubjectSetSubscribe(srv, subject, flag);
    }
    switch (kind) {
    case kPlain:
        return XipcSrvConnSubjectSetSubscribe(srv, subject, 1);
    case kCacheLoad:
        return CacheSubscribe(srv, subject, option_flags);
    case kDurable:
        return DurableSubscribe(srv, subject);
    // An unknown kind is refused only when subscribing: kind 3 with flag 0 has already gone to the
    // plain cancel above.
    default:
        Report(1, msg::kSrvSubscribeKindUnknown, static_cast<long>(kind));
        return FALSE;
    }
}

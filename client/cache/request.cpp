// Cache requests: last values or recent messages of a subject asked of one cache or of
// every cache group, the response fed through the server connection's processing, and
// the requests that start and stop caching a subject.
#include <plexcore/conn/conn.h>
#include <plexcore/ipc/cache.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>

#include <strings.h>

#include <cstdarg>

#include "client/cache/cache.h"
#include "client/srv/srvconn_internal.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"

namespace {

namespace msg = plex::ut::msg;

// Builds cache requests, sends them to one destination or to each configured group, and hands the
// messages nested in a response to the connection's own processing. XipcSrvConnCacheSendRequest is
// the common path: BuildRequest picks the message type and fills it, and a Request object in the
// sender's scope owns it until return. The waiting calls send first and then block in
// TakeResponse. Start and stop skip that path and write through CacheWrite. Reports and cleanup
// put the error number back, since it is part of the result.
constexpr X_INT4 kLbRoundRobin = 1;
constexpr X_INT4 kLbWeighted = 2;
constexpr X_INT4 kLbSorted = 3;

X_BOOL Refuse(X_INT4 error) {
    XutErrNumSet(error);
    return FALSE;
}

// The load-balancing mode "cache_lb_mode" names; round robin when it cannot be read.
X_INT4 LbMode(XipcSrvConn srv) {
    XutOption option = ipcSrvConnOptionLookup(srv, "cache_lb_mode");
    X_STR value = nullptr;
    if (option == nullptr || !XutOptionGetEnum(option, &value) || value == nullptr)
        return kLbRoundRobin;
    // Compared in the fixed C locale, so the process locale's case rules cannot change which names
    // match; "x_ipc_lb_sorted" still gives 3.
    locale_t c = plex::ut::CLocale();
    if (strcasecmp_l(value, "X_IPC_LB_SORTED", c) == 0)
        return kLbSorted;
    if (strcasecmp_l(value, "X_IPC_LB_WEIGHTED", c) == 0)
        return kLbWeighted;
    return kLbRoundRobin;
}

// Keeps the caller's error number across a report.
void Report(X_INT4 level, X_INT4 number) {
    X_INT4 error = XutErrNumGet();
    XutOutCat(level, number);
    XutErrNumSet(error);
}
void Report(X_INT4 level, X_INT4 number, const char *text) {
    X_INT4 error = XutErrNumGet();
    XutOutCat(level, number, text);
    XutErrNumSet(error);
}

// Destroys the request however the send ends.
struct Request {
    // Owned here from creation on; BuildRequest returns the same pointer, so its caller must not
    // destroy it.
    Xmsg msg = nullptr;
    ~Request() {
        if (msg != nullptr)
            XmsgDestroy(msg);
    }
};

// The request with its fields, or NULL after the report of what failed.
Xmsg BuildRequest(XipcSrvConn srv, X_CONST_STR subject, bool broadcast, X_INT4 last_value,
                  X_INT4 num_msgs, X_REAL8 delta_time, Request *request) {
    X_INT4 lb_mode = LbMode(srv);
    // Two choices give four types: a last value from several groups is "cache_request_no_resp_lv",
    // recent messages from one place are "cache_request".
    const char *type = last_value != 0
                           ? (broadcast ? "cache_request_no_resp_lv" : "cache_lv_request")
                           : (broadcast ? "cache_request_no_resp" : "cache_request");
    XmsgMt mt = XmsgMtLookup(type);
    // Stored in the owner before any field is added, so each early return below leaves the
    // destruction to Request.
    request->msg = mt != nullptr ? XmsgCreate(mt) : nullptr;
    if (request->msg == nullptr) {
        Report(2, msg::kCacheRequestCreate, last_value != 0 ? "LV" : "Non LV");
        return nullptr;
    }
    if (!XmsgSetLbMode(request->msg, lb_mode)) {
        Report(2, msg::kCacheRequestLbMode);
        return nullptr;
    }
    if (!XmsgAppendStr(request->msg, subject)) {
        Report(2, msg::kCacheRequestSubject);
        return nullptr;
    }
    // Fields go in the order of the type's grammar: subject, count, time span. The last-value
    // types carry just the subject, so num_msgs and delta_time are dropped for them.
    if (last_value == 0) {
        if (!XmsgAppendInt4(request->msg, num_msgs)) {
            Report(2, msg::kCacheRequestNumber);
            return nullptr;
        }
        if (!XmsgAppendReal8(request->msg, delta_time)) {
            Report(2, msg::kCacheRequestDelta);
            return nullptr;
        }
    }
    return request->msg;
}

// Waits for the response of the type and processes the messages it carries; further
// responses already there are discarded.
X_BOOL TakeResponse(XipcSrvConn srv, const char *type, X_REAL8 timeout) {
    XmsgMt mt = XmsgMtLookup(type);
    if (mt == nullptr)
        return FALSE;
    Xmsg response = XipcSrvConnMsgSearchType(srv, timeout, mt);
    if (response == nullptr)
        return FALSE;
    // The first response is kept; the zero timeout lets the loop clear out duplicates without
    // waiting for more.
    for (Xmsg extra; (extra = XipcSrvConnMsgSearchType(srv, 0.0, mt)) != nullptr;) {
        Report(3, msg::kCacheResponseExtra);
        XconnMsgDestroy(extra);
    }
    Xmsg nested = nullptr;
    // A message that fails to process ends the loop, and those after it are left unprocessed.
    while (XmsgNextMsg(response, &nested)) {
        if (!XipcSrvConnMsgProcess(srv, nested)) {
            Report(1, msg::kCacheResponseProcess, XutErrStrGet());
            break;
        }
    }
    X_BOOL whole = TRUE;
    // Running out of fields is the one good outcome, and the error number alone shows it. Nothing
    // between the loop and this test may change that number.
    if (XutErrNumGet() != X_ERR_END_OF_MSG) {
        Report(1, msg::kCacheResponseBad, XutErrStrGet());
        whole = FALSE;
    }
    // Destroying the response may set another number; the caller should see the one that ended the
    // loop.
    X_INT4 error = XutErrNumGet();
    XconnMsgDestroy(response);
    XutErrNumSet(error);
    return whole;
}

X_REAL8 RequestTimeout() {
    XutOption option = XutOptionLookup("cache_request_timeout");
    X_REAL8 timeout = 10.0;
    // Both failures return the literal, since a failed read may already have written to timeout.
    if (option == nullptr || !XutOptionGetNum(option, &timeout))
        return 10.0;
    return timeout;
}

} // namespace

namespace plex::ipc {

// Writes a cache control message of the type to dest with the "server_msg_send" check;
// a failure is reported with catalog message 201 and what.
X_BOOL CacheWrite(XipcSrvConn srv, X_CONST_STR dest, const char *type, const char *what, ...) {
    // The variable arguments are pairs of field type and value ended by 0, and must match the
    // grammar of the message type.
    XmsgMt mt = XmsgMtLookup(type);
    X_BOOL written = FALSE;
    if (mt != nullptr) {
        va_list args;
        va_start(args, what);
        written = XipcSrvConnMsgWriteVa(srv, dest, mt, 1, args);
        va_end(args);
    }
    if (!written)
        Report(1, msg::kCacheWriteFailed, what);
    return written;
}

} // namespace plex::ipc

X_BOOL XipcSrvConnCacheSendRequest(XipcSrvConn srv, X_CONST_STR subject, X_CONST_STR dest,
                                   X_INT4 last_value, X_INT4 num_msgs, X_REAL8 delta_time) {
    if (srv == nullptr || subject == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    // The groups are read (and must be readable) even when a destination is given.
    XutOption groups_option = ipcSrvConnOptionLookup(srv, "cache_group_names");
    XutStrListNode *groups = nullptr;
    if (groups_option == nullptr || !XutOptionGetStrList(groups_option, &groups)) {
        Report(2, msg::kCacheGroupsUnreadable);
        return FALSE;
    }
    // True only when two or more groups will be asked; a single group or a given dest keeps the
    // plain request type.
    bool broadcast = dest == nullptr && groups != nullptr && groups->next != nullptr;
    Request request;
    Xmsg msg = BuildRequest(srv, subject, broadcast, last_value, num_msgs, delta_time, &request);
    if (msg == nullptr)
        return FALSE;
    if (dest != nullptr) {
        if (!XmsgSetDest(msg, dest)) {
            Report(2, msg::kCacheRequestDest, "CacheSendRequset(unique_subj)");
            return FALSE;
        }
        // Not sent while "server_msg_send" is FALSE, and not reported either.
        XipcSrvConnMsgSend(srv, msg, 1);
        XipcSrvConnFlush(srv);
        return TRUE;
    }
    // One message is readdressed for each group in turn. The first failure stops the walk, with
    // earlier groups already sent to; an empty list sends nothing and gives TRUE.
    for (XutStrListNode *group = groups; group != nullptr; group = group->next) {
        if (!XmsgSetDest(msg, group->text)) {
            Report(2, msg::kCacheRequestDest, "CacheSendRequset(group)");
            return FALSE;
        }
        if (!XipcSrvConnMsgSend(srv, msg, 0)) {
            Report(1, msg::kCacheRequestSend);
            return FALSE;
        }
    }
    XipcSrvConnFlush(srv);
    return TRUE;
}

// Does not wait, so the timeout has no effect, and TRUE says nothing about an answer.
X_BOOL XipcSrvConnCacheRequestMsg(XipcSrvConn srv, X_CONST_STR subject, X_CONST_STR dest,
                                  X_INT4 last_value, X_INT4 num_msgs, X_REAL8 delta_time,
                                  X_REAL8 /*timeout*/) {
    return XipcSrvConnCacheSendRequest(srv, subject, dest, last_value, num_msgs, delta_time);
}

X_BOOL XipcSrvConnCacheRequestLastValue(XipcSrvConn srv, X_CONST_STR subject, X_CONST_STR dest,
                                        X_PTR /*ignored*/) {
    if (!XipcSrvConnCacheSendRequest(srv, subject, dest, 1, 1, 0.0))
        return FALSE;
    return TakeResponse(srv, "cache_lv_response", RequestTimeout());
}

// Sends first, then waits as long as RequestTimeout allows. TRUE means a response came and was
// read to its end.
X_BOOL XipcSrvConnCacheRequestMsgs(XipcSrvConn srv, X_CONST_STR subject, X_INT4 num_msgs,
                                   X_REAL8 delta_time, X_CONST_STR dest) {
    if (!XipcSrvConnCacheSendRequest(srv, subject, dest, 0, num_msgs, delta_time))
        return FALSE;
    return TakeResponse(srv, "cache_response", RequestTimeout());
}

X_BOOL XipcSrvConnCacheRequestStart(XipcSrvConn srv, X_CONST_STR subject, X_INT4 num_msgs,
                                    X_REAL8 delta_time, X_CONST_STR dest) {
    // A destination is required: unlike the requests, start and stop do not fall back on the cache
    // groups.
    if (srv == nullptr || subject == nullptr || dest == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    // Subject, count and span follow the "cache_start" grammar of str, int4, real8; the closing 0
    // ends the list.
    return plex::ipc::CacheWrite(srv, dest, "cache_start", "Start Caching", X_MSG_FT_STR, subject,
                                 X_MSG_FT_INT4, num_msgs, X_MSG_FT_REAL8, delta_time, 0);
}

X_BOOL XipcSrvConnCacheRequestStop(XipcSrvConn srv, X_CONST_STR subject, X_CONST_STR dest) {
    if (srv == nullptr || subject == nullptr || dest == nullptr)
        return Refuse(X_ERR_NULL_POINTER);
    return plex::ipc::CacheWrite(srv, dest, "cache_stop", "Stop Caching", X_MSG_FT_STR, subject, 0);
}

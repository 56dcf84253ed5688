// The monitored side's answers to the polls about this process that the server forwards,
// and the counting of this process's traffic by message type and destination subject.
#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/mon.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/print.h>
#include <plexcore/msg/read.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/pace.h>
#include <plexcore/ut/time.h>
#include <plexcore/ut/win.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

#include "client/mon/core.h"
#include "client/mon/reply.h"
#include "client/srv/srvconn_internal.h"
#include "client/srv/subscription.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"
#include "foundation/sync/sync.h"
#include "transport/conn/conn.h"
#include "transport/link/link.h"

namespace msg = plex::ut::msg;
using plex::ipc::MonTableHold;

namespace {

// Answers polls about this process and keeps the traffic counts that some of them report.
// MonResponders pairs message type numbers with callbacks; a poll callback here checks the call's
// string fields, creates a reply to the asker, appends its figures and sends the reply, or
// destroys it when the answer fails. Polls with one field go through General or Simple, those with
// two through Grouped. MonCountSent and MonCountRecv feed Count, whose tables by type and by
// subject are read back by MsgTypePoll and SubjectPoll under the same MonTableHold.
constexpr X_INT4 kCounterMask = 0x7fffffff;

// A result's number is its call's number plus one: the call -443 is answered by -442. The call
// numbers are registered in MonResponders, the result numbers are given to MonReply.
enum PollType : X_INT4 {
    kGeneralCall = -443,
    kGeneralResult = -442,
    kInfoCall = -481,
    kInfoResult = -480,
    kTimeCall = -445,
    kTimeResult = -444,
    kCpuCall = -477,
    kCpuResult = -476,
    kBufferCall = -447,
    kBufferResult = -446,
    kOptionCall = -449,
    kOptionResult = -448,
    kMsgTypeCall = -451,
    kMsgTypeResult = -450,
    kCbCall = -453,
    kCbResult = -452,
    kTrafficCall = -455,
    kTrafficResult = -454,
    kSubjectCall = -457,
    kSubjectResult = -456,
};

// Keeps the low 31 bits, so a counter that passes its maximum starts again from 0 and does not
// turn negative: 2147483647 + 1 gives 0. The wide parameter lets the caller's sum be formed
// without overflow.
X_INT4 Masked(X_INT8 value) {
    return static_cast<X_INT4>(value & kCounterMask);
}

// Books one message twice, under its type number and under its destination. Running out of memory
// is reported through NoMemory and goes no further, so counting does not throw into the
// connection's callbacks.
void Count(XipcSrvConn srv, Xmsg m, X_INT4 bytes, bool sent) {
    if (srv == nullptr || m == nullptr)
        return;
    X_INT4 type = 0;
    XmsgGetTypeNum(m, &type);
    X_STR dest = nullptr;
    XmsgGetDest(m, &dest);
    try {
        // Covers both finding the record and changing its entries, since the polls read the same
        // tables under this hold.
        MonTableHold hold;
        XipcSrvMon mon = ipcSrvMonGet(srv);
        if (mon == nullptr)
            return;
        // Indexing creates an entry that is not there yet, and a message without a destination is
        // counted under "_null". Both entries are found before the loop body runs, so an
        // allocation failure leaves both sets of counters as they were.
        for (plex::ipc::MsgTypeTraffic *t :
             {&mon->type_traffic[type],
              &mon->subject_traffic[dest != nullptr && *dest != '\0' ? dest : "_null"]}) {
            X_INT4 &msgs = sent ? t->msgs_sent : t->msgs_recv;
            X_INT4 &total = sent ? t->bytes_sent : t->bytes_recv;
            // The casts widen before the addition, not after it. A total of 2147483600 plus 100
            // bytes becomes 52.
            msgs = Masked(static_cast<X_INT8>(msgs) + 1);
            total = Masked(static_cast<X_INT8>(total) + bytes);
        }
    } catch (const std::bad_alloc &) {
        plex::core::NoMemory();
    }
}

// The poll's own frame: the call must hold exactly count fields that read as str.
bool CallFields(Xmsg call, X_INT4 count, X_STR *fields, X_INT4 catalog) {
    if (call == nullptr)
        return false;
    // Goes back to the first field, because the reading below starts from the message's current
    // position, which may have been moved before.
    XmsgSetCurrent(call, 0);
    X_INT4 num = 0;
    // The number of fields is checked first; if it is wrong the loop does not start, and the
    // caller's pointers keep their initial nulls.
    bool ok = XmsgGetNumFields(call, &num) && num == count;
    for (X_INT4 i = 0; ok && i < count; i++)
        ok = XmsgNextStr(call, &fields[i]) && fields[i] != nullptr;
    if (!ok)
        plex::ipc::MonBadRequest(call, catalog);
    return ok;
}

// Missing call data becomes a null message, which CallFields then turns away without a report, as
// there is nothing to print.
Xmsg CallOf(X_PTR call_data) {
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    return data != nullptr ? data->msg : nullptr;
}

// Fields 1 to 12 of the general and info results.
bool AppendGeneral(Xmsg r, XipcSrvConn srv, Xconn conn) {
    X_STR ident = nullptr;
    X_INT4 saved = XutErrNumGet();
    // A failed lookup is replaced by a fixed text, so that the field stays present and the later
    // fields keep their positions.
    if (!XipcSrvMonGetIdentStr(&ident) || ident == nullptr)
        ident = const_cast<X_STR>("<bad ident str>");
    char node[256] = {0}, user[256] = {0};
    XutGetNodeName(node);
    XutGetUserName(user);
    X_CONST_STR project = nullptr, server = nullptr;
    XipcSrvConnGetProject(srv, &project);
    XconnGetUniqueSubject(conn, &server);
    XipcLink link = nullptr;
    XconnGetLink(conn, &link);
    X_CONST_STR link_name = link != nullptr ? link->name : nullptr;
    X_CONST_STR arch = XutGetArch();
    X_SIZE sbrk = XutGetCurrentSbrk();
    // Restored before the appends, so only the error numbers of the getters above are hidden.
    XutErrNumSet(saved);
    auto text = [](X_CONST_STR s) { return s != nullptr ? s : ""; };
    return XmsgAppendStr(r, ident) && XmsgAppendStr(r, node) && XmsgAppendStr(r, user) &&
           XmsgAppendInt4(r, static_cast<X_INT4>(getpid())) && XmsgAppendStr(r, text(project)) &&
           XmsgAppendStr(r, text(server)) && XmsgAppendStr(r, text(arch)) &&
           XmsgAppendInt4(r, static_cast<X_INT4>(sbrk)) &&
           XmsgAppendInt4(r, static_cast<X_INT4>(sbrk - XutGetInitialSbrk())) &&
           XmsgAppendInt2(r, static_cast<X_INT2>(XutGetIntFormat())) &&
           XmsgAppendInt2(r, static_cast<X_INT2>(XutGetRealFormat())) &&
           XmsgAppendStr(r, text(link_name));
}

// arg is the vector handed over by Subscriptions. The name is copied into it, so the list stays
// usable after the subscription mutex is released.
X_INT4 CollectSubscription(XsubjectTraverseInfo * /*info*/, X_PTR value, X_PTR arg) {
    auto *names = static_cast<std::vector<std::string> *>(arg);
    names->push_back(static_cast<ipcSrvConnSubscription *>(value)->name);
    return 0;
}

std::vector<std::string> Subscriptions(XipcSrvConn srv) {
    std::vector<std::string> names;
    // Held until return, so the traversal and the sort both run under it. A connection without a
    // subscription table gives an empty list.
    plex::ut::MutexHold hold(srv->subscription_mutex);
    if (srv->subscriptions != nullptr)
        XsubjectTableTraverseAll(srv->subscriptions, CollectSubscription, &names);
    std::sort(names.begin(), names.end());
    return names;
}

bool AppendStrArray(Xmsg r, const std::vector<std::string> &texts) {
    // These pointers lead into the strings of texts, so texts must stay unchanged until the append
    // below has returned.
    std::vector<X_CONST_STR> items;
    items.reserve(texts.size());
    for (const std::string &t : texts)
        items.push_back(t.c_str());
    // The data pointer of an empty vector may be null, so this array takes its place. The length
    // passed is still 0, so its one element is not counted.
    static X_CONST_STR const none[1] = {""};
    return XmsgAppendStrArray(r, items.empty() ? none : items.data(),
                              static_cast<X_INT4>(items.size()));
}

// Caps the reading at 100, so 137.5 is reported as 100. The starting value of 0 is what goes out
// if the library call sets nothing.
X_REAL4 CpuPercent() {
    X_REAL8 percent = 0.0;
    X_INT4 saved = XutErrNumGet();
    XutProcInfo(0, &percent);
    XutErrNumSet(saved);
    return static_cast<X_REAL4>(std::min(percent, 100.0));
}

// Lists are counted by walking them: each visit adds one to the counter that arg points to.
X_INT4 CountOne(XutCbList /*list*/, XutCb /*cb*/, X_PTR arg) {
    ++*static_cast<X_INT4 *>(arg);
    return 0;
}

// The number of callbacks in a list; an absent list counts 0.
X_INT4 CbCount(XutCbList list) {
    X_INT4 count = 0;
    if (list != nullptr)
        XutCbListTraverse(list, CountOne, &count);
    return count;
}

X_INT4 CbCount(XutHash table, X_INT4 type_num) {
    if (table == nullptr)
        return 0;
    // A type without callbacks is an ordinary case here: the lookup finds nothing, the count is 0,
    // and any error number it set is put back.
    X_INT4 saved = XutErrNumGet();
    auto list = static_cast<XutCbList>(XutHashLookupInt(table, type_num));
    XutErrNumSet(saved);
    return CbCount(list);
}

// The list is walked only if its callback type can be looked up; otherwise the answer is 0,
// whatever list was passed.
X_INT4 GlobalCbCount(X_INT4 type_number, XutCbList list) {
    X_INT4 saved = XutErrNumGet();
    XutCbType type = XutCbTypeNumLookup(type_number);
    XutErrNumSet(saved);
    return type != nullptr ? CbCount(list) : 0;
}

// ---- Responders. Each is called as (connection, process call data, server connection).

void General(X_PTR conn, X_PTR call_data, X_PTR arg, bool info) {
    auto srv = static_cast<XipcSrvConn>(arg);
    Xmsg call = CallOf(call_data);
    X_STR client = nullptr;
    // The client name is required but not used further. On a mismatch CallFields has already
    // reported the call, so there is nothing left to do.
    if (!CallFields(call, 1, &client, info ? msg::kMonInfoPollBad : msg::kMonGeneralPollBad))
        return;
    Xmsg r = plex::ipc::MonReply(call, info ? kInfoResult : kGeneralResult, srv);
    if (r == nullptr)
        return;
    bool ok = AppendGeneral(r, srv, static_cast<Xconn>(conn));
    try {
        // The names are gathered for both polls. With three subscriptions, info sends the number 3
        // and the processor percentage, while general sends the three sorted names.
        std::vector<std::string> subs = Subscriptions(srv);
        if (info)
            ok = ok && XmsgAppendInt4(r, static_cast<X_INT4>(subs.size())) &&
                 XmsgAppendReal4(r, CpuPercent());
        else
            ok = ok && AppendStrArray(r, subs);
    } catch (const std::bad_alloc &) {
        // The reply is owned here until it is sent, so an exception is turned into a plain failure
        // and the reply is destroyed below.
        ok = false;
        plex::core::NoMemory();
    }
    if (!ok) {
        XmsgDestroy(r);
        return;
    }
    plex::ipc::MonSendReply(srv, r);
}

// A responder has no parameter for choosing between the two forms, so this wrapper and the next
// one fix the flag for General.
void GeneralPoll(X_PTR conn, X_PTR call_data, X_PTR arg) {
    General(conn, call_data, arg, false);
}

void InfoPoll(X_PTR conn, X_PTR call_data, X_PTR arg) {
    General(conn, call_data, arg, true);
}

// A one-step result: the frame, then fill appends what follows client_name.
template <typename Fill>
void Simple(Xmsg call, X_INT4 catalog, X_INT4 result, XipcSrvConn srv, Fill fill) {
    X_STR client = nullptr;
    if (!CallFields(call, 1, &client, catalog))
        return;
    Xmsg r = plex::ipc::MonReply(call, result, srv);
    if (r == nullptr)
        return;
    // No exception is caught here, and one thrown by fill would pass over the destroy. A fill that
    // works with containers needs the handling that Grouped has.
    if (!fill(r)) {
        XmsgDestroy(r);
        return;
    }
    plex::ipc::MonSendReply(srv, r);
}

void TimePoll(X_PTR /*conn*/, X_PTR call_data, X_PTR arg) {
    Simple(CallOf(call_data), msg::kMonTimePollBad, kTimeResult, static_cast<XipcSrvConn>(arg),
           plex::ipc::MonAppendTimes);
}

void CpuPoll(X_PTR /*conn*/, X_PTR call_data, X_PTR arg) {
    Simple(CallOf(call_data), msg::kMonCpuPollBad, kCpuResult, static_cast<XipcSrvConn>(arg),
           [](Xmsg r) { return XmsgAppendReal4(r, CpuPercent()) != FALSE; });
}

// The lambda captures conn because Simple gives fill nothing but the reply.
void BufferPoll(X_PTR conn, X_PTR call_data, X_PTR arg) {
    Simple(
        CallOf(call_data), msg::kMonBufferPollBad, kBufferResult, static_cast<XipcSrvConn>(arg),
        [conn](Xmsg r) { return plex::ipc::MonAppendBufferFigures(r, static_cast<Xconn>(conn)); });
}

void CbPoll(X_PTR conn_ptr, X_PTR call_data, X_PTR arg) {
    auto srv = static_cast<XipcSrvConn>(arg);
    auto conn = static_cast<Xconn>(conn_ptr);
    Simple(CallOf(call_data), msg::kMonCbPollBad, kCbResult, srv, [conn, srv](Xmsg r) {
        // Unlike the counts read from fields of conn, this one needs a lookup of type -200 and
        // then of its list for the connection. If either step fails it stays 0.
        X_INT4 errors = 0;
        if (conn != nullptr) {
            XutCbList list = nullptr;
            X_INT4 saved = XutErrNumGet();
            if (XutCbType type = XutCbTypeNumLookup(-200))
                if (XutCbTypeGetCbList(type, conn, &list))
                    errors = CbCount(list);
            XutErrNumSet(saved);
        }
        // A null connection still yields a reply of the same shape: the first six counts are 0,
        // and the last two come from the lists of srv.
        bool c = conn != nullptr;
        return XmsgAppendInt4(r, c ? CbCount(conn->read_cb_all) : 0) &&
               XmsgAppendInt4(r, c ? CbCount(conn->write_cb_all) : 0) &&
               XmsgAppendInt4(r, c ? CbCount(conn->process_cb_all) : 0) &&
               XmsgAppendInt4(r, c ? CbCount(conn->queue_cb_all) : 0) &&
               XmsgAppendInt4(r, c ? CbCount(conn->default_cb) : 0) && XmsgAppendInt4(r, errors) &&
               XmsgAppendInt4(r, GlobalCbCount(X_CB_TYPE_SRV_CREATE, srv->srv_create_list)) &&
               XmsgAppendInt4(r, GlobalCbCount(X_CB_TYPE_SRV_DESTROY, srv->srv_destroy_list));
    });
}

void TrafficPoll(X_PTR conn_ptr, X_PTR call_data, X_PTR arg) {
    auto conn = static_cast<Xconn>(conn_ptr);
    Simple(CallOf(call_data), msg::kMonTrafficPollBad, kTrafficResult,
           static_cast<XipcSrvConn>(arg), [conn](Xmsg r) {
               // The slots are in the order of the fields: messages sent, messages received, bytes
               // sent, bytes received. They start at 0 for a getter that sets nothing.
               X_INT4 v[4] = {0, 0, 0, 0};
               X_INT4 saved = XutErrNumGet();
               XconnTrafficGetMsgsSent(conn, &v[0]);
               XconnTrafficGetMsgsRecv(conn, &v[1]);
               XconnTrafficGetBytesSent(conn, &v[2]);
               XconnTrafficGetBytesRecv(conn, &v[3]);
               XutErrNumSet(saved);
               return XmsgAppendInt4(r, v[0]) && XmsgAppendInt4(r, v[1]) &&
                      XmsgAppendInt4(r, v[2]) && XmsgAppendInt4(r, v[3]);
           });
}

// ---- Option poll

struct Named {
    std::string name;
    // Points at the table's own value and is not owned. OptionPoll and MsgTypePoll hold the
    // ProcessLock from before the collecting until the last use of it.
    X_PTR item;
};

// Drops entries without a name and those whose name begins with an underscore, so "_x" is absent
// from a listing. A poll for one particular name does not pass through this filter.
X_INT4 CollectNamed(X_PTR key, X_PTR value, X_PTR arg) {
    auto *out = static_cast<std::vector<Named> *>(arg);
    auto *name = static_cast<X_CONST_STR>(key);
    if (name != nullptr && XipcSrvMonIgnoreHiddenSf(name, nullptr))
        out->push_back({name, value});
    return 0;
}

// Sorted by CaseLess, so the listing does not depend on the order in which the hash table is
// traversed.
void SortNamed(std::vector<Named> *items) {
    std::sort(items->begin(), items->end(),
              [](const Named &a, const Named &b) { return plex::ipc::CaseLess()(a.name, b.name); });
}

// The legal values of an option are the keys of its traversal; the value belonging to a key is not
// needed.
X_INT4 CollectKey(X_PTR key, X_PTR /*value*/, X_PTR arg) {
    if (key != nullptr)
        static_cast<std::vector<std::string> *>(arg)->push_back(static_cast<X_CONST_STR>(key));
    return 0;
}

// The live value of four identity options on an unnamed connection.
bool LiveValue(XipcSrvConn srv, X_CONST_STR option_name, std::string *out) {
    // Option names are matched without regard to case, so "Project" finds the same value as
    // "project".
    auto is = [option_name](const char *name) { return strcasecmp(option_name, name) == 0; };
    X_CONST_STR text = nullptr;
    X_INT4 saved = XutErrNumGet();
    bool live = true;
    if (is("unique_subject")) {
        XipcSrvConnSubjectGetUnique(srv, &text);
    } else if (is("project")) {
        XipcSrvConnGetProject(srv, &text);
    } else if (is("default_subject_prefix")) {
        XipcSrvConnSubjectGetDefaultPrefix(srv, &text);
    } else if (is("server_names")) {
        XutStrListNode *list = nullptr;
        XipcSrvConnGetServerNamesList(srv, &list);
        // The names are joined in list order, so a list of a and b gives "a, b". This branch
        // returns by itself because its result is already in out, and the assignment from text at
        // the end would overwrite it.
        out->clear();
        for (XutStrListNode *n = list; n != nullptr; n = n->next) {
            if (n != list)
                *out += ", ";
            *out += n->text != nullptr ? n->text : "";
        }
        XutErrNumSet(saved);
        return true;
    } else {
        // For any other name out is left untouched and false is returned, which makes
        // XipcSrvMonOptionTf use the option's stored value.
        live = false;
    }
    XutErrNumSet(saved);
    if (live)
        *out = text != nullptr ? text : "";
    return live;
}

// ---- Message-type poll

bool AppendMsgType(Xmsg r, XipcSrvConn srv, XmsgMt mt) {
    X_CONST_STR name = nullptr, grammar = nullptr;
    X_INT4 num = 0, delivery = 0, user_prop = 0;
    X_UINT2 priority = 0;
    X_INT4 saved = XutErrNumGet();
    XmsgMtGetName(mt, &name);
    XmsgMtGetNum(mt, &num);
    XmsgMtGetGrammar(mt, &grammar);
    // Whether the type has a priority is sent as its own field ahead of the priority, so a
    // priority of 0 can be told from none.
    bool known = XmsgMtGetPriority(mt, &priority) != FALSE;
    XmsgMtGetDeliveryMode(mt, &delivery);
    XmsgMtGetUserProp(mt, &user_prop);
    XutErrNumSet(saved);
    Xconn conn = srv->conn;
    plex::ipc::MsgTypeTraffic traffic;
    {
        // Taken inside the ProcessLock of MsgTypePoll and kept only while the counters are copied,
        // so the appends run without it. Searching with find, not by index, keeps a poll from
        // creating entries for types that had no traffic.
        MonTableHold hold;
        if (XipcSrvMon mon = ipcSrvMonFind(srv)) {
            auto it = mon->type_traffic.find(num);
            if (it != mon->type_traffic.end())
                traffic = it->second;
        }
    }
    bool c = conn != nullptr;
    return XmsgAppendStr(r, name != nullptr ? name : "") && XmsgAppendInt4(r, num) &&
           XmsgAppendStr(r, grammar != nullptr ? grammar : "") &&
           XmsgAppendInt4(r, known ? 1 : 0) && XmsgAppendInt2(r, static_cast<X_INT2>(priority)) &&
           XmsgAppendInt4(r, delivery) && XmsgAppendInt4(r, user_prop) &&
           XmsgAppendInt4(r, c ? CbCount(conn->read_cb_table, num) : 0) &&
           XmsgAppendInt4(r, c ? CbCount(conn->write_cb_table, num) : 0) &&
           XmsgAppendInt4(r, c ? CbCount(conn->process_cb_table, num) : 0) &&
           XmsgAppendInt4(r, c ? CbCount(conn->queue_cb_table, num) : 0) &&
           XmsgAppendInt4(r, traffic.msgs_sent) && XmsgAppendInt4(r, traffic.msgs_recv) &&
           XmsgAppendInt4(r, traffic.bytes_sent) && XmsgAppendInt4(r, traffic.bytes_recv);
}

// A result built piece by piece: body appends the groups under the right lock and says
// whether anything is to be sent.
template <typename Body>
void Grouped(Xmsg call, X_INT4 catalog, X_INT4 result, XipcSrvConn srv, Body body) {
    // The first field is only checked for being there; the second, a name or "@" for everything,
    // is what body receives.
    X_STR fields[2] = {nullptr, nullptr};
    if (!CallFields(call, 2, fields, catalog))
        return;
    Xmsg r = plex::ipc::MonReply(call, result, srv);
    if (r == nullptr)
        return;
    // Stays false if body throws, so an exception and a refusal both end in the destroy below.
    // Locks taken inside body are released when it is left, before the reply is sent.
    bool send = false;
    try {
        send = body(r, fields[1]);
    } catch (const std::bad_alloc &) {
        plex::core::NoMemory();
    }
    if (!send) {
        XmsgDestroy(r);
        return;
    }
    plex::ipc::MonSendReply(srv, r);
}

void OptionPoll(X_PTR /*conn*/, X_PTR call_data, X_PTR arg) {
    auto srv = static_cast<XipcSrvConn>(arg);
    Grouped(CallOf(call_data), msg::kMonOptionPollBad, kOptionResult, srv,
            [srv](Xmsg r, X_STR option_name) {
                XipcSrvMonOptionPair pair{srv, r};
                // Held over both the lookup and the appends, because the options found are
                // pointers into shared tables.
                plex::ut::ProcessLock hold;
                X_INT4 saved = XutErrNumGet();
                if (std::strcmp(option_name, "@") == 0) {
                    // A named connection has an option table of its own; an unnamed one uses the
                    // general table. If there is no table the reply is still sent, without any
                    // options.
                    XutHash table = srv->name != nullptr ? XutGetNamedOptionTable(srv->name)
                                                         : XutGetOptionTable();
                    std::vector<Named> options;
                    if (table != nullptr)
                        XutHashTraverse(table, CollectNamed, &options);
                    SortNamed(&options);
                    for (const Named &o : options)
                        XipcSrvMonOptionTf(static_cast<XutOption>(o.item), &pair);
                    XutErrNumSet(saved);
                    return true;
                }
                XutOption option = srv->name != nullptr
                                       ? XutOptionNamedLookup(srv->name, option_name)
                                       : XutOptionLookup(option_name);
                XutErrNumSet(saved);
                // An unknown option name gets no reply at all, since false makes Grouped destroy
                // the message.
                if (option == nullptr)
                    return false;
                // A protected option adds nothing here, yet true is returned, so the asker
                // receives a reply that holds only the leading subject.
                XipcSrvMonOptionTf(option, &pair);
                return true;
            });
}

void MsgTypePoll(X_PTR /*conn*/, X_PTR call_data, X_PTR arg) {
    auto srv = static_cast<XipcSrvConn>(arg);
    Grouped(CallOf(call_data), msg::kMonMsgTypePollBad, kMsgTypeResult, srv,
            [srv](Xmsg r, X_STR type_name) {
                plex::ut::ProcessLock hold;
                X_INT4 saved = XutErrNumGet();
                std::vector<Named> types;
                // "@" lists the types that CollectNamed lets through, in sorted order. Any other
                // text must be the name of one type; if it is unknown, no reply is sent.
                if (std::strcmp(type_name, "@") == 0) {
                    if (XutHash table = XmsgMtGetNameTable())
                        XutHashTraverse(table, CollectNamed, &types);
                    SortNamed(&types);
                } else if (XmsgMt mt = XmsgMtLookup(type_name)) {
                    types.push_back({type_name, mt});
                } else {
                    XutErrNumSet(saved);
                    return false;
                }
                XutErrNumSet(saved);
                // After the first failed append the remaining types are skipped, and Grouped
                // destroys the incomplete reply.
                bool ok = true;
                for (const Named &t : types)
                    ok = ok && AppendMsgType(r, srv, static_cast<XmsgMt>(t.item));
                return ok;
            });
}

void SubjectPoll(X_PTR /*conn*/, X_PTR call_data, X_PTR arg) {
    auto srv = static_cast<XipcSrvConn>(arg);
    Grouped(CallOf(call_data), msg::kMonSubjectPollBad, kSubjectResult, srv,
            [srv](Xmsg r, X_STR subject) {
                // Kept through the appends, because append reads the entries in place and Count
                // may change them from another callback.
                MonTableHold hold;
                XipcSrvMon mon = ipcSrvMonGet(srv);
                if (mon == nullptr)
                    return false;
                auto append = [r](const std::string &name, const plex::ipc::MsgTypeTraffic &t) {
                    return XmsgAppendStr(r, name.c_str()) && XmsgAppendInt4(r, t.msgs_sent) &&
                           XmsgAppendInt4(r, t.msgs_recv) && XmsgAppendInt4(r, t.bytes_sent) &&
                           XmsgAppendInt4(r, t.bytes_recv);
                };
                if (std::strcmp(subject, "@") == 0) {
                    bool ok = true;
                    // Walks the whole table without the underscore filter of the other listings,
                    // so messages counted under "_null" appear here too.
                    for (const auto &[name, t] : mon->subject_traffic)
                        ok = ok && append(name, t);
                    return ok;
                }
                // find does not add the subject that was asked for. A subject without counted
                // traffic gets no reply.
                auto it = mon->subject_traffic.find(subject);
                return it != mon->subject_traffic.end() && append(it->first, it->second);
            });
}

} // namespace

// ---- Counting: the encode callback sees the packet as the callbacks before it left it.

void plex::ipc::MonCountSent(X_PTR /*conn*/, X_PTR call_data, X_PTR srv) {
    // The size counted is the length given by the encode call data; the receiving side below takes
    // the packet size from its read call data.
    auto *data = static_cast<XconnEncodeCbData *>(call_data);
    if (data != nullptr)
        Count(static_cast<XipcSrvConn>(srv), data->msg, data->length, true);
}

void plex::ipc::MonCountRecv(X_PTR /*conn*/, X_PTR call_data, X_PTR srv) {
    auto *data = static_cast<XconnReadCbData *>(call_data);
    if (data != nullptr)
        Count(static_cast<XipcSrvConn>(srv), data->msg, data->packet_size, false);
}

// ---- Exported helpers of the listings

X_BOOL XipcSrvMonIgnoreHiddenSf(X_CONST_STR name, X_PTR /*argument*/) {
    // Despite the name, TRUE means that the entry is to be kept: "x" gives TRUE, while "_x" and a
    // null name give FALSE.
    return name != nullptr && name[0] != '_' ? TRUE : FALSE;
}

// Appends one option as five fields: name, type, value, required flag and sorted legal values. It
// returns 0 on every path, so the result does not tell whether something was added.
X_INT4 XipcSrvMonOptionTf(XutOption option, XipcSrvMonOptionPair *pair) {
    if (option == nullptr || pair == nullptr || pair->result == nullptr)
        return 0;
    X_INT4 saved = XutErrNumGet();
    X_INT4 protect = 0, type = 0, required = 0;
    XutOptionGetProtected(option, &protect);
    // A protected option is left out entirely, its name included, and the check comes before the
    // value is read.
    if (protect) {
        XutErrNumSet(saved);
        return 0;
    }
    XutOptionGetType(option, &type);
    XutOptionGetRequired(option, &required);
    X_CONST_STR name = XutOptionGetName(option);
    try {
        std::vector<std::string> legal;
        XutOptionLegValTraverse(option, CollectKey, &legal);
        std::sort(legal.begin(), legal.end());
        std::string value;
        // The order of the tests matters: srv and name are checked for null before LiveValue uses
        // them. A named connection skips the live values and reports what its option holds.
        if (pair->srv == nullptr || pair->srv->name != nullptr || name == nullptr ||
            !LiveValue(pair->srv, name, &value)) {
            X_STR text = XutOptionValToStr(option);
            value = text != nullptr ? text : "";
        }
        Xmsg r = pair->result;
        XmsgAppendStr(r, name != nullptr ? name : "") &&
            XmsgAppendInt2(r, static_cast<X_INT2>(type)) && XmsgAppendStr(r, value.c_str()) &&
            XmsgAppendInt4(r, required) && AppendStrArray(r, legal);
    } catch (const std::bad_alloc &) {
        plex::core::NoMemory();
    }
    XutErrNumSet(saved);
    return 0;
}

// ---- The responders installed at each full open, in their order.

const std::vector<plex::ipc::MonResponder> &plex::ipc::MonResponders() {
    // Built at the first call and not deleted, so the returned reference remains valid until the
    // process ends, even while static objects are being destroyed.
    static const std::vector<MonResponder> *responders = new std::vector<MonResponder>{
        {-412, ipcSrvMonTimeSetWatchCb},
        {-414, ipcSrvMonBufferSetWatchCb},
        {-486, ipcSrvMonCongestionSetWatchCb},
        {-416, ipcSrvMonMsgRecvSetWatchCb},
        {-418, ipcSrvMonMsgSendSetWatchCb},
        {kGeneralCall, GeneralPoll},
        {kInfoCall, InfoPoll},
        {kTimeCall, TimePoll},
        {kCpuCall, CpuPoll},
        {kBufferCall, BufferPoll},
        {kOptionCall, OptionPoll},
        {kMsgTypeCall, MsgTypePoll},
        {kCbCall, CbPoll},
        {kTrafficCall, TrafficPoll},
        {kSubjectCall, SubjectPoll},
        {-489, ipcSrvMonExtPollCb},
    };
    return *responders;
}

// The watched side: the set-watch requests about this process that the server forwards,
// and the status reports they start (time, buffers, congestion, messages received and
// sent), each sent back to its watcher.
#include <plexcore/conn/conncb.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/time.h>

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "client/mon/core.h"
#include "client/mon/reply.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/sync/sync.h"
#include "transport/conn/conn.h"

namespace msg = plex::ut::msg;
using plex::ipc::MonTableHold;

namespace {

// Types of the reports sent back. Each is one below the set-watch request it answers: a time
// request is -412 and its status -413, a congestion request -486 and its status -487.
enum StatusType : X_INT4 {
    kTimeStatus = -413,
    kBufferStatus = -415,
    kMsgRecvStatus = -417,
    kMsgSendStatus = -419,
    kCongestionStatus = -487,
};

// Recognises reports made here, so that sending a status about a message does not cause another
// status about that status, without end. A time status is not in the list and is reported like an
// ordinary message. Null, or a type that cannot be read, counts as not our own.
bool OwnStatus(Xmsg m) {
    X_INT4 type = 0;
    if (m == nullptr || !XmsgGetTypeNum(m, &type))
        return false;
    return type == kBufferStatus || type == kCongestionStatus || type == kMsgRecvStatus ||
           type == kMsgSendStatus;
}

// The request's fields: texts for 's', int4 for 'i', exactly as many as kinds holds.
bool ReadRequest(Xmsg request, const char *kinds, X_STR *texts, X_INT4 *numbers, X_INT4 catalog) {
    bool ok = request != nullptr;
    if (ok) {
        // Starts reading at the first field, wherever an earlier reader left the message.
        XmsgSetCurrent(request, 0);
        X_INT4 count = 0;
        // The count must match exactly: "siii" needs four fields, so a message with a missing or
        // an extra field is refused before any is read.
        ok = XmsgGetNumFields(request, &count) && count == static_cast<X_INT4>(std::strlen(kinds));
    }
    for (const char *k = kinds; ok && *k != '\0'; k++)
        ok = *k == 's' ? XmsgNextStr(request, texts++) && texts[-1] != nullptr
                       : XmsgNextInt4(request, numbers++) != FALSE;
    if (!ok && request != nullptr)
        plex::ipc::MonBadRequest(request, catalog);
    return ok;
}

// Copies of the sender's name and server, so they do not depend on the request staying alive.
struct Watcher {
    std::string name;
    std::string server;
};

Watcher WatcherOf(Xmsg request) {
    // Both start as null so that a getter that fails leaves an empty string instead of an
    // undefined pointer.
    X_STR sender = nullptr, server = nullptr;
    XmsgGetSender(request, &sender);
    XmsgGetSenderServer(request, &server);
    return {sender != nullptr ? sender : "", server != nullptr ? server : ""};
}

// The watcher's record in its table, made when absent; a request from another server than
// before moves the record there. Under the monitor table lock.
template <typename Record>
Record *Get(std::map<std::string, Record *> &table, const Watcher &w, XipcSrvConn srv) {
    // Records are found by the watcher's name alone; the server is an attribute that can change.
    auto it = table.find(w.name);
    if (it == table.end()) {
        auto *record = new Record();
        record->name = w.name;
        record->server = w.server;
        record->srv = srv;
        try {
            // The table owns the record only once emplace succeeds. Until then a lack of memory
            // would leak it, hence the delete before the exception goes on.
            table.emplace(w.name, record);
        } catch (...) {
            delete record;
            throw;
        }
        return record;
    }
    Record *record = it->second;
    // Case is ignored, so a different spelling of the same server is no move. A real move changes
    // the existing record, and callbacks that already hold its address report to the new server
    // from then on.
    if (strcasecmp(record->server.c_str(), w.server.c_str()) != 0) {
        XutOutCat(2, msg::kMonWatcherMoved, w.name.c_str(), record->server.c_str(),
                  w.server.c_str());
        record->server = w.server;
    }
    return record;
}

// Only a record of the table is released: the arguments of other callbacks are no records.
template <typename Record>
bool Release(std::map<std::string, Record *> &table, X_PTR record, XipcSrvConn srv) {
    // The values 1 and the connection itself are ruled out at once. Other pointers are only
    // compared with the table's addresses, and the record is read only after a match.
    if (record == nullptr || record == reinterpret_cast<X_PTR>(1) || record == srv)
        return false;
    auto *r = static_cast<Record *>(record);
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second != r)
            continue;
        // With two references the first release leaves one and the record stays; the second
        // removes it from the table and deletes it. True means that the record was found, not that
        // it was deleted.
        if (--r->ref_count < 1) {
            table.erase(it);
            delete r;
        }
        return true;
    }
    return false;
}

// ---- Reports

void SendStatus(XipcSrvConn srv, Xmsg status, bool ok) {
    // Takes over the status. The callers pass ok as the result of their appends, so a report with
    // a field missing is destroyed and not sent; null means that none was made.
    if (status == nullptr)
        return;
    if (!ok) {
        XmsgDestroy(status);
        return;
    }
    plex::ipc::MonSendReply(srv, status);
}

void TimeReport(X_PTR /*object*/, X_PTR /*call_data*/, X_PTR arg) {
    auto *dest = static_cast<ipcSrvMonWatchDest *>(arg);
    if (dest == nullptr)
        return;
    // The time callback brings no connection, so the one stored in the record is used; the other
    // reports look theirs up from the connection they were called for.
    Xmsg status =
        plex::ipc::MonReport(dest->name.c_str(), dest->server.c_str(), kTimeStatus, dest->srv);
    SendStatus(dest->srv, status, status != nullptr && plex::ipc::MonAppendTimes(status));
}

void BufferReport(X_PTR conn_ptr, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XconnQueueCbData *>(call_data);
    auto *dest = static_cast<ipcSrvMonWatchDest *>(arg);
    auto conn = static_cast<Xconn>(conn_ptr);
    // Skips the queue events of our own statuses, see OwnStatus.
    if (data == nullptr || dest == nullptr || OwnStatus(data->msg))
        return;
    XipcSrvConn srv = XipcSrvConnLookup(conn);
    if (srv == nullptr)
        return;
    Xmsg status =
        plex::ipc::MonReport(dest->name.c_str(), dest->server.c_str(), kBufferStatus, srv);
    SendStatus(srv, status, status != nullptr && plex::ipc::MonAppendBufferFigures(status, conn));
}

// Reports only when the write buffer crosses a mark, with a gap between the two. With marks 1000
// and 200, size 1001 reports high; sizes from 201 upwards then stay silent; 200 reports low.
// Exactly 1000 is not yet high, so a size hovering near one mark does not produce a stream of
// reports.
void CongestionReport(X_PTR conn_ptr, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XconnWriteBufferChangeCbData *>(call_data);
    auto *info = static_cast<ipcSrvMonWatchInfo *>(arg);
    auto conn = static_cast<Xconn>(conn_ptr);
    if (data == nullptr || info == nullptr)
        return;
    X_INT4 type = 0;
    // While the state is low, a buffer change caused by a congestion status is ignored, so that
    // the report of falling low cannot by itself raise a new alarm.
    if (data->msg != nullptr && XmsgGetTypeNum(data->msg, &type) && type == kCongestionStatus &&
        info->state == 0)
        return;
    X_INT4 size = 0;
    XconnBufferGetWriteSize(conn, &size);
    X_INT4 threshold = 0;
    X_INT4 high = 0;
    if (info->state == 1 && size <= info->low_water) {
        threshold = info->low_water;
    } else if (info->state == 0 && size > info->high_water) {
        threshold = info->high_water;
        high = 1;
    } else {
        return;
    }
    // The state moves before the status is written, so that the write-buffer change the
    // status itself makes finds the new state.
    info->state = high;
    XipcSrvConn srv = XipcSrvConnLookup(conn);
    if (srv == nullptr)
        return;
    Xmsg status = plex::ipc::MonReport(info->name.c_str(), info->server.c_str(), kCongestionStatus,
                                       srv, false);
    try {
        // Made before SendStatus takes the status, so if memory runs out here the status still
        // belongs to this function and is destroyed in the handler.
        std::string unique = plex::ipc::MonUniqueSubject(srv);
        SendStatus(srv, status,
                   status != nullptr && XmsgAppendInt4(status, size) &&
                       XmsgAppendInt4(status, threshold) && XmsgAppendStr(status, unique.c_str()) &&
                       XmsgAppendBool(status, high));
    } catch (const std::bad_alloc &) {
        SendStatus(srv, status, false);
        plex::core::NoMemory();
    }
}

// A message's identifier: its record's address, which stays while it lives and differs
// between messages alive at once.
void AppendId(std::vector<X_UCHAR> *out, Xmsg m) {
    // Widened to X_UINT8 before copying, so an identifier has one fixed length whatever the
    // pointer size, and a run of them can be split again: three queued messages give 3 *
    // sizeof(X_UINT8) bytes. The byte order is the machine's own.
    auto address = reinterpret_cast<uintptr_t>(m);
    X_UCHAR bytes[sizeof(X_UINT8)] = {0};
    X_UINT8 wide = address;
    std::memcpy(bytes, &wide, sizeof wide);
    out->insert(out->end(), bytes, bytes + sizeof bytes);
}

// Whether the connection's list for all types holds this report for the watcher, which
// then reports the message itself.
bool AllTypesReport(XutCb current, XutCbList all, XutCbFunc function, X_PTR dest) {
    // A watcher may watch both "@" and a single type, which would report one message twice. The
    // callback for the single type asks here and stays silent if the "@" one exists; the "@"
    // callback finds itself on that same list and goes on. A null current, as ReportNow passes,
    // suppresses nothing.
    if (current == nullptr || all == nullptr)
        return false;
    XutCbList list = nullptr;
    if (!XutCbGetList(current, &list) || list == all)
        return false;
    // Finding nothing is an ordinary answer here, so the error number is put back afterwards.
    X_INT4 saved = XutErrNumGet();
    bool found = XutCbListCbLookup(all, function, dest) != nullptr;
    XutErrNumSet(saved);
    return found;
}

void RecvReport(X_PTR conn_ptr, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XconnQueueCbData *>(call_data);
    auto *dest = static_cast<ipcSrvMonWatchDest *>(arg);
    auto conn = static_cast<Xconn>(conn_ptr);
    if (data == nullptr || dest == nullptr || conn == nullptr || OwnStatus(data->msg) ||
        AllTypesReport(data->cb, conn->queue_cb_all, RecvReport, dest))
        return;
    XipcSrvConn srv = XipcSrvConnLookup(conn);
    if (srv == nullptr)
        return;
    try {
        std::vector<X_UCHAR> id, queue;
        AppendId(&id, data->msg);
        {
            // Held only while the identifiers are collected, in queue order. ReportNow calls this
            // function with read_lock already held, so the same thread must be able to take that
            // lock twice.
            plex::ut::MutexHold hold(conn->read_lock);
            for (XutPqNode *node = conn->queue.head; node != nullptr; node = node->next)
                AppendId(&queue, static_cast<Xmsg>(node->item));
        }
        Xmsg status =
            plex::ipc::MonReport(dest->name.c_str(), dest->server.c_str(), kMsgRecvStatus, srv);
        // An empty vector may have a null data pointer; this gives the zero-length field a real
        // address instead.
        static const X_UCHAR none = 0;
        SendStatus(srv, status,
                   status != nullptr && XmsgAppendMsg(status, data->msg) &&
                       XmsgAppendInt4(status, data->inserted) &&
                       XmsgAppendInt4(status, data->position) &&
                       XmsgAppendBinary(status, id.data(), static_cast<X_INT4>(id.size())) &&
                       XmsgAppendBinary(status, queue.empty() ? &none : queue.data(),
                                        static_cast<X_INT4>(queue.size())));
    } catch (const std::bad_alloc &) {
        plex::core::NoMemory();
    }
}

// The same guards as RecvReport, but on the list of write callbacks. The status carries just the
// message, with no position or queue.
void SendReport(X_PTR conn_ptr, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XconnWriteCbData *>(call_data);
    auto *dest = static_cast<ipcSrvMonWatchDest *>(arg);
    auto conn = static_cast<Xconn>(conn_ptr);
    if (data == nullptr || dest == nullptr || conn == nullptr || OwnStatus(data->msg) ||
        AllTypesReport(data->cb, conn->write_cb_all, SendReport, dest))
        return;
    XipcSrvConn srv = XipcSrvConnLookup(conn);
    if (srv == nullptr)
        return;
    Xmsg status =
        plex::ipc::MonReport(dest->name.c_str(), dest->server.c_str(), kMsgSendStatus, srv);
    SendStatus(srv, status, status != nullptr && XmsgAppendMsg(status, data->msg));
}

// ---- Requests

enum class Kind { kTime, kBuffer, kCongestion, kRecv, kSend };

struct KindInfo {
    // Layout in the notation of ReadRequest. The last number is the watch status, which is why
    // Request takes numbers[2] for "siii" and numbers[0] for the others.
    const char *fields;
    X_INT4 bad_request;
    X_INT4 not_watched;
    XutCbFunc report;
};

KindInfo InfoOf(Kind kind) {
    switch (kind) {
    case Kind::kTime:
        return {"si", msg::kMonTimeWatchBad, msg::kMonTimeNotWatched, TimeReport};
    case Kind::kBuffer:
        return {"si", msg::kMonBufferWatchBad, msg::kMonBufferNotWatched, BufferReport};
    case Kind::kCongestion:
        return {"siii", msg::kMonCongestionWatchBad, msg::kMonCongestionNotWatched,
                CongestionReport};
    case Kind::kRecv:
        return {"ssi", msg::kMonRecvWatchBad, msg::kMonRecvNotWatched, RecvReport};
    case Kind::kSend:
    // Shares the branch with kSend so that every path returns a value.
    default:
        return {"ssi", msg::kMonSendWatchBad, msg::kMonSendNotWatched, SendReport};
    }
}

// Registers the report with the record as its argument; function and record together identify the
// callback, which is what LookupReport searches for. A null mt stands for all types, so buffer
// reports and "@" receive reports both register that way and differ by function.
XutCb CreateReport(Kind kind, Xconn conn, XmsgMt mt, XutCbFunc report, X_PTR record) {
    switch (kind) {
    case Kind::kTime:
        return XutTimeChangeCbCreate(report, record);
    case Kind::kBuffer:
        return XconnQueueCbCreate(conn, nullptr, report, record);
    case Kind::kCongestion:
        return XconnWriteBufferChangeCbCreate(conn, report, record);
    case Kind::kRecv:
        return XconnQueueCbCreate(conn, mt, report, record);
    case Kind::kSend:
    default:
        return XconnWriteCbCreate(conn, mt, report, record);
    }
}

// Must search with the same arguments CreateReport registers with, or a watch could not be
// cancelled. Not finding one is expected, so the error number is kept.
XutCb LookupReport(Kind kind, Xconn conn, XmsgMt mt, XutCbFunc report, X_PTR record) {
    X_INT4 saved = XutErrNumGet();
    XutCb cb = nullptr;
    switch (kind) {
    case Kind::kTime:
        cb = XutTimeChangeCbLookup(report, record);
        break;
    case Kind::kBuffer:
        cb = XconnQueueCbLookup(conn, nullptr, report, record);
        break;
    case Kind::kCongestion:
        cb = XconnWriteBufferChangeCbLookup(conn, report, record);
        break;
    case Kind::kRecv:
        cb = XconnQueueCbLookup(conn, mt, report, record);
        break;
    case Kind::kSend:
        cb = XconnWriteCbLookup(conn, mt, report, record);
        break;
    }
    XutErrNumSet(saved);
    return cb;
}

// The report at once, as if called for the request itself.
void ReportNow(Kind kind, Xconn conn, XmsgMt mt, XutCb cb, X_PTR record, Xmsg request) {
    switch (kind) {
    case Kind::kTime:
        TimeReport(nullptr, nullptr, record);
        break;
    case Kind::kBuffer: {
        // Stands in for the data a real queue event would bring, with the request as its message.
        XconnQueueCbData data{cb, request, 1, 0};
        BufferReport(conn, &data, record);
        break;
    }
    case Kind::kCongestion: {
        // Sends something only if the buffer is already past a mark; otherwise the watcher first
        // hears at the next crossing.
        XconnWriteBufferChangeCbData data{cb, request, 1};
        CongestionReport(conn, &data, record);
        break;
    }
    case Kind::kRecv: {
        X_INT4 position = 0;
        // The queue as it stands, reported under the read lock that fills it.
        plex::ut::MutexHold hold(conn->read_lock);
        // The messages are listed first, so the reports do not run while the queue's own links are
        // being walked.
        std::vector<Xmsg> queued;
        for (XutPqNode *node = conn->queue.head; node != nullptr; node = node->next)
            queued.push_back(static_cast<Xmsg>(node->item));
        for (Xmsg m : queued) {
            XmsgMt type = nullptr;
            XmsgGetType(m, &type);
            if (mt == nullptr || type == mt) {
                // The null callback makes AllTypesReport answer false, so the first listing is not
                // held back by an "@" watch.
                XconnQueueCbData data{nullptr, m, 1, position};
                RecvReport(conn, &data, record);
            }
            // Counts the skipped messages too, so the position is that in the real queue: for
            // types A, B, A and a watch on A, the positions sent are 0 and 2.
            position++;
        }
        break;
    }
    // There is nothing to report yet: a send watch speaks only of later messages.
    case Kind::kSend:
        break;
    }
}

// Reads the request, finds the watcher's record, then starts or stops a report. use_counts counts
// the watches on one callback, ref_count the callbacks using a record. Two equal watch requests
// give a use count of 2 and one reference; the first cancel only lowers the count, the second
// destroys the callback and releases the record.
void Request(Kind kind, X_PTR conn_ptr, X_PTR call_data, X_PTR arg) {
    auto *data = static_cast<XconnProcessCbData *>(call_data);
    auto srv = static_cast<XipcSrvConn>(arg);
    auto conn = static_cast<Xconn>(conn_ptr);
    if (data == nullptr || srv == nullptr || conn == nullptr)
        return;
    Xmsg request = data->msg;
    KindInfo info = InfoOf(kind);
    X_STR texts[2] = {nullptr, nullptr};
    X_INT4 numbers[3] = {0, 0, 0};
    if (!ReadRequest(request, info.fields, texts, numbers, info.bad_request))
        return;
    bool congestion = kind == Kind::kCongestion;
    bool typed = kind == Kind::kRecv || kind == Kind::kSend;
    X_INT4 status = numbers[congestion ? 2 : 0];
    X_INT4 saved = XutErrNumGet();
    XmsgMt mt = nullptr;
    // "@" leaves mt null, which means all types; another name has to be a type known to this
    // process.
    if (typed && std::strcmp(texts[1], "@") != 0 && (mt = XmsgMtLookup(texts[1])) == nullptr) {
        // A request for a type this process does not know is dropped.
        XutErrNumSet(saved);
        return;
    }
    try {
        Watcher w = WatcherOf(request);
        X_PTR record = nullptr;
        XipcSrvMon mon = nullptr;
        {
            // The lock is dropped before the callback is created and the first report is sent, and
            // taken again for each change to the tables.
            MonTableHold hold;
            if ((mon = ipcSrvMonGet(srv)) == nullptr)
                return;
            if (congestion) {
                ipcSrvMonWatchInfo *r = Get(mon->watch_infos, w, srv);
                // Written for every congestion request, so a repeated watch with new marks takes
                // effect on the running report even though no new callback is made.
                r->high_water = numbers[0];
                r->low_water = numbers[1];
                record = r;
            } else {
                record = Get(mon->watch_dests, w, srv);
            }
        }
        if (status != 0) {
            XutCb cb = CreateReport(kind, conn, mt, info.report, record);
            if (cb == nullptr) {
                // The same watcher has asked before: the existing callback gains a use and no
                // first report is sent. Another error is dropped without an answer.
                if (XutErrNumGet() == X_ERR_ALREADY_EXISTS) {
                    XutCb existing = LookupReport(kind, conn, mt, info.report, record);
                    MonTableHold hold;
                    if (existing != nullptr)
                        mon->use_counts[existing]++;
                }
                XutErrNumSet(saved);
                return;
            }
            {
                MonTableHold hold;
                // The first use. Typed callbacks are listed alone, the others together with their
                // record and a flag that is false only for time, whose callback is not made on the
                // connection.
                mon->use_counts[cb] = 1;
                if (typed)
                    mon->installed_cbs.push_back(cb);
                else
                    mon->watch_cbs.push_back({cb, record, kind != Kind::kTime});
            }
            ReportNow(kind, conn, mt, cb, record, request);
            MonTableHold hold;
            // One reference for the callback just made; a repeated watch adds none. It pairs with
            // the release when the callback is destroyed.
            static_cast<ipcSrvMonWatchDest *>(record)->ref_count++;
        } else {
            XutCb cb = LookupReport(kind, conn, mt, info.report, record);
            // Cancelling what is not watched changes no count; it gives a warning with the client
            // and, for typed kinds, the type name.
            if (cb == nullptr) {
                if (typed)
                    XutOutCat(2, info.not_watched, texts[0], texts[1]);
                else
                    XutOutCat(2, info.not_watched, texts[0]);
                XutErrNumSet(saved);
                return;
            }
            MonTableHold hold;
            // Other watches still use the callback, so it keeps running.
            if (--mon->use_counts[cb] > 0) {
                XutErrNumSet(saved);
                return;
            }
            // The callback leaves the tables before it is destroyed, so that none of them holds a
            // dead pointer. The record is released last, because the callback refers to it until
            // then.
            mon->use_counts.erase(cb);
            if (typed)
                std::erase(mon->installed_cbs, cb);
            else
                std::erase_if(mon->watch_cbs,
                              [cb](const ipcSrvMonReportCb &r) { return r.cb == cb; });
            XutCbDestroy(cb);
            if (congestion)
                plex::ipc::MonWatchInfoRelease(mon, record, srv);
            else
                plex::ipc::MonWatchDestRelease(mon, record, srv);
        }
    } catch (const std::bad_alloc &) {
        plex::core::NoMemory();
    }
    // This runs as a callback, so the error number is restored for the code it interrupted.
    XutErrNumSet(saved);
}

} // namespace

// Changes the table without taking the lock, so the caller must hold it, as Request does. False
// means that the pointer was no record of this table.
bool plex::ipc::MonWatchDestRelease(XipcSrvMon mon, X_PTR record, XipcSrvConn srv) {
    return Release(mon->watch_dests, record, srv);
}

bool plex::ipc::MonWatchInfoRelease(XipcSrvMon mon, X_PTR record, XipcSrvConn srv) {
    return Release(mon->watch_infos, record, srv);
}

// The five callbacks below only name their kind; the argument they were registered with must be
// the server connection, since Request uses it as such.
void ipcSrvMonTimeSetWatchCb(X_PTR conn, X_PTR call_data, X_PTR srv) {
    Request(Kind::kTime, conn, call_data, srv);
}

void ipcSrvMonBufferSetWatchCb(X_PTR conn, X_PTR call_data, X_PTR srv) {
    Request(Kind::kBuffer, conn, call_data, srv);
}

void ipcSrvMonCongestionSetWatchCb(X_PTR conn, X_PTR call_data, X_PTR srv) {
    Request(Kind::kCongestion, conn, call_data, srv);
}

void ipcSrvMonMsgRecvSetWatchCb(X_PTR conn, X_PTR call_data, X_PTR srv) {
    Request(Kind::kRecv, conn, call_data, srv);
}

void ipcSrvMonMsgSendSetWatchCb(X_PTR conn, X_PTR call_data, X_PTR srv) {
    Request(Kind::kSend, conn, call_data, srv);
}

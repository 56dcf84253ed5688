// The monitored side's replies and reports, addressed back to whoever asked.
#include "client/mon/reply.h"

#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/print.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/pace.h>
#include <plexcore/ut/time.h>

#include <cstdarg>
#include <new>

#include "client/mon/core.h"
#include "foundation/core/alloc.h"
#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace {

// Builds, addresses and sends the messages with which this process answers monitoring requests. A
// reply starts in MonReply, which takes the asker's name and server from the request and passes
// them to MonReport, which creates the message and sets its destination. The caller appends its
// own fields and hands the message to MonSendReply, which ends its life. Library calls are often
// bracketed by saving and restoring the error number, so that monitoring does not change the value
// the application sees.
int PrintOut(X_CONST_STR format, ...) {
    va_list args;
    va_start(args, format);
    XutVOut(format, args);
    va_end(args);
    return 0;
}

} // namespace

std::string plex::ipc::MonUniqueSubject(XipcSrvConn srv) {
    X_INT4 saved = XutErrNumGet();
    X_CONST_STR unique = nullptr;
    XipcSrvConnSubjectGetUnique(srv, &unique);
    XutErrNumSet(saved);
    return unique != nullptr ? std::string(unique) : std::string();
}

Xmsg plex::ipc::MonReport(X_CONST_STR watcher, X_CONST_STR watcher_server, X_INT4 type,
                          XipcSrvConn srv, bool named) {
    Xmsg reply = XmsgCreate(XmsgMtLookupByNum(type));
    if (reply == nullptr)
        return nullptr;
    std::string unique;
    try {
        // Copying the subject can throw once the message exists, so the handler must destroy the
        // message before it gives up.
        if (named)
            unique = MonUniqueSubject(srv);
    } catch (const std::bad_alloc &) {
        XmsgDestroy(reply);
        return plex::core::RefusedByContainer<Xmsg>(nullptr);
    }
    // The chain stops at the first failure and the exit below destroys the half-built message. The
    // subject is appended here, before any caller's fields, which is what makes it the first
    // field.
    bool ok = XmsgSetDest(reply, watcher != nullptr ? watcher : "") &&
              (watcher_server == nullptr ||
               XmsgSetDestServer(reply, const_cast<X_STR>(watcher_server), 1)) &&
              (!named || XmsgAppendStr(reply, unique.c_str()));
    if (!ok) {
        XmsgDestroy(reply);
        return nullptr;
    }
    return reply;
}

Xmsg plex::ipc::MonReply(Xmsg request, X_INT4 type, XipcSrvConn srv) {
    X_STR sender = nullptr, server = nullptr;
    XmsgGetSender(request, &sender);
    XmsgGetSenderServer(request, &server);
    // An empty server name is passed on as null, because MonReport sets a destination server for
    // any non-null pointer.
    return MonReport(sender, server != nullptr && *server != '\0' ? server : nullptr, type, srv);
}

void plex::ipc::MonSendReply(XipcSrvConn srv, Xmsg reply) {
    if (reply == nullptr)
        return;
    X_INT4 saved = XutErrNumGet();
    XipcSrvConnMsgSend(srv, reply, 0);
    // The message is gone whether or not the send worked, so a caller must not touch it
    // afterwards.
    XmsgDestroy(reply);
    XutErrNumSet(saved);
}

void plex::ipc::MonBadRequest(Xmsg request, X_INT4 catalog) {
    XutOutCat(2, catalog);
    XmsgTestPrint(request, PrintOut);
}

plex::ipc::QueueFigures plex::ipc::MonQueueFigures(Xconn conn) {
    QueueFigures figures;
    if (conn == nullptr)
        return figures;
    // Held for the whole walk. Two messages with lengths 40 + 8 and 20 + 0 give count 2 and bytes
    // 68; a node without a message raises only the count.
    plex::ut::MutexHold hold(conn->read_lock);
    for (XutPqNode *node = conn->queue.head; node != nullptr; node = node->next) {
        auto m = static_cast<Xmsg>(node->item);
        figures.count++;
        if (m != nullptr)
            figures.bytes += m->field_data_buf.size + m->variable_data_buf.size;
    }
    return figures;
}

bool plex::ipc::MonAppendBufferFigures(Xmsg reply, Xconn conn) {
    QueueFigures figures = MonQueueFigures(conn);
    X_INT4 read_size = 0, write_size = 0;
    X_INT4 saved = XutErrNumGet();
    XconnBufferGetReadSize(conn, &read_size);
    XconnBufferGetWriteSize(conn, &write_size);
    XutErrNumSet(saved);
    return XmsgAppendInt4(reply, figures.count) && XmsgAppendInt4(reply, figures.bytes) &&
           XmsgAppendInt4(reply, read_size) && XmsgAppendInt4(reply, write_size);
}

// The fields of the time poll result and the time status after client_name.
bool plex::ipc::MonAppendTimes(Xmsg r) {
    X_REAL8 now = XutGetCurrentTime();
    X_STR now_text = XutTimeNumToStr(now);
    X_STR wall_text = XutGetWallTimeStr();
    // A null frame counter is reported as 0, and the processor time is scaled, so that a reading
    // of 2500 goes out as 2.5.
    X_INT4 *frames = XutFrameCountGetPtr();
    return XmsgAppendReal8(r, now) && XmsgAppendStr(r, now_text != nullptr ? now_text : "") &&
           XmsgAppendReal8(r, XutGetWallTime()) &&
           XmsgAppendStr(r, wall_text != nullptr ? wall_text : "") &&
           XmsgAppendReal8(r, XutGetCpuTime() * 0.001) &&
           XmsgAppendInt4(r, frames != nullptr ? *frames : 0);
}

// What is done with received messages: searching the receive queue, processing through
// the process callbacks, remote calls, acknowledgement, destroy and the main loop.
#include <plexcore/conn/conncb.h>
#include <plexcore/conn/spool.h>
#include <plexcore/msg/field.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/lists.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/ut/time.h>

#include <cstdarg>
#include <cstring>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/sync/sync.h"
#include "messages/msg.h"
#include "transport/conn/conn.h"

namespace {

using plex::conn::BadTimeout;
using plex::conn::ReadHold;

using plex::ut::Fail;

// Releases a mutex keeping the thread's error state.
void Release(XutMutex lock) {
    // A connection may have no mutex, in which case nothing was locked.
    if (lock == nullptr)
        return;
    // XconnMainLoop releases the lock just before it returns FALSE, and its caller must still find
    // the error of the read.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    XutMutexUnlock(lock);
    XutErrNumRestore(state);
}

// The shared "gmd_ack" message, made on the first acknowledgement, kept for ever.
Xmsg shared_ack = nullptr;

// The argument is the type number itself, packed into the pointer by XconnMsgSearchType, not an
// address.
X_BOOL IsType(Xconn, Xmsg msg, X_PTR argument) {
    return msg->type_num == static_cast<X_INT4>(reinterpret_cast<intptr_t>(argument));
}

// Removes the message at a queue node after prev (NULL: the head).
void Unqueue(Xconn conn, XutPqNode *prev, XutPqNode *node) {
    // prev has to be the direct predecessor of node, or the nodes between them would be lost.
    if (prev == nullptr)
        conn->queue.head = node->next;
    else
        prev->next = node->next;
    // Removing the last node moves the tail back. With a single message, prev is null and both
    // head and tail end up null.
    if (conn->queue.tail == node)
        conn->queue.tail = prev;
    // Frees the node but not its message, which the caller still holds.
    X_FREE(node);
    conn->num_queued--;
}

// The arguments of a remote call; false with the error.
bool RpcArgs(Xconn conn, Xmsg call, X_REAL8 timeout) {
    if (conn == nullptr || call == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(call))
        return false;
    if (BadTimeout(timeout))
        return Fail(X_ERR_VALUE_TOO_SMALL);
    return true;
}

// Sends the call and flushes, with the write-buffer-change callbacks around the flush.
bool SendCall(Xconn conn, Xmsg call) {
    if (!XconnMsgSend(conn, call))
        return false;
    XconnWriteBufferChangeCbCall(conn, call, 1);
    // Reading flushes too, but not when auto_flush_size is -1. Flushing here gets the call out
    // under that setting as well, before anyone waits for the answer.
    if (!XconnFlush(conn))
        return false;
    XconnWriteBufferChangeCbCall(conn, nullptr, 0);
    return true;
}

// Empties the shared acknowledgement and addresses it to the record's sender.
void PrepareAck(Xmsg ack, XconnAck *rec, Xmsg msg) {
    // The shared message is used again for each acknowledgement, so the previous number must go.
    // The field count is reset along with the buffers, since ConsumeGmdAck accepts exactly one
    // field.
    ack->field_data_buf.size = 0;
    ack->field_data_buf.read_position = 0;
    ack->variable_data_buf.size = 0;
    ack->variable_data_buf.read_position = 0;
    ack->num_fields = 0;
    if (ack->dest != nullptr)
        X_FREE(ack->dest);
    // Cleared before the new address is tried, so a refused sender cannot leave a freed pointer or
    // the previous destination behind.
    ack->dest = nullptr;
    if (rec->sender != nullptr && rec->sender[0] != '\0') {
        // A sender the subject check refuses leaves the acknowledgement without one.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        XmsgSetDest(ack, rec->sender);
        XutErrNumRestore(state);
    }
    if (msg->sender_server != nullptr)
        XmsgSetDestServer(ack, msg->sender_server, 1);
    // The number travels as a signed value and ConsumeGmdAck casts it back to unsigned: 4294967295
    // is sent as -1 and arrives as 4294967295.
    XmsgAppendInt4(ack, static_cast<X_INT4>(rec->seq_num));
}

// Destroying comes second, so an automatic acknowledgement goes out after the process callbacks
// have run.
void ProcessAndDestroy(Xconn conn, Xmsg msg) {
    XconnMsgProcess(conn, msg);
    XconnMsgDestroy(msg);
}

// The two errors that the main loop takes as "nothing to read" and not as a failure.
bool Quiet(X_INT4 err) {
    return err == X_ERR_TIMEOUT || err == X_ERR_WOULD_BLOCK;
}

} // namespace

namespace plex::conn {

void AckUnlink(Xmsg msg) noexcept {
    auto *rec = static_cast<XconnAck *>(plex::msg::ConnAck(msg));
    // The message has no record or has lost it already, so a second call does nothing.
    if (rec == nullptr)
        return;
    Xconn conn = rec->conn;
    {
        AckListHold hold(conn);
        // The message's pointer and the list link go together under the hold, so a walk of the
        // list does not meet a half-removed record.
        plex::msg::SetConnAck(msg, nullptr);
        XutDqDetach(conn->ack_list, &rec->links);
    }
    // Once detached, the record can no longer be found through the list, so it is freed outside
    // the hold. The sender is the copy made by KeepGuaranteed.
    if (rec->sender != nullptr)
        X_FREE(rec->sender);
    X_FREE(rec);
}

} // namespace plex::conn

Xmsg XconnMsgSearch(Xconn conn, X_REAL8 timeout, XconnMsgSearchFunc predicate, X_PTR argument) {
    if (conn == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (BadTimeout(timeout)) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return nullptr;
    }
    if (predicate == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    // A zero timeout limits the reading, not the wait for the hold: it becomes -1.0, so a poll
    // still looks through the queue when another thread is reading.
    ReadHold hold(conn, timeout == 0.0 ? -1.0 : timeout);
    if (!hold.held())
        return nullptr;
    X_REAL8 start = XutGetWallTime();
    X_REAL8 left = timeout;
    // Pass 0 looks at what is already queued without reading; each later pass reads first.
    for (int pass = 0;; pass++) {
        bool failed = pass > 0 && !plex::conn::Read(conn, timeout == -1.0 ? -1.0 : left);
        // Kept now, because the predicate may change the error before a failed read is reported.
        X_INT4 err = XutErrNumGet();
        X_INT4 position = 0;
        XutPqNode *prev = nullptr;
        for (XutPqNode *n = conn->queue.head; n != nullptr; prev = n, n = n->next, position++) {
            auto msg = static_cast<Xmsg>(n->item);
            // Every pass starts again at the head, so the predicate can see a message it refused
            // before.
            if (predicate(conn, msg, argument)) {
                // The message leaves the queue before the queue callbacks are told, and position
                // is the index it had.
                Unqueue(conn, prev, n);
                XconnQueueCbCall(conn, msg, 0, position);
                plex::msg::Rewind(msg);
                return msg;
            }
        }
        // A failed read ends the search once what it queued was looked at.
        if (failed) {
            XutErrNumSet(err);
            return nullptr;
        }
        if (pass > 0 && timeout != -1.0) {
            // The limit counts from the start of the search. With a timeout of 5.0, 3.2 seconds
            // gone leave 1.8 for the next read; after 5.1 seconds the rest is -0.1 and the search
            // ends.
            left = timeout - (XutGetWallTime() - start);
            if (left < 0.0) {
                XutErrNumSet(X_ERR_TIMEOUT);
                return nullptr;
            }
        }
    }
}

Xmsg XconnMsgSearchType(Xconn conn, X_REAL8 timeout, XmsgMt mt) {
    if (conn == nullptr || mt == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    X_INT4 num = 0;
    if (!XmsgMtGetNum(mt, &num))
        return nullptr;
    return XconnMsgSearch(conn, timeout, IsType,
                          reinterpret_cast<X_PTR>(static_cast<intptr_t>(num)));
}

X_BOOL XconnMsgProcess(Xconn conn, Xmsg msg) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    if (!plex::msg::Valid(msg))
        return FALSE;
    // A callback may destroy the connection. This reference keeps it, and the lock released below,
    // alive until the callbacks are done.
    XconnAddref(conn);
    if (conn->process_lock != nullptr)
        XutRwMutexReadLock(conn->process_lock);
    XconnProcDefCbCall(conn, msg);
    if (conn->process_lock != nullptr)
        XutRwMutexUnlock(conn->process_lock);
    XconnDestroy(conn);
    return TRUE;
}

X_BOOL XconnMsgWriteVa(Xconn conn, XmsgMt mt, va_list list) {
    if (conn == nullptr || mt == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    Xmsg msg = XmsgCreate(mt);
    if (msg == nullptr)
        return FALSE;
    // Nothing is sent if the fields could not be written.
    X_BOOL r = XmsgWriteVa(msg, list) && XconnMsgSend(conn, msg);
    X_INT4 state[X_ERR_STATE_WORDS];
    // Destroying the message must not replace the error of a failed write or send.
    XutErrNumSave(state);
    XconnMsgDestroy(msg);
    XutErrNumRestore(state);
    return r;
}

X_BOOL XconnMsgWrite(Xconn conn, XmsgMt mt, ...) {
    va_list list;
    va_start(list, mt);
    X_BOOL r = XconnMsgWriteVa(conn, mt, list);
    va_end(list);
    return r;
}

Xmsg XconnMsgSendRpc(Xconn conn, Xmsg call, X_REAL8 timeout) {
    if (!RpcArgs(conn, call, timeout))
        return nullptr;
    // The answer's type is the call's number plus one, so call 100 expects 101. The lookup
    // precedes the send: if the type is unknown, the call does not go out.
    XmsgMt result = XmsgMtLookupByNum(call->type_num + 1);
    if (result == nullptr)
        return nullptr;
    // Held from the send to the end of the search, so no other reader can take the answer in
    // between. The search takes the hold again on the same thread.
    ReadHold hold(conn, timeout);
    if (!hold.held() || !SendCall(conn, call))
        return nullptr;
    return XconnMsgSearchType(conn, timeout, result);
}

Xmsg XconnMsgNextRpc(Xconn conn, Xmsg call, X_REAL8 timeout) {
    if (!RpcArgs(conn, call, timeout))
        return nullptr;
    ReadHold hold(conn, timeout);
    if (!hold.held() || !SendCall(conn, call))
        return nullptr;
    // Takes whatever comes first, including a message queued before the call was sent;
    // XconnMsgSendRpc searches past other types instead.
    Xmsg m = XconnMsgNext(conn, timeout);
    if (m == nullptr || m->type_num == call->type_num + 1)
        return m;
    // Goes back to the front, so the next XconnMsgNext returns it. The error is set afterwards so
    // that the insert cannot change it.
    XconnMsgInsert(conn, m, 0);
    XutErrNumSet(X_ERR_TYPE_MISMATCH);
    return nullptr;
}

X_BOOL XconnMsgAck(Xmsg msg) {
    if (!plex::msg::Writable(msg))
        return FALSE;
    auto *rec = static_cast<XconnAck *>(plex::msg::ConnAck(msg));
    // Also the result of a second acknowledgement, since the first one removes the record.
    if (rec == nullptr)
        return Fail(X_ERR_TYPE_INVALID);
    Xconn conn = rec->conn;
    if (conn->gmd_hsn != nullptr) {
        // From now on a resent copy of this message is a duplicate.
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        plex::conn::SeqTableHold hold(conn);
        XconnHsnEntry entry = nullptr;
        if (XconnHsnGetEntry(conn->gmd_hsn, rec, &entry))
            XconnHsnEntryUpdateHsn(entry, rec);
        XutErrNumRestore(state);
    }
    // The sending connection's write lock comes before the acknowledgement mutex: error
    // callbacks run under the write lock and may acknowledge.
    plex::ut::MutexHold write(conn->write_lock);
    X_BOOL r = FALSE;
    {
        plex::ut::MutexHold hold(plex::conn::AckMsgMutex());
        // If creation failed earlier, the pointer is still null and the next acknowledgement tries
        // again.
        if (shared_ack == nullptr) {
            XmsgMt mt = XmsgMtLookupByNum(-11);
            shared_ack = mt != nullptr ? XmsgCreate(mt) : nullptr;
        }
        if (shared_ack != nullptr) {
            PrepareAck(shared_ack, rec, msg);
            r = XconnMsgSend(conn, shared_ack);
        }
        X_INT4 state[X_ERR_STATE_WORDS];
        XutErrNumSave(state);
        // Frees rec whether or not the send succeeded, so it must not be used below this line.
        plex::conn::AckUnlink(msg);
        // The shared message outlives this call, and the server list of one acknowledgement must
        // not carry over to the next.
        if (shared_ack != nullptr && shared_ack->dest_server_list != nullptr) {
            plex::msg::FreeStrList(shared_ack->dest_server_list, shared_ack->num_dest_servers);
            shared_ack->dest_server_list = nullptr;
            shared_ack->num_dest_servers = 0;
        }
        XutErrNumRestore(state);
    }
    return r;
}

X_BOOL XconnMsgDestroy(Xmsg msg) {
    if (!plex::msg::Writable(msg))
        return FALSE;
    if (plex::msg::ConnAck(msg) != nullptr && plex::conn::AutoAck()) {
        // With two references and AckAtFirstDestroy off, this call sends nothing; the one that
        // drops the last reference does.
        if (msg->ref_count <= 1 || plex::conn::AckAtFirstDestroy())
            XconnMsgAck(msg);
    }
    // Asked again because XconnMsgAck normally removes the record. One that is left points to a
    // message about to go, so it is unlinked first.
    if (plex::msg::ConnAck(msg) != nullptr && msg->ref_count <= 1)
        plex::conn::AckUnlink(msg);
    return XmsgDestroy(msg);
}

X_BOOL XconnMainLoop(Xconn conn, X_REAL8 timeout) {
    if (conn == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // refused too.
    if (timeout != -1.0 && timeout != -2.0 && !(timeout >= 0.0))
        return Fail(X_ERR_VALUE_TOO_SMALL);
    if (timeout == 0.0) {
        // Allows a single read: the queue is emptied, the link is read once, what that brought is
        // processed, and the loop returns.
        bool read = false;
        for (;;) {
            XutMutex lock = conn->read_lock;
            // Another thread holds the read lock, so a poll returns at once without waiting.
            if (lock != nullptr && !XutMutexLock(lock, 0.0))
                return TRUE;
            if (conn->num_queued > 0) {
                Xmsg m = XconnMsgNext(conn, 0.0);
                // The count and the take share one locked stretch. The lock is released before
                // processing, so callbacks do not keep other readers out.
                Release(lock);
                if (m != nullptr)
                    ProcessAndDestroy(conn, m);
                continue;
            }
            if (read) {
                Release(lock);
                return TRUE;
            }
            // A quiet failure goes on as if the read had worked; the next turn then finds the
            // queue empty and returns TRUE.
            if (!XconnRead(conn, 0.0) && !Quiet(XutErrNumGet())) {
                Release(lock);
                return FALSE;
            }
            read = true;
            Release(lock);
        }
    }
    if (timeout == -1.0) {
        for (;;) {
            Xmsg m = XconnMsgNext(conn, -1.0);
            if (m == nullptr)
                return Quiet(XutErrNumGet()) ? TRUE : FALSE;
            ProcessAndDestroy(conn, m);
        }
    }
    if (timeout == -2.0) {
        // Processes what is queued without reading the link. Here the lock stays held during the
        // callbacks, and messages they insert are processed too.
        plex::ut::MutexHold hold(conn->read_lock);
        while (conn->num_queued > 0) {
            Xmsg m = XconnMsgNext(conn, 0.0);
            if (m == nullptr)
                break;
            ProcessAndDestroy(conn, m);
        }
        return TRUE;
    }
    X_REAL8 start = XutGetWallTime();
    X_REAL8 left = timeout;
    do {
        Xmsg m = XconnMsgNext(conn, left);
        if (m == nullptr)
            return Quiet(XutErrNumGet()) ? TRUE : FALSE;
        ProcessAndDestroy(conn, m);
        // Time spent in callbacks counts as well. With a timeout of 10, 4 seconds gone leave a
        // wait of 6; at 10.5 the rest is -0.5 and the loop ends.
        left = timeout - (XutGetWallTime() - start);
    } while (left >= 0.0);
    // Running out of time is a normal end: the result is TRUE, and the error number tells the
    // caller why the loop stopped.
    XutErrNumSet(X_ERR_TIMEOUT);
    return TRUE;
}

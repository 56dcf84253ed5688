// The server connection object's record and the calls its modules share.
#pragma once

#include <plexcore/conn/conn.h>
#include <plexcore/conn/edm.h>
#include <plexcore/ipc/dispatcher.h>
#include <plexcore/ipc/sm.h>
#include <plexcore/ipc/srvconn.h>
#include <plexcore/msg/subject.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/ut/str.h>
#include <plexcore/ut/thread.h>

#include <atomic>

// One traffic log: the option that names its file, the file logged to (owned, NULL when
// not logging) and the connection logging was started on, held with a reference so that it
// is stopped there whatever stands in the object's slots by then.
struct ipcSrvConnLogInfo {
    XipcSrvConn srv;  // the object the record belongs to
    XutOption option; // NULL until the logs were first opened
    X_STR file_name;
    Xconn logging_conn;
};

constexpr int kSrvConnLogCount = 8;

// A buffer of the resolved unique subject that was replaced: the text handed out may still be
// read by the thread that asked for it, so it lives as long as the object.
struct ipcSrvConnRetiredText {
    ipcSrvConnRetiredText *next;
    X_STR text;
};

struct XipcSrvConnStruct {
    X_STR name;      // named object's option table, NULL for an unnamed object
    XutRwMutex lock; // thread mode only
    Xconn conn;      // full connection: set exactly at status 2
    Xconn warm_conn; // warm connection: set exactly at status 1
    XsmCredentials credentials;
    X_INT4 server_result;
    XipcDispatcher dispatcher;
    XipcEvent conn_event;
    XipcEvent timer_event;
    XutOption dispatch_timeout_option;
    XutRwMutex cache_lock; // thread mode only
    XsubjectTable subject_cbs;
    XutCbList all_subject_cbs;
    XutMutex subscription_mutex; // thread mode only
    XsubjectTable subscriptions; // name -> ipcSrvConnSubscription
    XedmTimeout reconnect_timeout;
    X_INT4 reconnecting;
    XutMutex reconnect_mutex; // thread mode only
    // Filled on demand and good while resolved_epoch equals unique_subject_epoch; emptying
    // it moves the epoch on. These and the retired texts change under identity_mutex.
    XutSafeString unique_subject_resolved;
    X_UINT4 unique_subject_epoch;
    X_UINT4 resolved_epoch;
    ipcSrvConnRetiredText *retired_texts;
    X_STR unique_subject;
    X_STR project;
    XutStrListNode *server_names;
    X_STR default_subject_prefix;
    X_STR unique_subject_save;
    X_STR project_save;
    X_STR default_subject_prefix_save;
    XutOption auto_connect_option;
    XutOption msg_send_option;
    ipcSrvConnLogInfo logs[kSrvConnLogCount];
    bool logs_open;
    X_PTR user_prop;
    XutCbList srv_create_list;
    XutCbList srv_destroy_list;
    XutDq cache_queue;
    X_INT4 cache_count;
    X_INT4 cache_size;
    X_REAL8 cache_timeout;
    X_INT4 destroying_subject_cbs;
    // Guards the resolved unique subject and the fields the lock-free prefix step of a
    // named object writes (thread mode only).
    XutMutex identity_mutex;
    XutOption unique_subject_option; // the option whose change empties the resolved subject
};

// ---- Per-object options

// The object's option of the name: the named table's for a named object, the process-wide
// one otherwise; NULL with the option layer's error when there is none.
XutOption ipcSrvConnOptionLookup(XipcSrvConn srv, X_CONST_STR option_name);

namespace plex::ipc {

// The option's text value (the option's own), NULL when it has none, is empty or is missing.
X_STR SrvOptionText(XipcSrvConn srv, const char *option_name);
// The option's number, or fallback when it is missing or has no value.
X_REAL8 SrvOptionNumber(XipcSrvConn srv, const char *option_name, X_REAL8 fallback);
// The option's boolean value, or fallback when it is missing or has no value.
bool SrvOptionBool(XutOption option, bool fallback);
// A default subject prefix the object takes, from its setter or from a server: a leading
// "/", and neither "*" nor "..." (false for NULL).
bool PrefixAcceptable(X_CONST_STR prefix);

} // namespace plex::ipc

// ---- Traffic logs

// Makes the eight log records (closing open ones first) and starts logging to the files
// the options name on the connection in the full slot. Called with the lock held exclusively.
void ipcSrvConnLogOpen(XipcSrvConn srv);
// Stops every log and removes the records. Called with the lock held exclusively.
void ipcSrvConnLogClose(XipcSrvConn srv);
// Removes the records' option callbacks once the logs are closed for good, at the object's
// end; called without the lock.
void ipcSrvConnLogRelease(XipcSrvConn srv);

// ---- Locks: every hold is NULL-tolerant, so an object made before the thread switch
// takes none.

namespace plex::ipc {

// Count this thread's holds of the object, with or without a lock: a reconnect that a
// failure inside them asked for runs when the outermost one has ended.
void SrvHoldEntered(XipcSrvConn srv);
void SrvHoldLeft(XipcSrvConn srv);

class SrvReadHold {
  public:
    explicit SrvReadHold(XipcSrvConn srv) : srv_(srv), lock_(srv->lock) {
        if (lock_ != nullptr)
            XutRwMutexReadLock(lock_);
        SrvHoldEntered(srv_);
    }
    ~SrvReadHold() { Release(); }
    void Release() {
        if (srv_ == nullptr)
            return;
        if (lock_ != nullptr)
            XutRwMutexUnlock(lock_);
        Left();
    }
    // The hold is given away (a callee released it).
    void Forget() {
        if (srv_ != nullptr)
            Left();
    }
    SrvReadHold(const SrvReadHold &) = delete;
    SrvReadHold &operator=(const SrvReadHold &) = delete;

  private:
    void Left() {
        XipcSrvConn srv = srv_;
        srv_ = nullptr;
        lock_ = nullptr;
        SrvHoldLeft(srv);
    }
    XipcSrvConn srv_;
    XutRwMutex lock_;
};

class SrvWriteHold {
  public:
    explicit SrvWriteHold(XipcSrvConn srv) : srv_(srv), lock_(srv->lock) {
        if (lock_ != nullptr)
            XutRwMutexWriteLock(lock_);
        SrvHoldEntered(srv_);
    }
    ~SrvWriteHold() {
        if (lock_ != nullptr)
            XutRwMutexUnlock(lock_);
        SrvHoldLeft(srv_);
    }
    SrvWriteHold(const SrvWriteHold &) = delete;
    SrvWriteHold &operator=(const SrvWriteHold &) = delete;

  private:
    XipcSrvConn srv_;
    XutRwMutex lock_;
};

// Runs call(connection) on the connection the auto-connect rule yields, under the object's
// shared lock; fail, with the rule's error, when there is none.
template <typename R, typename Call> R OnRuleConn(XipcSrvConn srv, R fail, Call call) {
    SrvReadHold hold(srv);
    Xconn conn = nullptr;
    if (!XipcSrvConnGetAutoConnect(srv, &conn)) {
        hold.Forget(); // the rule released it
        return fail;
    }
    return call(conn);
}

// Opening attempts of a full connection, for the tests of the auto-connect rule.
extern std::atomic<X_INT4> full_open_attempts;

} // namespace plex::ipc

// ---- Automatic reconnect

// The reconnect delay: the unique subject's bytes summed as signed values, modulo the
// whole seconds of "server_max_reconnect_delay" (0 below 1), with the sum's sign.
X_INT4 ipcSrvConnReconnectDelay(XipcSrvConn srv);
// Sleeps the delay, closes to warm and opens full once.
void ipcSrvConnReconnectBlocking(XipcSrvConn srv);
// The error callback's reconnect of the failed full connection: one at a time per object.
void ipcSrvConnReconnectBegin(XipcSrvConn srv, Xconn failed);

// ---- Status changes

// The identity step of a status change (old -> new status), run before the "srv_open" or
// "srv_close" callbacks: the identity the server saw stays fixed while connected.
void ipcSrvConnIdentityChange(XipcSrvConn srv, X_INT4 old_status, X_INT4 new_status);
// Runs the identity step and then the "srv_open" (opening) or "srv_close" callbacks.
void ipcSrvConnStatusChanged(XipcSrvConn srv, X_INT4 old_status, X_INT4 new_status, bool opening);
// The object's status from its slots.
X_INT4 ipcSrvConnStatus(XipcSrvConn srv);

// Empties the resolved unique subject (it is filled again on the next request).
void ipcSrvConnUniqueSubjectReset(XipcSrvConn srv);
// Frees the identity fields and the resolved unique subject at destruction.
void ipcSrvConnIdentityFree(XipcSrvConn srv);

// ---- Opening

// The connect loop: leaves a new, handshaken connection in the full slot; FALSE with its
// error number when no server was reached.
X_BOOL ipcSrvConnConnect(XipcSrvConn srv);
// Opens from warm to full; called with the lock held exclusively.
X_BOOL ipcSrvConnWarmToFull(XipcSrvConn srv);
// The guaranteed-delivery directory name (option "server_gmd_dir_name", else the unique
// subject, without a leading "/" and every other "/" made "_") and base name (option
// "server_gmd_file_name", else the project, every "/" made "_"); false with the error.
bool ipcSrvConnGmdNames(XipcSrvConn srv, XutSafeString *dir, XutSafeString *base);

// ---- Callback types of the object

// The "srv_open" or "srv_close" type, NULL when nothing registered under it yet.
XutCbType ipcSrvConnCbTypeIfMade(X_INT4 number);

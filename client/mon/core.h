// Monitor core: the monitor record of each server connection, the process-wide table that
// holds them with its lock, and the monitor level.
#pragma once

#include <plexcore/ipc/mon.h>
#include <plexcore/ut/cb.h>
#include <plexcore/ut/rwmutex.h>
#include <plexcore/xtypes.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plex::ipc {

// Orders names without regard to case (ASCII, as the C locale compares them).
struct CaseLess {
    bool operator()(const std::string &a, const std::string &b) const;
};
using NameSet = std::set<std::string, CaseLess>;

struct ClientCongestion {
    X_INT4 high_water = 0;
    X_INT4 low_water = 0;
};

// One watched connection of a server congestion watch.
struct WatchInfoConn {
    std::string scope; // "monitor_scope" when the watch was turned on
    X_INT4 high_water = 0;
    X_INT4 low_water = 0;
};
using WatchInfoServer = std::map<std::string, WatchInfoConn, CaseLess>;

struct MsgTypeTraffic {
    X_INT4 msgs_sent = 0;
    X_INT4 msgs_recv = 0;
    X_INT4 bytes_sent = 0;
    X_INT4 bytes_recv = 0;
};

} // namespace plex::ipc

// One watcher of this process (the sender of its set-watch requests): the records the
// report callbacks carry as their argument.
struct ipcSrvMonWatchDest {
    std::string name;
    std::string server;
    X_INT4 ref_count = 0;
    XipcSrvConn srv = nullptr;
};
struct ipcSrvMonWatchInfo : ipcSrvMonWatchDest {
    X_INT4 state = 0; // 1 above the high-water mark
    X_INT4 high_water = 0;
    X_INT4 low_water = 0;
};

// A time, buffer or congestion report callback and the watcher record it carries; one of
// the connection (buffer, congestion) goes with the connection when it is destroyed.
struct ipcSrvMonReportCb {
    XutCb cb;
    X_PTR record;
    bool on_conn;
};

// The watches the application recorded, with their scopes (the record's first part).
struct ipcSrvMonWatches {
    X_INT4 project_names = 0;
    X_INT4 client_names = 0;
    X_INT4 server_names = 0;
    X_INT4 subject_names = 0;
    std::map<std::string, plex::ipc::WatchInfoServer, plex::ipc::CaseLess> server_congestion;
    plex::ipc::NameSet subject_subscribe;
    plex::ipc::NameSet client_subscribe;
    plex::ipc::NameSet client_time;
    plex::ipc::NameSet client_buffer;
    std::map<std::string, plex::ipc::ClientCongestion, plex::ipc::CaseLess> client_congestion;
    std::map<std::string, plex::ipc::NameSet, plex::ipc::CaseLess> msg_recv;
    std::map<std::string, plex::ipc::NameSet, plex::ipc::CaseLess> msg_send;
    X_INT4 server_conn = 0;
    std::optional<std::string> client_names_scope;
    std::optional<std::string> server_names_scope;
    std::optional<std::string> subject_names_scope;
    std::optional<std::string> subject_subscribe_all_scope;
    std::optional<std::string> client_subscribe_all_scope;
    std::optional<std::string> client_time_all_scope;
    std::optional<std::string> client_buffer_all_scope;
    std::optional<std::string> client_congestion_all_scope;
    std::map<std::string, std::string, plex::ipc::CaseLess> msg_recv_all_scopes;
    std::map<std::string, std::string, plex::ipc::CaseLess> msg_send_all_scopes;
    std::optional<std::string> server_conn_scope;
};

struct XipcSrvMonStruct {
    ipcSrvMonWatches watches;
    std::vector<ipcSrvMonReportCb> watch_cbs; // time, buffer and congestion reports
    std::vector<XutCb> installed_cbs;         // installed at full open; receive and send reports
    std::map<X_INT4, plex::ipc::MsgTypeTraffic> type_traffic;
    std::map<std::string, plex::ipc::MsgTypeTraffic, plex::ipc::CaseLess> subject_traffic;
    std::map<std::string, ipcSrvMonWatchDest *> watch_dests;
    std::map<std::string, ipcSrvMonWatchInfo *> watch_infos;
    std::map<XutCb, X_INT4> use_counts; // report callbacks: the requests each stands for
    XutRwMutex ext_lock = nullptr;      // thread mode only
    Xmsg ext_result = nullptr;          // mon_client_extension_poll_result
};

namespace plex::ipc {

// The last level read from option "monitor_level" (X_IPC_MON_LEVEL_*).
X_INT4 SrvMonLevel();

// Holds the monitor table lock (recursive; nothing before the thread switch).
class MonTableHold {
  public:
    MonTableHold();
    ~MonTableHold();
    MonTableHold(const MonTableHold &) = delete;
    MonTableHold &operator=(const MonTableHold &) = delete;
};

// The value of option "monitor_scope" ("" when it has none).
std::string MonScope();
// The name as it is stored and sent: "@" as it stands, any other with the default subject
// prefix; false with error 30 when memory is refused.
bool MonPrefixed(XipcSrvConn srv, X_CONST_STR name, std::string *out);
// This process's unique subject on the connection ("" when it has none).
std::string MonUniqueSubject(XipcSrvConn srv);
// Re-sending of the recorded watches: one set-watch request per watch, in order, appended
// to out. Called with the monitor table lock held.
void MonWatchResend(XipcSrvMon mon, std::vector<Xmsg> *out);
// Sends and destroys each message, then flushes; called without the monitor table lock.
void MonSendAll(XipcSrvConn srv, std::vector<Xmsg> *messages);

// The monitored side's process callbacks installed at each full open, by message type
// number, in installation order.
struct MonResponder {
    X_INT4 type;
    XutCbFunc function;
};
const std::vector<MonResponder> &MonResponders();
// The traffic-counting callbacks of level "all".
void MonCountSent(X_PTR conn, X_PTR call_data, X_PTR srv);
void MonCountRecv(X_PTR conn, X_PTR call_data, X_PTR srv);
// Releases a watcher's record of the table (reference count down by one, freed at 0):
// false, and nothing done, for an argument that is none of its records (NULL, the value 1,
// the server connection). Called with the monitor table lock.
bool MonWatchDestRelease(XipcSrvMon mon, X_PTR record, XipcSrvConn srv);
bool MonWatchInfoRelease(XipcSrvMon mon, X_PTR record, XipcSrvConn srv);

} // namespace plex::ipc

// The monitored side's process callbacks, called as (connection, process call data, server
// connection): the watch requests about this process and the extension poll.
void ipcSrvMonTimeSetWatchCb(X_PTR conn, X_PTR call_data, X_PTR srv);
void ipcSrvMonBufferSetWatchCb(X_PTR conn, X_PTR call_data, X_PTR srv);
void ipcSrvMonCongestionSetWatchCb(X_PTR conn, X_PTR call_data, X_PTR srv);
void ipcSrvMonMsgRecvSetWatchCb(X_PTR conn, X_PTR call_data, X_PTR srv);
void ipcSrvMonMsgSendSetWatchCb(X_PTR conn, X_PTR call_data, X_PTR srv);
void ipcSrvMonExtPollCb(X_PTR conn, X_PTR call_data, X_PTR srv);

// Reads option "monitor_level" into the monitor level: TRUE, or FALSE with error 3 for a
// missing value, 7 for a value that names no level (the level stays as it was), or the
// option layer's error.
X_BOOL ipcSrvMonLevelRead();
// The record of the connection, made (and entered in the table) when absent; NULL with
// error 30 when memory is refused. The caller holds the monitor table lock.
XipcSrvMon ipcSrvMonGet(XipcSrvConn srv);
// The record when there is one, else NULL; the caller holds the lock.
XipcSrvMon ipcSrvMonFind(XipcSrvConn srv);
// Removes the connection's record from the table and frees it; nothing without one. The
// caller holds the monitor table lock.
void ipcSrvMonRelease(XipcSrvConn srv);
// The process-wide "srv_change" callback: a connection leaving the list loses its record.
void ipcSrvMonChangeCb(X_PTR srv, X_PTR call_data, X_PTR argument);

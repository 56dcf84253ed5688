// Monitor core: the process-wide table of monitor records, the set-up of monitoring for a
// server connection, what each open and close of a connection does to its record, and the
// monitor level.
#include "client/mon/core.h"

#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/conn.h>
#include <plexcore/ipc/mon.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/sync.h>

#include <strings.h>

#include <atomic>
#include <iterator>
#include <new>
#include <unordered_map>

#include "client/srv/srvconn_internal.h"
#include "foundation/config/option.h"
#include "foundation/core/alloc.h"
#include "foundation/core/clocale.h"
#include "foundation/core/upcalls.h"

namespace {

// Indexed by level.
constexpr const char *kLevelNames[] = {"none", "standard", "all"};

// Written by the set-up and the option's change callback, read at each full open.
std::atomic<X_INT4> monitor_level{X_IPC_MON_LEVEL_NONE};

using MonTable = std::unordered_map<XipcSrvConn, XipcSrvMon>;
// Made by the first set-up (under its lock) and never destroyed.
std::atomic<MonTable *> mon_table{nullptr};
// The address the table's resource lock is taken on: it stands before the table exists.
char mon_table_key;

constexpr X_INT4 kExtensionPollResult = -488;
constexpr X_INT2 kCountingPriority = -8192;

// Every change of the option re-reads the level; the caller of the change keeps its own
// error number.
void LevelChanged(X_PTR /*option*/, X_PTR /*call_data*/, X_PTR /*arg*/) {
    X_INT4 saved = XutErrNumGet();
    ipcSrvMonLevelRead();
    XutErrNumSet(saved);
}

void FreeRecord(XipcSrvMon mon) {
    for (auto &[name, dest] : mon->watch_dests)
        delete dest;
    for (auto &[name, info] : mon->watch_infos)
        delete info;
    if (mon->ext_lock != nullptr)
        XutRwMutexDestroy(mon->ext_lock);
    if (mon->ext_result != nullptr)
        XmsgDestroy(mon->ext_result);
    delete mon;
}

X_PTR ArgumentOf(XutCb cb) {
    X_PTR argument = nullptr;
    XutCbGetArgument(cb, &argument);
    return argument;
}

// Installs the monitored side on the full connection; the callbacks go to the list.
void Install(XipcSrvConn srv, Xconn conn, std::vector<XutCb> *installed) {
    if (plex::ipc::SrvMonLevel() == X_IPC_MON_LEVEL_ALL) {
        if (XutCb cb = XconnEncodeCbCreate(conn, plex::ipc::MonCountSent, srv)) {
            XutCbSetPriority(cb, kCountingPriority);
            installed->push_back(cb);
        }
        if (XutCb cb = XconnReadCbCreate(conn, nullptr, plex::ipc::MonCountRecv, srv))
            installed->push_back(cb);
    }
    for (const plex::ipc::MonResponder &responder : plex::ipc::MonResponders()) {
        XmsgMt mt = XmsgMtLookupByNum(responder.type);
        if (mt == nullptr)
            continue;
        if (XutCb cb = XconnProcessCbCreate(conn, mt, responder.function, srv))
            installed->push_back(cb);
    }
}

void OpenHandling(XipcSrvConn srv, X_INT4 new_status) {
    Xconn conn = new_status == X_IPC_SRV_STATUS_FULL ? srv->conn : srv->warm_conn;
    {
        plex::ipc::MonTableHold hold;
        if (ipcSrvMonGet(srv) == nullptr || new_status != X_IPC_SRV_STATUS_FULL || conn == nullptr)
            return;
    }
    // The callbacks are made without the monitor table lock: making one takes the
    // connection's locks, which the counting callbacks hold when they take the table lock.
    std::vector<XutCb> installed;
    Install(srv, conn, &installed);
    std::vector<Xmsg> resend;
    {
        plex::ipc::MonTableHold hold;
        XipcSrvMon mon = ipcSrvMonGet(srv);
        if (mon == nullptr)
            return;
        mon->installed_cbs.insert(mon->installed_cbs.end(), installed.begin(), installed.end());
        try {
            resend.reserve(11);
            plex::ipc::MonWatchResend(mon, &resend);
        } catch (const std::bad_alloc &) {
            for (Xmsg m : resend)
                XmsgDestroy(m);
            throw;
        }
    }
    plex::ipc::MonSendAll(srv, &resend);
}

void CloseHandling(XipcSrvConn srv, X_INT4 old_status, X_INT4 new_status) {
    if (old_status != X_IPC_SRV_STATUS_FULL)
        return;
    plex::ipc::MonTableHold hold;
    XipcSrvMon mon = ipcSrvMonFind(srv);
    if (mon == nullptr)
        return;
    for (const ipcSrvMonReportCb &report : mon->watch_cbs) {
        // A congestion report carries a watch_info, the others a watch_dest.
        if (!plex::ipc::MonWatchInfoRelease(mon, report.record, srv))
            plex::ipc::MonWatchDestRelease(mon, report.record, srv);
        mon->use_counts.erase(report.cb);
        // A complete close has destroyed the connection with its callbacks already.
        if (!report.on_conn || new_status != X_IPC_SRV_STATUS_NONE)
            XutCbDestroy(report.cb);
    }
    mon->watch_cbs.clear();
    // A complete close destroys the connection, and its callbacks with it.
    if (new_status == X_IPC_SRV_STATUS_WARM) {
        for (XutCb cb : mon->installed_cbs) {
            plex::ipc::MonWatchDestRelease(mon, ArgumentOf(cb), srv);
            mon->use_counts.erase(cb);
            XutCbDestroy(cb);
        }
    }
    mon->installed_cbs.clear();
    if (new_status == X_IPC_SRV_STATUS_NONE)
        ipcSrvMonRelease(srv);
}

} // namespace

bool plex::ipc::CaseLess::operator()(const std::string &a, const std::string &b) const {
    return strcasecmp_l(a.c_str(), b.c_str(), plex::ut::CLocale()) < 0;
}

X_INT4 plex::ipc::SrvMonLevel() {
    return monitor_level.load(std::memory_order_relaxed);
}

plex::ipc::MonTableHold::MonTableHold() {
    XutResourceLock(&mon_table_key);
}

plex::ipc::MonTableHold::~MonTableHold() {
    XutResourceUnlock(&mon_table_key);
}

XipcSrvMon ipcSrvMonFind(XipcSrvConn srv) {
    MonTable *table = mon_table.load(std::memory_order_acquire);
    if (table == nullptr)
        return nullptr;
    auto it = table->find(srv);
    return it == table->end() ? nullptr : it->second;
}

XipcSrvMon ipcSrvMonGet(XipcSrvConn srv) {
    try {
        MonTable *table = mon_table.load(std::memory_order_acquire);
        if (table == nullptr) {
            table = new MonTable(4);
            mon_table.store(table, std::memory_order_release);
        }
        auto it = table->find(srv);
        if (it != table->end())
            return it->second;
        auto *mon = new XipcSrvMonStruct();
        mon->watch_cbs.reserve(10);
        mon->installed_cbs.reserve(10);
        bool made =
            (mon->ext_result = XmsgCreate(XmsgMtLookupByNum(kExtensionPollResult))) != nullptr;
        if (made && XipcThreadEnabled())
            made = (mon->ext_lock = XutRwMutexCreate(0, 2)) != nullptr;
        if (!made) {
            FreeRecord(mon);
            return plex::core::OutOfMemory<XipcSrvMon>(nullptr);
        }
        try {
            table->emplace(srv, mon);
        } catch (...) {
            FreeRecord(mon);
            throw;
        }
        return mon;
    } catch (const std::bad_alloc &) {
        return plex::core::RefusedByContainer<XipcSrvMon>(nullptr);
    }
}

void ipcSrvMonRelease(XipcSrvConn srv) {
    MonTable *table = mon_table.load(std::memory_order_acquire);
    if (table == nullptr)
        return;
    auto it = table->find(srv);
    if (it == table->end())
        return;
    XipcSrvMon mon = it->second;
    table->erase(it);
    FreeRecord(mon);
}

void ipcSrvMonChangeCb(X_PTR srv, X_PTR call_data, X_PTR /*argument*/) {
    auto *data = static_cast<XipcSrvConnChangeCbData *>(call_data);
    if (data == nullptr || data->action != X_IPC_SRV_CHANGE_DESTROY)
        return;
    plex::ipc::MonTableHold hold;
    ipcSrvMonRelease(static_cast<XipcSrvConn>(srv));
}

X_BOOL ipcSrvMonLevelRead() {
    XutOption option = XutOptionLookup("monitor_level");
    if (option == nullptr)
        return FALSE;
    // The value is the option's own: no change may free it while it is compared.
    plex::ut::ProcessLock hold;
    X_STR value = nullptr;
    if (!XutOptionGetEnum(option, &value))
        return FALSE;
    if (value == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    for (X_SIZE i = 0; i < std::size(kLevelNames); ++i) {
        if (strcasecmp_l(value, kLevelNames[i], plex::ut::CLocale()) == 0) {
            monitor_level.store(static_cast<X_INT4>(i), std::memory_order_relaxed);
            return TRUE;
        }
    }
    XutErrNumSet(X_ERR_VALUE_INVALID);
    return FALSE;
}

X_BOOL XipcSrvMonInit(XipcSrvConn srv) {
    X_INT4 saved = XutErrNumGet();
    {
        plex::ipc::MonTableHold hold;
        if (mon_table.load(std::memory_order_acquire) == nullptr) {
            try {
                mon_table.store(new MonTable(4), std::memory_order_release);
            } catch (const std::bad_alloc &) {
                return plex::core::RefusedByContainer<X_BOOL>(FALSE);
            }
            XipcSrvConnChangeCbCreate(ipcSrvMonChangeCb, nullptr);
        }
    }
    // A second set-up adds nothing: the callback layer refuses the same pair twice.
    bool refused = false;
    if (srv != nullptr) {
        refused = XipcSrvConnOpenCbCreate(srv, XipcCbMonServerCreate, nullptr) == nullptr &&
                  XutErrNumGet() == X_ERR_NO_MEMORY;
        refused = (XipcSrvConnCloseCbCreate(srv, XipcCbMonServerDestroy, nullptr) == nullptr &&
                   XutErrNumGet() == X_ERR_NO_MEMORY) ||
                  refused;
    }
    XutErrNumSet(saved);
    // Registered once: the option layer finds an existing callback of the function.
    plex::ut::BindOption("monitor_level", LevelChanged, nullptr);
    X_BOOL read = ipcSrvMonLevelRead();
    // A connection whose hooks were refused memory is not monitored: its creator is told.
    if (refused)
        return plex::core::OutOfMemory<X_BOOL>(FALSE);
    return read;
}

void XipcSrvCbMonServerCreate2(X_PTR srv, X_PTR call_data, X_PTR /*argument*/) {
    auto *data = static_cast<XipcSrvConnStatusCbData *>(call_data);
    if (srv == nullptr || data == nullptr)
        return;
    X_INT4 saved = XutErrNumGet();
    try {
        OpenHandling(static_cast<XipcSrvConn>(srv), static_cast<X_INT4>(data->new_status));
    } catch (const std::bad_alloc &) {
        // The watches stay recorded for the next open.
        plex::core::NoMemory();
    }
    XutErrNumSet(saved);
}

void XipcSrvCbMonServerDestroy2(X_PTR srv, X_PTR call_data, X_PTR /*argument*/) {
    auto *data = static_cast<XipcSrvConnStatusCbData *>(call_data);
    if (srv == nullptr || data == nullptr)
        return;
    X_INT4 saved = XutErrNumGet();
    CloseHandling(static_cast<XipcSrvConn>(srv), static_cast<X_INT4>(data->old_status),
                  static_cast<X_INT4>(data->new_status));
    XutErrNumSet(saved);
}

void XipcCbMonServerCreate(X_PTR srv, X_PTR call_data, X_PTR argument) {
    XipcSrvCbMonServerCreate2(srv, call_data, argument);
}

void XipcCbMonServerDestroy(X_PTR srv, X_PTR call_data, X_PTR argument) {
    XipcSrvCbMonServerDestroy2(srv, call_data, argument);
}

X_BOOL XipcSrvMonGetIdentStr(X_STR *text) {
    return XutGetIdentStr(text);
}

X_BOOL XipcSrvMonSetIdentStr(X_CONST_STR text) {
    return XutSetIdentStr(text);
}

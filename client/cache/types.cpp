// The cache protocol's message types, created once per process.
#include <plexcore/ipc/cache.h>
#include <plexcore/msg/mt.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/out.h>

#include <atomic>

#include "foundation/core/catalog_msgs.h"
#include "foundation/core/upcalls.h"

namespace {

namespace msg = plex::ut::msg;

// Creates the cache protocol's message types from one constant table that gives each a name, a
// number and a field grammar. XipcSrvConnCacheInit and its last-value variant check the connection
// and then call XipcSrvCacheCreateUdms, which walks the table under the process lock and sets a
// flag, so later calls return at once. Running out of memory undoes the work and leaves the flag
// clear, so a later call starts over.
struct CacheType {
    const char *name;
    X_INT4 num;
    const char *grammar;
};

// In the order of creation.
constexpr CacheType kCacheTypes[] = {
    {"cache_request", X_MT_CACHE_REQUEST,
     "str /* subj_name */  int4 /* num msgs */  real8 /* delta time */"},
    {"cache_response", X_MT_CACHE_RESPONSE, "{msg /* last_message_sent */}"},
    {"cache_start", X_MT_CACHE_START,
     "str /* subject */  int4 /* num msgs */  real8 /* delta time */"},
    {"cache_stop", X_MT_CACHE_STOP, "str /* stop caching subject */"},
    {"cache_gmd_ack", X_MT_CACHE_GMD_ACK, "str /* ack gmd sender */ int4 /* seq num */"},
    {"cache_gmd_start", X_MT_CACHE_GMD_START, "str /* gmd sender */"},
    {"cache_gmd_stop", X_MT_CACHE_GMD_STOP, "str /* gmd sender */"},
    {"cache_gmd_flush", X_MT_CACHE_GMD_FLUSH, "str /* subj_name */ str /* gmd sender */"},
    {"cache_synch_request", X_MT_CACHE_SYNCH_REQUEST, "int4 /* size */ int4 /* phase */"},
    {"cache_synch_response", X_MT_CACHE_SYNCH_RESPONSE,
     "int4 /* synch phase */ str_array /* gmd senders */ str_array /* subjects */ "
     "int4_array /* cache size */ real8_array /* delta time */ {msg /* last_message_sent "
     "*/}"},
    {"cache_rates_poll", X_MT_CACHE_RATES_POLL, "str /* subj_name */"},
    {"cache_totals_poll", X_MT_CACHE_TOTALS_POLL, "/* nothing */"},
    {"cache_rates_results", X_MT_CACHE_RATES_RESULTS, "str { str real8_array }"},
    {"cache_totals_result", X_MT_CACHE_TOTALS_RESULT, "str str_array real8_array"},
    {"cache_event", X_MT_CACHE_EVENT, "int4 str_array real8_array"},
    {"cache_request_events", X_MT_CACHE_REQUEST_EVENTS, "bool /* status */"},
    {"cache_lv_request", X_MT_CACHE_LV_REQUEST, "str /* subj_name */"},
    {"cache_lv_response", X_MT_CACHE_LV_RESPONSE, "str { msg } "},
    {"cache_request_no_resp", X_MT_CACHE_REQUEST_NO_RESP,
     "str /* subj_name */  int4 /* num msgs */  real8 /* delta time */"},
    {"cache_request_no_resp_lv", X_MT_CACHE_REQUEST_NO_RESP_LV, "str /* subj_name */"},
};

// Set once the types exist; changed under the process mutex.
std::atomic<bool> types_created{false};

} // namespace

X_BOOL XipcSrvCacheCreateUdms(void) {
    plex::ut::ProcessLock hold;
    // Tested under the lock, so a thread that waited for another's creation finds the flag set.
    if (types_created.load(std::memory_order_acquire))
        return TRUE;
    // Shares its index with the table; an entry stays NULL when its creation failed, and the
    // rollback skips it.
    XmsgMt made[std::size(kCacheTypes)] = {};
    for (X_SIZE i = 0; i < std::size(kCacheTypes); ++i) {
        const CacheType &type = kCacheTypes[i];
        made[i] = XmsgMtCreate(type.name, type.num, type.grammar);
        // A name or number that is taken is not ours to report; refused memory is.
        if (made[i] == nullptr && XutErrNumGet() == X_ERR_NO_MEMORY) {
            // Undone newest first: a failure at i = 3 visits 2, 1, 0. Testing before the decrement
            // stops the loop at zero although the index is unsigned.
            for (X_SIZE j = i; j-- > 0;)
                if (made[j] != nullptr)
                    XmsgMtDestroy(made[j]);
            // Set again because the destroys may have changed it.
            XutErrNumSet(X_ERR_NO_MEMORY);
            return FALSE;
        }
    }
    // Reached even when some names or numbers were taken; those types are not tried again.
    types_created.store(true, std::memory_order_release);
    return TRUE;
}

// The connection is only checked for NULL: the types belong to the process, so one successful call
// serves all connections.
X_BOOL XipcSrvConnCacheInit(XipcSrvConn srv) {
    if (srv == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!XipcSrvCacheCreateUdms()) {
        // The report may overwrite the number the caller is to read.
        X_INT4 error = XutErrNumGet();
        XutOutCat(1, msg::kCacheTypesNotCreated);
        XutErrNumSet(error);
        return FALSE;
    }
    return TRUE;
}

X_BOOL XipcSrvConnCacheInitLV(XipcSrvConn srv, X_PTR /*ignored*/) {
    return XipcSrvConnCacheInit(srv);
}

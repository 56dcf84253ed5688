// Keeping a cache informed about the guaranteed messages this process sends.
#include <plexcore/conn/conncb.h>
#include <plexcore/ipc/cache.h>
#include <plexcore/ipc/srv.h>
#include <plexcore/msg/codes.h>
#include <plexcore/msg/header.h>
#include <plexcore/msg/mt.h>
#include <plexcore/msg/read.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>

#include <strings.h>

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "client/cache/cache.h"
#include "foundation/core/catalog_msgs.h"
#include "foundation/core/clocale.h"
#include "foundation/core/upcalls.h"

namespace {

namespace msg = plex::ut::msg;

constexpr X_INT4 kMtGmdAck = -11;

bool AllEntries(X_CONST_STR text) {
    return strcasecmp_l(text, "__ALL_ENTRY", plex::ut::CLocale()) == 0;
}

// The process's unique subject, the name the cache knows this process's guaranteed
// messages by.
X_CONST_STR UniqueSubject() {
    X_STR value = nullptr;
    XutOption option = XutOptionLookup("unique_subject");
    if (option == nullptr || !XutOptionGetStr(option, &value) || value == nullptr)
        return "";
    return value;
}

// The callback's argument for a destination: one copy per text, kept for the process, so
// that a finish names the callback of the init with the same text and the callback never
// reads a text its caller has freed. NULL when memory is refused.
X_STR DestArgument(X_CONST_STR dest) try {
    static auto *texts = new std::map<std::string, std::unique_ptr<char[]>>;
    plex::ut::ProcessLock hold;
    auto &slot = (*texts)[dest];
    if (slot == nullptr) {
        size_t length = std::strlen(dest) + 1;
        slot.reset(new char[length]);
        std::memcpy(slot.get(), dest, length);
    }
    return slot.get();
} catch (const std::bad_alloc &) {
    XutErrNumSet(X_ERR_NO_MEMORY);
    return nullptr;
}

// Passes each "gmd_ack" read from the connection on to the cache at argument; the
// acknowledgement itself goes on to its ordinary processing.
void CbCacheGmdAck(X_PTR /*conn*/, X_PTR call_data, X_PTR argument) {
    X_INT4 error = XutErrNumGet();
    Xmsg ack = static_cast<XconnReadCbData *>(call_data)->msg;
    X_STR dest = nullptr;
    X_INT4 seq_num = 0;
    XmsgMt mt = nullptr;
    if (!XmsgGetDest(ack, &dest) || dest == nullptr) {
        XutOutCat(2, msg::kCacheGmdAckDest);
    } else if (!XmsgSetCurrent(ack, 0)) {
        XutOutCat(2, msg::kCacheGmdAckField);
    } else if (!XmsgNextInt4(ack, &seq_num)) {
        XutOutCat(2, msg::kCacheGmdAckSeq);
    } else if ((mt = XmsgMtLookup("cache_gmd_ack")) == nullptr) {
        XutOutCat(2, msg::kCacheGmdAckType);
    } else if (!XipcSrvMsgWrite(static_cast<X_CONST_STR>(argument), mt, 1, X_MSG_FT_STR, dest,
                                X_MSG_FT_INT4, seq_num, 0)) {
        XutOutCat(1, msg::kCacheGmdAckWrite);
    }
    XutErrNumSet(error);
}

} // namespace

X_BOOL XipcSrvConnCacheGMDFlush(XipcSrvConn srv, X_CONST_STR subject, X_CONST_STR sender,
                                X_CONST_STR dest) {
    if (srv == nullptr || subject == nullptr || sender == nullptr || dest == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // All subjects of all senders at once is not a flush the cache takes.
    if (AllEntries(subject) && AllEntries(sender)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return plex::ipc::CacheWrite(srv, dest, "cache_gmd_flush", "GMDFlush", X_MSG_FT_STR, subject,
                                 X_MSG_FT_STR, sender, 0);
}

X_BOOL XipcSrvConnCacheGMDInit(XipcSrvConn srv, X_CONST_STR dest) {
    if (srv == nullptr || dest == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_STR argument = DestArgument(dest);
    if (argument == nullptr || XipcSrvConnReadCbCreate(srv, XmsgMtLookupByNum(kMtGmdAck),
                                                       CbCacheGmdAck, argument) == nullptr)
        return FALSE;
    return plex::ipc::CacheWrite(srv, dest, "cache_gmd_start", "Cache GMDInit", X_MSG_FT_STR,
                                 UniqueSubject(), 0);
}

X_BOOL XipcSrvConnCacheGMDFinish(XipcSrvConn srv, X_CONST_STR dest) {
    if (srv == nullptr || dest == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_STR argument = DestArgument(dest);
    if (argument == nullptr)
        return FALSE;
    XutCb cb = XipcSrvConnReadCbLookup(srv, XmsgMtLookupByNum(kMtGmdAck), CbCacheGmdAck, argument);
    if (cb == nullptr) {
        X_INT4 error = XutErrNumGet();
        XutOutCat(3, msg::kCacheGmdNotStarted);
        XutErrNumSet(error);
        return FALSE;
    }
    if (!XutCbDestroy(cb)) {
        X_INT4 error = XutErrNumGet();
        XutOutCat(3, msg::kCacheGmdCbDestroy);
        XutErrNumSet(error);
        return FALSE;
    }
    return plex::ipc::CacheWrite(srv, dest, "cache_gmd_stop", "GMDFinish", X_MSG_FT_STR,
                                 UniqueSubject(), 0);
}

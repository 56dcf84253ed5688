// Compressors: a registry of named drivers, compressors with statistics lines, and the
// process-wide pool the whole-buffer calls borrow from.
#include "foundation/data/compress.h"
#include "foundation/core/upcalls.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/list.h>
#include <plexcore/ut/option.h>
#include <plexcore/ut/out.h>
#include <plexcore/ut/strutil.h>
#include <plexcore/ut/sync.h>
#include <plexcore/ut/thread.h>
#include <plexcore/ut/time.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/containers/buf.h"
#include "foundation/core/alloc.h"
#include "foundation/core/catalog_msgs.h"

// Keeps a registry of compression drivers, each a set of callbacks under a name, and wraps a
// driver's handle in a compressor that callers create, use, reset and destroy. Creating one looks
// the driver up and loads its plug-in when the name is not yet registered. The whole-buffer calls
// borrow a compressor from a shared pool, call the driver directly, enlarge the destination while
// the driver reports it too small, and then return the compressor. The registry and the pool are
// changed under the process mutex, which is taken again while already held, so it has to be
// recursive.
struct XutCompressorDriverStruct {
    X_STR name;
    XutCompressorCreateFunc create;
    XutCompressorCompressFunc compress;
    XutCompressorCompressFunc uncompress;
    XutCompressorGetStatsFunc get_stats;
    XutCompressorResetFunc reset;
    XutCompressorDestroyFunc destroy;
};

struct XutCompressorStruct {
    // Must stay the first member: the pool functions pass the compressor itself as the list node
    // and cast a popped node straight back.
    XutDqNode links; // node of the pool
    X_PTR handle;
    XutCompressorDriver driver;
    XutCompressorStats stats;
    X_REAL8 next_stats; // no statistics line before this wall time
    X_STR ident;
};

namespace {

XutHash registry = nullptr;
XutDq pool = nullptr;
bool pool_made = false;
constexpr int kPoolFill = 8;

// "Compression_Stats", kept once found.
XutOption stats_option = nullptr;

// The lookup is repeated until the option is found, and its value is asked for on each call rather
// than cached with it.
bool StatsEnabled() {
    if (stats_option == nullptr)
        stats_option = XutOptionLookup("Compression_Stats");
    X_INT4 on = FALSE;
    return stats_option != nullptr && XutOptionGetBool(stats_option, &on) && on;
}

// Callers hold the process mutex. Until the first registration creates the registry there is
// nothing to search, and the answer is null.
XutCompressorDriver Find(const char *name) {
    return registry
               ? static_cast<XutCompressorDriver>(XutHashLookup(registry, const_cast<char *>(name)))
               : nullptr;
}

// The string value of an option, NULL when it is missing or unknown.
X_STR OptionStr(const char *name) {
    XutOption opt = XutOptionLookup(name);
    X_STR value = nullptr;
    if (opt == nullptr || !XutOptionGetStr(opt, &value))
        return nullptr;
    return value;
}

// Looks the driver up and, when missing, loads the plug-in that registers it. The whole
// sequence runs under one hold of the process mutex, so two threads creating the same
// loadable driver load it once and both find it.
XutCompressorDriver FindOrLoad(const char *name) {
    plex::ut::ProcessLock lock;
    XutCompressorDriver driver = Find(name);
    if (driver == nullptr) {
        X_PTR module = XutLibraryLoad(name, 1);
        if (module == nullptr) {
            // A refused name (7) says more than "no such driver".
            if (XutErrNumGet() != X_ERR_VALUE_INVALID)
                XutErrNumSet(X_ERR_NOT_FOUND);
        } else {
            auto init = reinterpret_cast<XutCompressorDriverInitFunc>(
                XutLibrarySymbolLookup(module, "XcompressorDriverInit"));
            // The init function is expected to call XutCompressorInit, so the name is looked up
            // again afterwards. When it answers zero, driver stays null and the error number is
            // whatever init left.
            if (init == nullptr) {
                XutErrNumSet(X_ERR_NOT_FOUND);
            } else if (init() != 0) {
                driver = Find(name);
                if (driver == nullptr)
                    XutErrNumSet(X_ERR_NOT_FOUND);
            }
        }
    }
    return driver;
}

} // namespace

// reset is the one callback that may be null. The name is copied, and a name already registered is
// refused with X_ERR_ALREADY_EXISTS, leaving the first driver in place.
X_BOOL XutCompressorInit(X_CONST_STR name, XutCompressorCreateFunc create,
                         XutCompressorCompressFunc compress, XutCompressorCompressFunc uncompress,
                         XutCompressorGetStatsFunc get_stats, XutCompressorResetFunc reset,
                         XutCompressorDestroyFunc destroy) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (create == nullptr || compress == nullptr || uncompress == nullptr || get_stats == nullptr ||
        destroy == nullptr) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    if (registry == nullptr)
        registry = XutHashCreateStri(4);
    if (Find(name) != nullptr) {
        XutErrNumSet(X_ERR_ALREADY_EXISTS);
        return FALSE;
    }
    auto *d = static_cast<XutCompressorDriver>(X_CALLOC(sizeof(XutCompressorDriverStruct)));
    d->name = XutStrDup(name);
    d->create = create;
    d->compress = compress;
    d->uncompress = uncompress;
    d->get_stats = get_stats;
    d->reset = reset;
    d->destroy = destroy;
    XutHashInsert(registry, d->name, d);
    if (stats_option == nullptr)
        stats_option = XutOptionLookup("Compression_Stats");
    return TRUE;
}

// A null name or argument is taken from its option. Without a name the call fails with
// X_ERR_NOT_FOUND, while an argument that is still null goes on to the driver. The handle is made
// before the compressor, so a driver failure leaves nothing to free.
XutCompressor XutCompressorCreate(X_CONST_STR driver_name, X_CONST_STR argument) {
    if (driver_name == nullptr)
        driver_name = OptionStr("Compression_Name");
    if (argument == nullptr)
        argument = OptionStr("Compression_Args");
    if (driver_name == nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        return nullptr;
    }
    XutCompressorDriver driver = FindOrLoad(driver_name);
    if (driver == nullptr)
        return nullptr;
    X_PTR handle = driver->create(argument);
    if (handle == nullptr)
        return nullptr;
    auto *c = static_cast<XutCompressor>(X_CALLOC(sizeof(XutCompressorStruct)));
    c->handle = handle;
    c->driver = driver;
    return c;
}

X_BOOL XutCompressorGetStats(XutCompressor compressor, XutCompressorStats *stats) {
    if (compressor == nullptr || stats == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    // The name points into the driver record and is not the caller's to free; it is set even when
    // the driver's own call then fails.
    stats->name = compressor->driver->name;
    return compressor->driver->get_stats(compressor->handle, stats);
}

X_BOOL XutCompressorCompress(XutCompressor compressor, XutBuf destination, XutBuf source,
                             X_INT4 flush_mode) {
    if (compressor == nullptr || destination == nullptr || source == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (flush_mode < 0 || flush_mode > 2) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    X_BOOL result =
        compressor->driver->compress(compressor->handle, destination, source, flush_mode);
    // The statistics line must not disturb what the driver left in the error state.
    X_INT4 driver_state[4];
    XutLibTsd *tsd = XutErrNumSaveTsd(driver_state);
    if (StatsEnabled()) {
        X_REAL8 now = XutGetWallTime();
        // Allows one line in 30 seconds per compressor: after a line at time 100, the next needs a
        // time above 130.
        if (now > compressor->next_stats) {
            if (XutCompressorGetStats(compressor, &compressor->stats)) {
                const XutCompressorStats &s = compressor->stats;
                double ratio =
                    s.bytes_out != 0 ? static_cast<double>(s.bytes_in) / s.bytes_out : 0.0;
                XutOutCat(-2, plex::ut::msg::kCompressorStats,
                          compressor->ident ? compressor->ident : "<unknown>",
                          compressor->driver->name, static_cast<long>(s.calls), ratio);
            }
            // Moved on even when the statistics could not be had, so a failing driver is not asked
            // again at every compression.
            compressor->next_stats = now + 30.0;
        }
    }
    XutErrNumRestoreTsd(driver_state, tsd);
    return result;
}

X_BOOL XutCompressorUncompress(XutCompressor compressor, XutBuf destination, XutBuf source,
                               X_INT4 flush_mode) {
    if (compressor == nullptr || destination == nullptr || source == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (flush_mode < 0 || flush_mode > 2) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return compressor->driver->uncompress(compressor->handle, destination, source, flush_mode);
}

X_BOOL XutCompressorSetIdent(XutCompressor compressor, X_CONST_STR ident) {
    if (compressor == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_FREE(compressor->ident);
    compressor->ident = ident ? XutStrDup(ident) : nullptr;
    return TRUE;
}

X_BOOL XutCompressorReset(XutCompressor compressor) {
    if (compressor == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    compressor->next_stats = 0.0;
    if (compressor->driver->reset == nullptr)
        return TRUE;
    return compressor->driver->reset(compressor->handle);
}

// The compressor must not be in the pool at this point, since its node is not unlinked here.
X_BOOL XutCompressorDestroy(XutCompressor compressor) {
    if (compressor == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    compressor->driver->destroy(compressor->handle);
    X_FREE(compressor->ident);
    X_FREE(compressor);
    return TRUE;
}

// Only the first call fills the pool. The answer tells whether it holds a compressor now, so a
// later call can get FALSE merely because all are lent out.
X_BOOL utCompressorPoolInit(void) {
    plex::ut::ProcessLock lock;
    if (!pool_made) {
        pool_made = true;
        XutDqOpen(&pool);
        for (int i = 0; i < kPoolFill; ++i) {
            XutCompressor c = XutCompressorCreate(nullptr, nullptr);
            if (c == nullptr)
                break;
            char ident[32];
            std::snprintf(ident, sizeof ident, "UTIL %d", i);
            XutCompressorSetIdent(c, ident);
            XutDqRightInsert(c, pool->left);
        }
    }
    X_BOOL filled = XutDqFirst(pool) != nullptr;
    return filled;
}

// An empty pool, say with a ninth borrower while eight are out, is met by creating another
// compressor, which joins the pool when it is put back. Null therefore means that creation failed.
XutCompressor utCompressorPoolGet(void) {
    bool made{};
    {
        plex::ut::ProcessLock lock;
        made = pool_made;
    }
    if (!made)
        utCompressorPoolInit();
    XutProcessMutexLock();
    auto *c = static_cast<XutCompressor>(XutDqPop(pool));
    XutProcessMutexUnlock();
    if (c == nullptr)
        c = XutCompressorCreate(nullptr, nullptr);
    if (c != nullptr)
        XutCompressorReset(c);
    return c;
}

X_BOOL utCompressorPoolPut(XutCompressor compressor) {
    if (compressor == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    plex::ut::ProcessLock lock;
    if (pool_made)
        XutDqRightInsert(compressor, pool);
    return TRUE;
}

namespace plex::ut {

X_BOOL CompressGrow(XutBuf destination, X_INT8 limit) {
    // The buffer rule, but never less than an eighth more, so that a resize factor of 0
    // or a tiny one cannot stall the loop, and never past a 32-bit allocation.
    X_INT4 size = destination->allocated_size;
    // Worked out in 64 bits to avoid overflow: 800 gives 800 + 100 + 1 = 901, and 0 gives 1, so
    // the target is above the present size.
    long long at_least = static_cast<long long>(size) + size / 8 + 1;
    if (limit < INT_MAX - 16) {
        // A caller's limit: the last step takes exactly what is left, and no more.
        if (size >= limit)
            return FALSE;
        // With limit 1000 and size 950, at_least is 950 + 118 + 1 = 1069, so the buffer is set to
        // exactly 1000; the next call finds the size at the limit and returns FALSE.
        if (at_least > limit || plex::ut::BufGrowthSize(at_least) > limit) {
            auto *data =
                static_cast<X_UCHAR *>(X_REALLOC(destination->data, static_cast<X_SIZE>(limit)));
            if (data == nullptr)
                return FALSE;
            destination->data = data;
            destination->allocated_size = static_cast<X_INT4>(limit);
            return TRUE;
        }
    }
    // A size of 2000000000 would need 2250000001, which is past the 32-bit range, so growth ends
    // here.
    if (at_least > INT_MAX - 16)
        return FALSE;
    if (!XutBufGrow(destination, size))
        return FALSE;
    if (destination->allocated_size < at_least)
        return XutBufGrow(destination, static_cast<X_INT4>(at_least));
    return TRUE;
}

} // namespace plex::ut

namespace {

// A static destination is refused up front, even if it would be large enough, because the loop may
// have to reallocate it.
X_BOOL WholeBuffer(XutBuf destination, XutBuf source, bool compress, X_INT8 limit) {
    if (destination == nullptr || source == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (destination->is_static) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // Kept because the loop clears the error number; a successful call puts it back, so success
    // leaves the caller's error as it was.
    X_INT4 caller_error = XutErrNumGet();
    XutCompressor c = utCompressorPoolGet();
    if (c == nullptr)
        return FALSE;
    X_INT4 failure[4] = {0, 0, 0, 0};
    X_BOOL result;
    for (;;) {
        XutErrNumSet(X_ERR_NONE); // only the driver's own 4 asks for a larger destination
        // The driver gets the same buffers again after each growth, so it must be able to cope
        // with a further call after one that ended with X_ERR_VALUE_TOO_SMALL.
        result = compress ? c->driver->compress(c->handle, destination, source, 2)
                          : c->driver->uncompress(c->handle, destination, source, 2);
        if (result || XutErrNumGet() != X_ERR_VALUE_TOO_SMALL)
            break;
        if (!plex::ut::CompressGrow(destination, limit)) {
            XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
            break;
        }
    }
    // Saved before the compressor goes back to the pool, so that nothing done there can replace
    // the driver's error.
    if (!result)
        XutErrNumSave(failure);
    utCompressorPoolPut(c);
    if (result)
        XutErrNumSet(caller_error);
    else
        XutErrNumRestore(failure);
    return result;
}

} // namespace

// The limit is looked at when the driver asks for more room, so a destination that is already
// larger is neither shrunk nor refused.
X_BOOL plex::ut::UncompressUpTo(XutBuf destination, XutBuf source, X_INT8 limit) {
    return WholeBuffer(destination, source, false, limit);
}

// INT_MAX lies above the bound below which CompressGrow applies a caller's limit, so just the
// 32-bit allocation bound holds.
X_BOOL XutCompress(XutBuf destination, XutBuf source) {
    return WholeBuffer(destination, source, true, INT_MAX);
}

X_BOOL XutUncompress(XutBuf destination, XutBuf source) {
    return WholeBuffer(destination, source, false, INT_MAX);
}

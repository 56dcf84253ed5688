// The calls a lower floor of the foundation makes into a higher one, and nothing else of
// those floors. The layers call each other in circles (a hash table prints a catalog
// warning, a buffer reads its resize option, a thread reads its check option, the
// catalog's options live in hash tables), so a module below the floor that defines one of
// these includes this header instead of that floor's headers. The declarations are the
// public headers' own, repeated; the header test keeps the two alike.
#pragma once

#include <plexcore/xtypes.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/core/upcalls.h"

typedef struct XutHashStruct *XutHash;
typedef X_UINT4 (*XutHashFunc)(X_PTR key);
typedef X_BOOL (*XutHashTestFunc)(X_PTR sought, X_PTR stored);
typedef X_INT4 (*XutHashTraverseFunc)(X_PTR key, X_PTR value, X_PTR arg);
typedef struct XutMutexStruct *XutMutex;
typedef struct XutOptionStruct *XutOption;
typedef struct XutTraceRecStruct *XutTraceRec;
typedef struct XutTimeCvtStruct *XutTimeCvt;
typedef X_UINT2 XutCharFormat;

X_BEGIN_DECLS

// diag: output, the catalog and the debug file (out.h)
X_API X_BOOL XutOut(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_INT4 XutOutCat(X_INT4 level, X_INT4 msg_num, ...);
X_API X_BOOL XutVOut(X_CONST_STR format, va_list args) X_PRINTF_LIKE(1, 0);
X_API X_BOOL XutOutStr(X_INT4 level, X_CONST_STR format, ...) X_PRINTF_LIKE(2, 3);
X_API X_BOOL XutOutDebug(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutDebug(X_CONST_STR format, ...) X_PRINTF_LIKE(1, 2);
X_API X_BOOL XutDebugOpen(X_CONST_STR name);
X_API X_BOOL XutDebugClose(void);
X_API X_CONST_STR XutDebugFileName(void);
X_API X_BOOL XutOutInit(void);

// diag: traces (trace.h)
X_API X_BOOL XutTraceVa(XutTraceRec trace, X_INT4 level, X_CONST_STR format, va_list args)
    X_PRINTF_LIKE(3, 0);
X_API XutOption XutTraceFileOptionCreate(X_CONST_STR name);
X_API XutOption XutTraceFlagsOptionCreate(X_CONST_STR name);
X_API XutOption XutTraceLevelOptionCreate(X_CONST_STR name);
X_API X_BOOL XutTraceLevelStrToVal(X_CONST_STR text, X_INT4 *level);

// config: options (option.h)
X_API XutOption XutOptionLookup(X_CONST_STR name);
X_API X_BOOL XutOptionGetNum(XutOption option, X_REAL8 *value);
X_API X_BOOL XutOptionGetBool(XutOption option, X_INT4 *value);
X_API X_BOOL XutOptionGetStr(XutOption option, X_STR *value);
X_API X_STR XutRealToStr(X_REAL8 value);

// data: clocks and time converters (time.h)
X_API X_REAL8 XutGetCurrentTime(void);
X_API X_BOOL XutSetCurrentTime(X_REAL8 time);
X_API X_REAL8 XutGetWallTime(void);
X_API X_STR XutTimeNumToStr(X_REAL8 time);
X_API XutTimeCvt XutTimeCvtLookup(X_CONST_STR name);
X_API X_BOOL XutTimeCvtSetCurrent(XutTimeCvt converter);
X_API X_CONST_STR XutGetVersionName(void);

// data: the character format (charset.h)
X_API XutCharFormat XutGetCharFormatSystemDefault(void);
X_API X_BOOL XutSetCharFormat(XutCharFormat format);

// system: interrupts and frames (pace.h), commands (spawn.h), libraries (load.h)
X_API X_INT4 *XutFrameCountGetPtr(void);
X_API X_INT4 XutInterruptGet(void);
X_API X_INT4 XutInterruptIncr(void);
X_API X_BOOL XutInterruptInit(void);
X_API X_INT4 XutInterruptReset(void);
X_API X_INT4 XutSystem(X_CONST_STR command);
X_API X_PTR XutLibraryLoad(X_CONST_STR name, X_INT4 mode);
X_API X_PTR XutLibrarySymbolLookup(X_PTR module, X_CONST_STR symbol);

// win32: the Windows helpers (win.h)
X_API void XutWinStartWinsock(void);
X_API void XutWinEndWinsock(void);
X_API void XutWinSleep(X_REAL8 seconds);
X_API X_INT4 XutWinCloseSocket(X_INT4 socket);
X_API X_UINT4 XutWinMakeaddr(X_UINT4 network, X_UINT4 host);
X_API X_UINT4 XutWinNetof(X_UINT4 address);
X_API X_BOOL XutWinRedirect(X_INT4 *argc, X_STR *argv);

// io: sleeping (socket.h) and files (file.h)
X_API X_BOOL XutSleep(X_REAL8 seconds);
X_API FILE *XutOpenFile(X_CONST_STR name, X_CONST_STR mode);
X_API X_BOOL XutCloseFile(FILE *fp);

// containers: hash tables (hash.h)
X_API XutHash XutHashCreate(X_INT4 size, XutHashFunc hash, XutHashTestFunc test);
X_API XutHash XutHashCreateInt(X_INT4 size);
X_API XutHash XutHashCreatePtr(X_INT4 size);
X_API X_BOOL XutHashInsert(XutHash table, X_PTR key, X_PTR value);
X_API X_PTR XutHashLookup(XutHash table, X_PTR key);
X_API X_PTR XutHashDelete(XutHash table, X_PTR key);
X_API void XutHashDestroy(XutHash table, XutHashTraverseFunc func, X_PTR arg);
X_API XutHashFunc XutHashGetHashFunc(XutHash table);
X_API XutHashTestFunc XutHashGetTestFunc(XutHash table);
X_API X_INT4 XutHashTraverse(XutHash table, XutHashTraverseFunc func, X_PTR arg);

// sync: the process mutex (sync.h) and mutexes (thread.h)
X_API X_BOOL XutProcessMutexLock(void);
X_API X_BOOL XutProcessMutexUnlock(void);
X_API XutMutex XutMutexCreateEx(X_INT4 held);
X_API X_BOOL XutMutexLock(XutMutex mutex, X_REAL8 timeout);

X_END_DECLS

namespace plex::ut {

// sync: the thread switch, 0 until XutInitThreads, then 1 for the life of the process.
extern std::atomic<int> thread_mode;

inline bool ThreadMode() noexcept {
    return thread_mode.load(std::memory_order_acquire) != 0;
}

// sync: holds the process mutex for a scope (nothing before the thread switch).
class ProcessLock {
  public:
    ProcessLock() { XutProcessMutexLock(); }
    ~ProcessLock() { XutProcessMutexUnlock(); }
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;
};

// diag: the debug stream (NULL while none is open), the catalog trace (NULL before the
// first catalog or leveled output), and whether a catalog message of the level is worth
// building.
std::FILE *DebugStream() noexcept;
XutTraceRec CatalogTrace();
bool CatalogWants(X_INT4 level);

// io: <home>/standard/<base><ext>, as the file-name module builds it.
std::string StandardFileName(const char *home, const char *base, const char *ext);

// system: the library's jump buffer marked as holding the default action (the error-file
// module), the interrupt counter's descriptor, and its drain after a wake-up.
void MarkJumpBufferDefault() noexcept;
int InterruptFd() noexcept;
void InterruptDrain() noexcept;

} // namespace plex::ut

/* Utility foundation: compressors.

   Compressor drivers register by name (a driver library named after the driver is loaded
   on first use); a compressor is made by XutCompressorCreate on a driver and freed by
   XutCompressorDestroy. A compressor belongs to one thread at a time; the registry is
   process-wide and safe from any thread. */
#ifndef PLEXCORE_UT_COMPRESS_H
#define PLEXCORE_UT_COMPRESS_H

#include <plexcore/ut/str.h>
#include <plexcore/xtypes.h>

X_BEGIN_DECLS

/* Statistics of one compressor: the library fills in the driver's name, the driver its
   three counters (calls, bytes taken in, bytes given out). */
typedef struct XutCompressorStatsStruct {
    X_CONST_STR name;
    X_UINT4 calls;
    X_UINT4 bytes_in;
    X_UINT4 bytes_out;
} XutCompressorStats;

/* The six operations of a compressor driver. A handle is the driver's own word; create
   returns 0 on failure. compress and uncompress return 0 on failure, with X_ERR_VALUE_TOO_SMALL
   when the destination is too small. The flush mode is 0, 1 or 2 (one complete stream). */
typedef X_PTR (*XutCompressorCreateFunc)(X_CONST_STR argument);
typedef X_BOOL (*XutCompressorCompressFunc)(X_PTR handle, XutBuf destination, XutBuf source,
                                            X_INT4 flush_mode);
typedef X_BOOL (*XutCompressorGetStatsFunc)(X_PTR handle, XutCompressorStats *stats);
typedef X_BOOL (*XutCompressorResetFunc)(X_PTR handle);
typedef void (*XutCompressorDestroyFunc)(X_PTR handle);

typedef struct XutCompressorDriverStruct *XutCompressorDriver;
typedef struct XutCompressorStruct *XutCompressor;

/* What a driver library exports under this name: it registers the driver and returns
   non-zero. */
typedef X_INT4 (*XutCompressorDriverInitFunc)(void);

/* Register a driver's operations under its name (X_ERR_ALREADY_EXISTS for a name in use,
   X_ERR_NULL_POINTER for a NULL name, X_ERR_VALUE_INVALID for a missing operation); make a
   compressor of a driver (NULL with X_ERR_NOT_FOUND when no driver of the name can be found);
   compress or uncompress the source's unread bytes onto the destination (X_ERR_VALUE_INVALID for a
   bad flush mode); read its statistics, name it in them, reset and destroy it. */
X_API X_BOOL XutCompressorInit(X_CONST_STR name, XutCompressorCreateFunc create,
                               XutCompressorCompressFunc compress,
                               XutCompressorCompressFunc uncompress,
                               XutCompressorGetStatsFunc get_stats, XutCompressorResetFunc reset,
                               XutCompressorDestroyFunc destroy);
X_API XutCompressor XutCompressorCreate(X_CONST_STR driver_name, X_CONST_STR argument);
X_API X_BOOL XutCompressorCompress(XutCompressor compressor, XutBuf destination, XutBuf source,
                                   X_INT4 flush_mode);
X_API X_BOOL XutCompressorUncompress(XutCompressor compressor, XutBuf destination, XutBuf source,
                                     X_INT4 flush_mode);
X_API X_BOOL XutCompressorGetStats(XutCompressor compressor, XutCompressorStats *stats);
X_API X_BOOL XutCompressorSetIdent(XutCompressor compressor, X_CONST_STR ident);
X_API X_BOOL XutCompressorReset(XutCompressor compressor);
X_API X_BOOL XutCompressorDestroy(XutCompressor compressor);

/* One complete stream of the default compressor, compressed or uncompressed from source
   onto destination. */
X_API X_BOOL XutCompress(XutBuf destination, XutBuf source);
X_API X_BOOL XutUncompress(XutBuf destination, XutBuf source);

X_END_DECLS

#endif

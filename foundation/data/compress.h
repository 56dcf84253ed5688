// Internal view of the compressors: the process-wide pool the whole-buffer calls borrow from.
#pragma once

#include <plexcore/ut/compress.h>

X_BOOL utCompressorPoolInit(void);
XutCompressor utCompressorPoolGet(void);
X_BOOL utCompressorPoolPut(XutCompressor compressor);

namespace plex::ut {
// Grows a destination that was too small for a whole-buffer call; FALSE when it would pass
// limit bytes of capacity (at most the largest 32-bit allocation).
X_BOOL CompressGrow(XutBuf destination, X_INT8 limit);
// XutUncompress whose destination never grows past limit bytes of capacity: output that
// needs more fails with error 4. The driver's own failures keep its error.
X_BOOL UncompressUpTo(XutBuf destination, XutBuf source, X_INT8 limit);
} // namespace plex::ut

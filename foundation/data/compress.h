// Internal view of the compressors: the process-wide pool the whole-buffer calls borrow from.
#pragma once

#include <plexcore/ut/compress.h>

X_BOOL utCompressorPoolInit(void);
XutCompressor utCompressorPoolGet(void);
X_BOOL utCompressorPoolPut(XutCompressor compressor);

namespace plex::ut {
// Grows a destination that was too small for a whole-buffer call; FALSE past the largest
// 32-bit allocation.
X_BOOL CompressGrow(XutBuf destination);
} // namespace plex::ut

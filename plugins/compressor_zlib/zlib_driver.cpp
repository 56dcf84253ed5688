// The "zlib" compressor driver: zlib-format streams (RFC 1950, window 15).
//
// Flush mode 2 makes one complete stream of the whole source at once; modes 0 and 1 keep
// one persistent stream per direction, mode 1 ending each call with a sync flush so that
// the peer can decode everything sent so far.
#include "plugins/compressor_zlib/zlib_driver.h"

#include <plexcore/ut/alloc.h>
#include <plexcore/ut/compress.h>
#include <plexcore/ut/err.h>

#include <climits>
#include <cstring>
#include <zlib.h>

namespace {

// Adapts zlib to the compressor interface that plexZlibDriverRegister hands to XutCompressorInit.
// A handle holds the level, one lazily opened stream per direction and counters shared by both
// directions. Each compress or uncompress call checks its two buffers through SpanOf, runs zlib
// over the unread source and the free room behind the destination's data, and moves dst->size and
// src->read_position only when it succeeds. Flush mode 2 works on a temporary stream and leaves
// the persistent ones untouched, so it takes only the level and the counters from the handle.
struct ZlibHandle {
    int level;
    z_stream deflater;
    bool deflater_open;
    z_stream inflater;
    bool inflater_open;
    X_UINT4 calls;
    X_UINT4 bytes_in;
    X_UINT4 bytes_out;
};

// What the source holds from its read position, and the destination's free room.
struct Span {
    // Both pointers point into the buffers' own storage, so a span holds only as long as neither
    // buffer is reallocated.
    Bytef *in;
    uInt in_len;
    Bytef *out;
    uInt out_len;
};

// With a source of size 10 read up to 4, and a destination of size 12 with 16 allocated, in_len is
// 6 and out_len is 4. The range checks come first because a negative difference would turn into a
// huge uInt in the casts below.
bool SpanOf(XutBuf dst, XutBuf src, Span *s) {
    if (src->read_position < 0 || src->read_position > src->size || dst->size < 0 ||
        dst->size > dst->allocated_size) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return false;
    }
    s->in = src->data + src->read_position;
    s->in_len = static_cast<uInt>(src->size - src->read_position);
    s->out = dst->data + dst->size;
    s->out_len = static_cast<uInt>(dst->allocated_size - dst->size);
    return true;
}

// The counters are 32-bit unsigned and wrap round. Input and output are as seen by the call, so
// for uncompress bytes_in counts compressed bytes.
void Account(ZlibHandle *h, uInt in, uInt out) {
    h->calls++;
    h->bytes_in += in;
    h->bytes_out += out;
}

X_PTR ZlibCreate(X_CONST_STR argument) {
    int level = Z_DEFAULT_COMPRESSION;
    if (argument != nullptr) {
        // Only a single digit passes: "6" gives level 6, while "10" is refused at its second
        // character. An empty argument already fails on its first character, so argument[1] is not
        // read past the end.
        if (argument[0] < '0' || argument[0] > '9' || argument[1] != '\0') {
            XutErrNumSet(X_ERR_VALUE_INVALID);
            return nullptr;
        }
        level = argument[0] - '0';
    }
    // The zeroed memory matters: both open flags start false, which is what lets ZlibDestroy and
    // ZlibReset skip streams that were never opened.
    auto *h = static_cast<ZlibHandle *>(XutCalloc(sizeof(ZlibHandle)));
    if (h != nullptr)
        h->level = level;
    return h;
}

bool OpenDeflater(ZlibHandle *h) {
    if (h->deflater_open)
        return true;
    // Null zalloc, zfree and opaque fields make zlib use its default allocator; they must be set
    // before the init call.
    std::memset(&h->deflater, 0, sizeof h->deflater);
    if (deflateInit2(&h->deflater, h->level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    h->deflater_open = true;
    return true;
}

bool OpenInflater(ZlibHandle *h) {
    if (h->inflater_open)
        return true;
    std::memset(&h->inflater, 0, sizeof h->inflater);
    if (inflateInit2(&h->inflater, 15) != Z_OK) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return false;
    }
    h->inflater_open = true;
    return true;
}

// One complete stream from the source into the destination's free room; nothing moves
// unless it all fits, so a retry with a larger destination starts afresh.
X_BOOL WholeCompress(ZlibHandle *h, XutBuf dst, XutBuf src, const Span &s) {
    z_stream z{};
    if (deflateInit2(&z, h->level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    z.next_in = s.in;
    z.avail_in = s.in_len;
    z.next_out = s.out;
    z.avail_out = s.out_len;
    int rc = deflate(&z, Z_FINISH);
    uInt produced = s.out_len - z.avail_out;
    // Ended before the result is checked, so both outcomes release zlib's memory; the produced
    // count was taken beforehand.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    dst->size += static_cast<X_INT4>(produced);
    // Z_STREAM_END after Z_FINISH means the whole input was taken, so the full in_len is added.
    src->read_position += static_cast<X_INT4>(s.in_len);
    Account(h, s.in_len, produced);
    return TRUE;
}

X_BOOL WholeUncompress(ZlibHandle *h, XutBuf dst, XutBuf src, const Span &s) {
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) {
        XutErrNumSet(X_ERR_NO_MEMORY);
        return FALSE;
    }
    z.next_in = s.in;
    z.avail_in = s.in_len;
    z.next_out = s.out;
    z.avail_out = s.out_len;
    int rc = inflate(&z, Z_FINISH);
    uInt produced = s.out_len - z.avail_out;
    uInt consumed = s.in_len - z.avail_in;
    inflateEnd(&z);
    if (rc == Z_STREAM_END) {
        dst->size += static_cast<X_INT4>(produced);
        // Only the bytes of this stream count as read; whatever follows its end stays in the
        // source.
        src->read_position += static_cast<X_INT4>(consumed);
        Account(h, consumed, produced);
        return TRUE;
    }
    // Out of room while the stream goes on: a larger destination may hold it.
    // Otherwise the input is corrupt or ends before its stream does.
    if ((rc == Z_BUF_ERROR || rc == Z_OK) && z.avail_out == 0)
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
    else
        XutErrNumSet(X_ERR_VALUE_INVALID);
    return FALSE;
}

X_BOOL ZlibCompress(X_PTR handle, XutBuf dst, XutBuf src, X_INT4 flush_mode) {
    auto *h = static_cast<ZlibHandle *>(handle);
    Span s;
    if (h == nullptr || dst == nullptr || src == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!SpanOf(dst, src, &s))
        return FALSE;
    // Decided before the free-room check and before a persistent stream is opened; any mode other
    // than 1 and 2 is handled like 0.
    if (flush_mode == 2)
        return WholeCompress(h, dst, src, s);
    // Without room deflate would report Z_BUF_ERROR, which passes the check further down and would
    // look like success without progress.
    if (s.out_len == 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (!OpenDeflater(h))
        return FALSE;
    z_stream &z = h->deflater;
    z.next_in = s.in;
    z.avail_in = s.in_len;
    z.next_out = s.out;
    z.avail_out = s.out_len;
    int rc = deflate(&z, flush_mode == 1 ? Z_SYNC_FLUSH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // Success does not mean that the whole source was taken: when the destination fills up,
    // read_position shows how far deflate got. In mode 0 produced may be 0 although input was
    // consumed, because zlib holds the data back until a later call.
    uInt consumed = s.in_len - z.avail_in;
    uInt produced = s.out_len - z.avail_out;
    dst->size += static_cast<X_INT4>(produced);
    src->read_position += static_cast<X_INT4>(consumed);
    Account(h, consumed, produced);
    return TRUE;
}

X_BOOL ZlibUncompress(X_PTR handle, XutBuf dst, XutBuf src, X_INT4 flush_mode) {
    auto *h = static_cast<ZlibHandle *>(handle);
    Span s;
    if (h == nullptr || dst == nullptr || src == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (!SpanOf(dst, src, &s))
        return FALSE;
    if (flush_mode == 2)
        return WholeUncompress(h, dst, src, s);
    if (s.in_len == 0)
        return TRUE;
    if (s.out_len == 0) {
        XutErrNumSet(X_ERR_VALUE_TOO_SMALL);
        return FALSE;
    }
    if (!OpenInflater(h))
        return FALSE;
    z_stream &z = h->inflater;
    z.next_in = s.in;
    z.avail_in = s.in_len;
    z.next_out = s.out;
    z.avail_out = s.out_len;
    int rc = inflate(&z, Z_SYNC_FLUSH);
    // Z_BUF_ERROR is not listed because it only means that no progress was possible and the stream
    // can go on. Z_NEED_DICT is refused since no preset dictionary is ever supplied.
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    uInt consumed = s.in_len - z.avail_in;
    uInt produced = s.out_len - z.avail_out;
    dst->size += static_cast<X_INT4>(produced);
    src->read_position += static_cast<X_INT4>(consumed);
    Account(h, consumed, produced);
    // inflate stops at the end of a stream, so one call decodes at most one; bytes of a following
    // stream need another call.
    if (rc == Z_STREAM_END)
        inflateReset(&z); // a peer may start a new stream after a complete one
    return TRUE;
}

X_BOOL ZlibGetStats(X_PTR handle, XutCompressorStats *stats) {
    auto *h = static_cast<ZlibHandle *>(handle);
    if (h == nullptr || stats == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    stats->calls = h->calls;
    stats->bytes_in = h->bytes_in;
    stats->bytes_out = h->bytes_out;
    return TRUE;
}

// Keeps the level and the counters, and drops input the deflater has not yet put out. Modes 0 and
// 1 never finish a stream, so a peer's inflater sees no end and must be reset as well before it
// can read the new one.
X_BOOL ZlibReset(X_PTR handle) {
    auto *h = static_cast<ZlibHandle *>(handle);
    if (h == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (h->deflater_open)
        deflateReset(&h->deflater);
    if (h->inflater_open)
        inflateReset(&h->inflater);
    return TRUE;
}

void ZlibDestroy(X_PTR handle) {
    auto *h = static_cast<ZlibHandle *>(handle);
    if (h == nullptr)
        return;
    if (h->deflater_open)
        deflateEnd(&h->deflater);
    if (h->inflater_open)
        inflateEnd(&h->inflater);
    // Comes last, since the streams that deflateEnd and inflateEnd release are stored inside the
    // handle.
    XutFree(h);
}

} // namespace

X_BOOL plexZlibDriverRegister(void) {
    return XutCompressorInit("zlib", ZlibCreate, ZlibCompress, ZlibUncompress, ZlibGetStats,
                             ZlibReset, ZlibDestroy);
}

#ifndef PLEX_ZLIB_IN_PROCESS
// The plug-in's one entry point.
extern "C" X_API X_INT4 XcompressorDriverInit(void) {
    return plexZlibDriverRegister();
}
#endif

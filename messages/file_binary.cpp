// The binary half of message files: packets back to back behind the 16-byte header, each
// in the file's integer, real and character formats.
#include <plexcore/msg/packet.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/str.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "foundation/core/err.h"
#include "messages/file.h"
#include "messages/packet/packet.h"

namespace {

using plex::ut::Fail;

bool FailC() {
    XutErrNumSetC(errno);
    return false;
}

struct Formats {
    X_INT4 int_format, real_format, char_format;
    bool operator==(const Formats &) const = default;
};

Formats Local() {
    X_INT4 real = XutGetRealFormat();
    return {XutGetIntFormat(), real, real == 3 ? 37 : 437};
}

Formats OfFile(XmsgFile file) {
    return {file->int_format, file->real_format, file->char_format};
}

bool Swap(XutBuf buf, const Formats &from, const Formats &to) {
    if (from == to)
        return true;
    return XmsgBufPacketSwap(buf, from.int_format, from.real_format, from.char_format,
                             to.int_format, to.real_format, to.char_format) != FALSE;
}

// Whether need bytes follow the current position. The file's size is asked again only
// when the size last seen says no, since a file being appended to grows.
bool Holds(XmsgFile file, X_INT8 need, bool *known) {
    long at = std::ftell(file->file);
    *known = at >= 0;
    if (!*known)
        return false;
    if (need <= file->size_seen - at)
        return true;
    struct stat st;
    if (fstat(fileno(file->file), &st) != 0) {
        *known = false;
        return false;
    }
    file->size_seen = static_cast<X_INT8>(st.st_size);
    return need <= file->size_seen - at;
}

} // namespace

namespace plex::msg {

bool FileBinaryRead(XmsgFile file, Xmsg *msg) noexcept {
    FILE *fp = file->file;
    // A record open for update switches from writing to reading at its position.
    if (file->mode == X_MSG_FILE_APPEND && std::fseek(fp, 0, SEEK_CUR) != 0)
        return FailC();
    XutBuf buf = file->buf;
    buf->size = 0;
    buf->read_position = 0;
    X_UCHAR first[4];
    size_t got = std::fread(first, 1, sizeof first, fp);
    if (got < sizeof first) {
        if (std::ferror(fp))
            return FailC();
        return Fail(got == 0 ? X_ERR_END_OF_FILE : X_ERR_MSG_CORRUPT);
    }
    X_UINT4 word;
    std::memcpy(&word, first, 4);
    if (file->int_format != XutGetIntFormat())
        word = __builtin_bswap32(word);
    // A length that is no packet, or more than the file holds, is refused before anything
    // is allocated for it.
    X_INT8 length = word;
    if (length < packet::kHeaderSize || length % 8 != 0 || length > packet::kMaxPacket)
        return Fail(X_ERR_MSG_CORRUPT);
    bool known = false;
    if (!Holds(file, length - 4, &known))
        return known ? Fail(X_ERR_MSG_CORRUPT) : FailC();
    if (length > buf->allocated_size && !XutBufGrow(buf, static_cast<X_INT4>(length)))
        return false;
    std::memcpy(buf->data, first, 4);
    size_t rest = static_cast<size_t>(length - 4);
    if (std::fread(buf->data + 4, 1, rest, fp) != rest) {
        if (std::ferror(fp))
            return FailC();
        return Fail(X_ERR_MSG_CORRUPT);
    }
    buf->size = static_cast<X_INT4>(length);
    if (!Swap(buf, OfFile(file), Local()))
        return false;
    // Copy mode: the next read reuses the buffer.
    return XmsgBufPacketToMsg(buf, msg, 0, nullptr, 0, 0) != FALSE;
}

bool FileBinaryWrite(XmsgFile file, Xmsg msg) noexcept {
    FILE *fp = file->file;
    if (file->mode == X_MSG_FILE_APPEND && std::fseek(fp, 0, SEEK_END) != 0)
        return FailC();
    XutBuf buf = file->buf;
    buf->size = 0;
    buf->read_position = 0;
    X_PTR packet = nullptr;
    X_INT4 length = 0;
    if (!XmsgBufMsgSerializeEx(buf, msg, nullptr, 0, &packet, &length))
        return false;
    if (!Swap(buf, Local(), OfFile(file)))
        return false;
    if (std::fwrite(packet, 1, static_cast<size_t>(length), fp) != static_cast<size_t>(length) ||
        std::fflush(fp) != 0)
        return FailC();
    return true;
}

} // namespace plex::msg

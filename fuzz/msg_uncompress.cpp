// libFuzzer target for received compressed message bodies.
//
// Byte 0 picks the mode: bit 0 clear feeds the rest as the body itself (the integer-format
// byte, the stated length, the compressed stream); set, it first compresses the rest with
// zlib into a body of the right length, in the byte order of bit 1, so that the checks of
// the descriptors are reached. Byte 1 is the number of fields. Whatever is taken in is
// then walked: one field is appended by reference, which makes the message fragmented,
// and the message is cloned and both are destroyed.
#include <plexcore/xmsg.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "messages/msg.h"
#include "plugins/compressor_zlib/zlib_driver.h"

#include "fuzz/fuzz_support.h"

namespace {

void Put32(std::uint8_t *p, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; i++)
        p[big ? 3 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool ready = [] {
        XutSetOutputFunc(plex::fuzz::DiscardOutput);
        plexZlibDriverRegister();
        if (XutOption opt = XutOptionLookup("Compression_Name"))
            XutOptionSetStr(opt, "zlib");
        return true;
    }();
    (void)ready;
    if (size < 2)
        return 0;
    bool compress_first = (data[0] & 1) != 0;
    bool big = (data[0] & 2) != 0;
    int fields = data[1];
    std::vector<std::uint8_t> body;
    if (compress_first) {
        uLongf n = compressBound(static_cast<uLong>(size - 2));
        body.resize(5 + n);
        if (compress2(body.data() + 5, &n, data + 2, static_cast<uLong>(size - 2), 1) != Z_OK)
            return 0;
        body.resize(5 + n);
        body[0] = big ? 1 : 0;
        Put32(body.data() + 1, static_cast<std::uint32_t>(size - 2), big);
    } else {
        body.assign(data + 2, data + size);
    }
    Xmsg msg = XmsgAllocInternal(1, 16, static_cast<X_INT4>(body.size()), 0);
    if (msg == nullptr)
        return 0;
    if (!body.empty())
        std::memcpy(msg->variable_data_buf.data, body.data(), body.size());
    msg->variable_data_buf.size = static_cast<X_INT4>(body.size());
    msg->num_fields = fields;
    msg->header_flags |= X_MSG_HEADER_COMPRESSED;
    if (XmsgUncompress(msg)) {
        static char text[] = "by reference";
        XmsgAppendStrPtr(msg, text, nullptr);
        Xmsg clone = XmsgClone(msg);
        if (clone != nullptr)
            XmsgDestroy(clone);
    } else {
        // Nothing was taken in: the record goes back empty.
        msg->header_flags = 0;
        msg->num_fields = 0;
        msg->variable_data_buf.size = 0;
    }
    XmsgDestroy(msg);
    return 0;
}

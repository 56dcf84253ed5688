// libFuzzer target for received header extensions.
//
// Byte 0 picks the tables (none, fresh receiver tables, or the sender's own with the
// own-packet flag), bytes 1-2 the peer's protocol version and byte 3 the number of int4
// fields of the message. The rest, in a buffer of exactly its size, is read into that
// message; whatever is taken in is looked up under every key, written out again without
// tables and read back, which must give the same items and properties.
#include <plexcore/xmsg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messages/hdrstr.h"
#include "messages/msg.h"
#include "tests/messages/propext_support.h"

#include "fuzz/fuzz_support.h"

namespace {

Xmsg WithFields(int fields) {
    Xmsg m = XmsgCreate(XmsgMtLookupByNum(-801));
    for (int i = 0; i < fields; i++)
        XmsgAppendInt4(m, i);
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool ready = [] {
        XutSetOutputFunc(plex::fuzz::DiscardOutput);
        return true;
    }();
    (void)ready;
    if (size < 4)
        return 0;
    int mode = data[0] % 3;
    X_INT4 version = data[1] | data[2] << 8;
    int fields = data[3] % 8;
    data += 4;
    size -= 4;

    X_INT4 counter = 0;
    XmsgHeaderStrTables tables{};
    plex::msg::HeaderStrTablesInit(&tables, &counter);
    if (mode == 2)
        for (const char *name : {"a", "b", "c"}) {
            X_INT4 num = 0;
            XmsgNameToNum(&num, name, &tables);
        }
    Xmsg msg = WithFields(fields);
    auto *bytes = static_cast<X_UCHAR *>(std::malloc(size == 0 ? 1 : size));
    if (size > 0)
        std::memcpy(bytes, data, size);
    XutBufRec in{bytes, 0, static_cast<X_INT4>(size), static_cast<X_INT4>(size), 1};
    X_INT4 length = static_cast<X_INT4>(size & ~std::size_t(7));
    if (XmsgPropExtGetStd(msg, &in, length, mode == 0 ? nullptr : &tables, version,
                          mode == 2 ? 1 : 0)) {
        if (in.read_position != length)
            std::abort();
        for (X_INT4 key = 0; key < 256; key++) {
            X_INT4 type = 0, count = 0;
            std::uint8_t value[8];
            if (!XmsgPropExtGet(msg, key, &type, value, &count) || type != 2)
                continue;
            XmsgFieldRec field;
            if (XmsgPropExtGetBinary(msg, key, &field))
                XutFree(field.u.fragmented_value);
        }
        XutBuf out = XutBufCreate(64);
        if (XmsgPropExtSetStd(msg, out, nullptr, version)) {
            Xmsg again = WithFields(fields);
            if (!XmsgPropExtGetStd(again, out, out->size, nullptr, version, 0) ||
                !(plex::test::ItemsOf(again) == plex::test::ItemsOf(msg)))
                std::abort();
            XmsgDestroy(again);
        } else if (XutErrNumGet() != X_ERR_VALUE_TOO_LARGE) {
            std::abort();
        }
        XutBufDestroy(out);
    }
    XmsgDestroy(msg);
    std::free(bytes);
    plex::msg::HeaderStrTablesFree(&tables);
    return 0;
}

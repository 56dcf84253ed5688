// libFuzzer target for the receive path of message packets.
//
// Byte 0 chooses: bit 0 detection (clear) or explicit source formats (set: integer format
// bit 4, real format bits 5-6, character format 37 when bit 7 is set, else 437); bit 1
// refer mode; bits 2-3 the tables: none, a receiver's, or the sender's own read with flag
// 1. Byte 1 is the peer's protocol version. The rest is copied into a buffer of exactly
// its size and goes through XmsgBufPacketSwap and XmsgBufMsgDeserializeEx while packets
// remain. Each message is read whole (header items, properties, every field's value
// bytes, uncompressing first), then written again without tables; that packet, read back,
// must give the same header items, properties, names and field values.
#include <plexcore/xmsg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messages/hdrstr.h"
#include "messages/msg.h"
#include "messages/packet/wire_reader.h"
#include "plugins/compressor_zlib/zlib_driver.h"

#include "fuzz/fuzz_support.h"

// A finding: what did not hold, and where.
#define REQUIRE(cond)                                                                              \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "packet_fuzz: %s (line %d)\n", #cond, __LINE__);                  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace {

volatile std::uint64_t sink;

void Touch(const X_UCHAR *p, X_INT8 n) {
    std::uint64_t sum = 0;
    for (X_INT8 i = 0; i < n; i++)
        sum += p[i];
    sink = sink + sum;
}

// The bytes of a field's value.
const X_UCHAR *ValueOf(Xmsg m, const XmsgFieldRec &f) {
    return (f.flags & X_MSG_FIELD_INLINE) != 0 ? nullptr : m->variable_data_buf.data + f.u.offset;
}

bool SameText(const char *a, const char *b) {
    return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && !std::strcmp(a, b));
}

// Reads every header item; the texts go to items for the comparison.
void Header(Xmsg m, const char **items, X_INT4 *numbers, X_REAL8 *reals) {
    X_STR s = nullptr;
    items[0] = XmsgGetSender(m, &s) ? s : nullptr;
    items[1] = XmsgGetDest(m, &s) ? s : nullptr;
    items[2] = XmsgGetApp(m, &s) ? s : nullptr;
    items[3] = XmsgGetSenderServer(m, &s) ? s : nullptr;
    items[4] = XmsgGetMessageId(m, &s) ? s : nullptr;
    items[5] = XmsgGetCorrelationId(m, &s) ? s : nullptr;
    items[6] = XmsgGetReplyTo(m, &s) ? s : nullptr;
    X_INT4 v = 0;
    X_UINT4 u = 0;
    X_INT2 p = 0;
    numbers[0] = XmsgGetTypeNum(m, &v) ? v : -1;
    numbers[1] = XmsgGetSeqNum(m, &u) ? static_cast<X_INT4>(u) : -1;
    numbers[2] = XmsgGetSrvSeqNum(m, &u) ? static_cast<X_INT4>(u) : -1;
    numbers[3] = XmsgGetPriority(m, &p) ? p : -1;
    numbers[4] = XmsgGetDeliveryMode(m, &v) ? v : -1;
    numbers[5] = XmsgGetResendMode(m, &v) ? v : -1;
    numbers[6] = XmsgGetUserProp(m, &v) ? v : -1;
    numbers[7] = XmsgGetLbMode(m, &v) ? v : -1;
    // A flag: only 1 is written.
    numbers[8] = XmsgGetLocalDelivery(m, &v) ? v == 1 : -1;
    numbers[9] = XmsgGetGroupSenderId(m, &v) ? v : -1;
    numbers[10] = XmsgGetNumNamedFields(m, &v) ? v : -1;
    X_STR *list = nullptr;
    X_INT4 count = 0;
    numbers[11] = XmsgGetScopeList(m, &list, &count) ? count : -1;
    numbers[12] = XmsgGetDestClientList(m, &list, &count) ? count : -1;
    X_INT4 *ids = nullptr;
    numbers[13] = XmsgGetGroupDestIdList(m, &ids, &count) ? count : -1;
    X_REAL8 r = 0;
    reals[0] = XmsgGetDeliveryTimeout(m, &r) ? r : -1;
    // Written only when greater than 0.
    reals[1] = XmsgGetExpiration(m, &r) ? (r > 0.0 ? r : 0.0) : -1;
    reals[2] = XmsgGetSenderTimestamp(m, &r) ? (r > 0.0 ? r : 0.0) : -1;
}

// Reads the message whole: FALSE when its fields cannot be reached.
bool ReadWhole(Xmsg m) {
    const char *items[7];
    X_INT4 numbers[14];
    X_REAL8 reals[3];
    Header(m, items, numbers, reals);
    // Every property, by the keys its entries carry.
    const XutBufRec &ext = m->header_ext_buf;
    for (X_INT4 at = 0; at + 8 <= ext.size;) {
        std::int16_t units;
        std::memcpy(&units, ext.data + at, 2);
        REQUIRE(units >= 1); // the reader stored an entry it should have refused
        X_INT4 type = 0, count = 0;
        alignas(8) X_UCHAR area[8];
        XmsgPropExtGet(m, static_cast<std::int8_t>(ext.data[at + 3]), &type, area, &count);
        at += units * 8;
    }
    if ((m->header_flags & X_MSG_HEADER_COMPRESSED) != 0 && !XmsgUncompress(m))
        return false;
    for (X_INT4 i = 0; i < m->num_fields; i++) {
        XmsgFieldRec f;
        std::memcpy(&f, m->field_data_buf.data + 16 * i, sizeof f);
        const X_UCHAR *v = ValueOf(m, f);
        Touch(v != nullptr ? v : f.u.value, v != nullptr ? f.size : 8);
    }
    return true;
}

// The property entries of a message with their str_array slots cleared: a reader writes
// addresses there, and they go out as zeros.
std::vector<X_UCHAR> Properties(Xmsg m) {
    const XutBufRec &ext = m->header_ext_buf;
    std::vector<X_UCHAR> bytes(ext.data, ext.data + ext.size);
    using plex::msg::wire::Entry;
    plex::msg::wire::WalkEntries(
        plex::msg::wire::View(bytes.data(), static_cast<X_INT8>(bytes.size()),
                              plex::msg::wire::View::HostBig()),
        static_cast<X_INT8>(bytes.size()), false, [&](const Entry &e) {
            if (e.type == 4)
                std::memset(bytes.data() + e.offset + 8, 0, 8 * static_cast<size_t>(e.word4));
            return true;
        });
    return bytes;
}

// The bytes of the variable data that carry no meaning on the wire, as the writer finds
// them: the word after the count of text and msg arrays, and the slots of text arrays.
std::vector<bool> Meaningless(Xmsg m) {
    std::vector<bool> mask(static_cast<size_t>(m->variable_data_buf.size), false);
    for (X_INT4 i = 0; i < m->num_fields; i++) {
        XmsgFieldRec f;
        std::memcpy(&f, m->field_data_buf.data + 16 * i, sizeof f);
        const bool text_array = f.type == 4 || f.type == 74;
        if ((f.flags & X_MSG_FIELD_OFFSET) == 0 || f.size < 8 || (!text_array && f.type != 18))
            continue;
        const X_UCHAR *v = m->variable_data_buf.data + f.u.offset;
        for (int k = 4; k < 8; k++)
            mask[f.u.offset + static_cast<X_UINT4>(k)] = true;
        if (!text_array)
            continue;
        X_UINT4 count;
        std::memcpy(&count, v, 4);
        if (((f.flags & X_MSG_FIELD_BIG_ENDIAN) != 0) != plex::msg::wire::View::HostBig())
            count = __builtin_bswap32(count);
        const X_INT8 slots = 8 * static_cast<X_INT8>(count);
        if (slots <= static_cast<X_INT8>(f.size) - 8)
            for (X_INT8 k = 8; k < 8 + slots; k++)
                mask[f.u.offset + static_cast<size_t>(k)] = true;
    }
    return mask;
}

void Same(Xmsg a, const std::vector<X_UCHAR> &ext, Xmsg b) {
    const std::vector<bool> meaningless = Meaningless(a);
    const char *ia[7], *ib[7];
    X_INT4 na[14], nb[14];
    X_REAL8 ra[3], rb[3];
    Header(a, ia, na, ra);
    Header(b, ib, nb, rb);
    for (int k = 0; k < 7; k++)
        REQUIRE(SameText(ia[k], ib[k]));
    for (int k = 0; k < 14; k++)
        if (na[k] != nb[k]) {
            std::fprintf(stderr, "packet_fuzz: header number %d: %d, read back %d\n", k, na[k],
                         nb[k]);
            std::abort();
        }
    REQUIRE(std::memcmp(ra, rb, sizeof ra) == 0);
    REQUIRE(Properties(b) == ext);
    REQUIRE(a->num_fields == b->num_fields);
    for (X_INT4 i = 0; i < a->num_fields; i++) {
        XmsgFieldRec fa, fb;
        std::memcpy(&fa, a->field_data_buf.data + 16 * i, sizeof fa);
        std::memcpy(&fb, b->field_data_buf.data + 16 * i, sizeof fb);
        REQUIRE(!(fa.type != fb.type || fa.flags != fb.flags || fa.char_format != fb.char_format ||
                  fa.size != fb.size));
        const X_UCHAR *va = ValueOf(a, fa), *vb = ValueOf(b, fb);
        if (va == nullptr) {
            REQUIRE(std::memcmp(fa.u.value, fb.u.value, 8) == 0);
            continue;
        }
        // What carries no meaning goes out zeroed, even where another field's value lies.
        for (X_UINT4 k = 0; k < fa.size; k++)
            REQUIRE(meaningless[fa.u.offset + k] || va[k] == vb[k]);
    }
}

// Writes m again without tables and reads the packet back; the two must agree.
void WriteAndReadBack(Xmsg m, const std::vector<X_UCHAR> &ext) {
    XutBuf out = XutBufCreate(64);
    if (out == nullptr)
        return;
    if (XmsgBufMsgSerialize(out, m)) {
        Xmsg back = XmsgBufMsgDeserializeEx(out, 0, nullptr, 0, 0);
        REQUIRE(back != nullptr); // our own packet refused
        REQUIRE(!((back->header_flags & X_MSG_HEADER_COMPRESSED) != 0 && !XmsgUncompress(back)));
        Same(m, ext, back);
        XmsgDestroy(back);
    }
    XutBufDestroy(out);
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
    const bool detect = (data[0] & 1) == 0;
    const X_INT4 refer = (data[0] >> 1) & 1;
    const int tables_mode = (data[0] >> 2) & 3;
    const X_INT4 src_int = (data[0] >> 4) & 1, src_real = (data[0] >> 5) & 3;
    const X_INT4 src_char = (data[0] & 0x80) != 0 ? 37 : 437;
    const X_INT4 version = data[1];

    X_INT4 counter = 0;
    XmsgHeaderStrTables tables{};
    if (tables_mode != 0 && !plex::msg::HeaderStrTablesInit(&tables, &counter))
        return 0;
    XmsgHeaderStrTables *t = tables_mode != 0 ? &tables : nullptr;
    const X_INT4 own = tables_mode == 2 ? 1 : 0;

    XutBufRec buf{};
    buf.data = static_cast<X_UCHAR *>(std::malloc(size - 2 > 0 ? size - 2 : 1));
    if (size > 2)
        std::memcpy(buf.data, data + 2, size - 2);
    buf.size = buf.allocated_size = static_cast<X_INT4>(size - 2);
    buf.is_static = 1;
    while (buf.read_position < buf.size) {
        const X_INT4 before = buf.read_position;
        bool swapped = detect
                           ? XmsgBufPacketSwap(&buf, -1, -1, -1, XutGetIntFormat(),
                                               XutGetRealFormat(), XutGetCharFormat())
                           : XmsgBufPacketSwap(&buf, src_int, src_real, src_char, XutGetIntFormat(),
                                               XutGetRealFormat(), XutGetCharFormat());
        REQUIRE(buf.read_position == before);
        if (!swapped)
            break;
        Xmsg m = XmsgBufMsgDeserializeEx(&buf, refer, t, version, own);
        if (m == nullptr) {
            REQUIRE(buf.read_position == before);
            break;
        }
        const std::vector<X_UCHAR> ext = Properties(m);
        if (ReadWhole(m))
            WriteAndReadBack(m, ext);
        m->read_only = 0;
        XmsgDestroy(m);
    }
    std::free(buf.data);
    if (t != nullptr)
        plex::msg::HeaderStrTablesFree(&tables);
    return 0;
}

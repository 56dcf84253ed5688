// The packet converter: a packet from any peer is made right in place, its header, every
// header-extension entry and the field descriptors converted between byte orders, real
// formats and character sets. The packet is checked whole before the first byte changes,
// so a refused packet stays as it came; field values keep their formats for the readers.
#include <plexcore/msg/packet.h>
#include <plexcore/ut/charset.h>
#include <plexcore/ut/err.h>
#include <plexcore/ut/format.h>
#include <plexcore/ut/out.h>

#include <cstring>

#include "foundation/core/catalog_msgs.h"
#include "foundation/core/err.h"
#include "foundation/diag/out.h"
#include "messages/msg.h"
#include "messages/packet/packet.h"
#include "messages/packet/wire_reader.h"

namespace {

using namespace plex::msg::packet;
using plex::msg::wire::Entry;
using plex::msg::wire::View;

using RealConverter = X_BOOL (*)(X_PTR, X_INT4, X_INT4);

using plex::ut::Fail;

void Reverse(X_UCHAR *p, int n) {
    for (int i = 0; i < n / 2; i++) {
        X_UCHAR b = p[i];
        p[i] = p[n - 1 - i];
        p[n - 1 - i] = b;
    }
}

// DEC_D and DEC_G share one 4-byte format, DEC F.
RealConverter Real4Converter(X_INT4 from, X_INT4 to) {
    auto family = [](X_INT4 f) { return f == 1 ? 0 : f; };
    from = family(from);
    to = family(to);
    if (from == 0 && to == 2)
        return XutSwapReal4DecFToIeee;
    if (from == 0 && to == 3)
        return XutSwapReal4DecFToIbm370;
    if (from == 2 && to == 0)
        return XutSwapReal4IeeeToDecF;
    if (from == 2 && to == 3)
        return XutSwapReal4IeeeToIbm370;
    if (from == 3 && to == 0)
        return XutSwapReal4Ibm370ToDecF;
    if (from == 3 && to == 2)
        return XutSwapReal4Ibm370ToIeee;
    return nullptr;
}

RealConverter Real8Converter(X_INT4 from, X_INT4 to) {
    // [from][to] over DEC_D, DEC_G, IEEE, IBM_370.
    static const RealConverter table[4][4] = {
        {nullptr, XutSwapReal8DecDToDecG, XutSwapReal8DecDToIeee, XutSwapReal8DecDToIbm370},
        {XutSwapReal8DecGToDecD, nullptr, XutSwapReal8DecGToIeee, XutSwapReal8DecGToIbm370},
        {XutSwapReal8IeeeToDecD, XutSwapReal8IeeeToDecG, nullptr, XutSwapReal8IeeeToIbm370},
        {XutSwapReal8Ibm370ToDecD, XutSwapReal8Ibm370ToDecG, XutSwapReal8Ibm370ToIeee, nullptr},
    };
    if (from < 0 || from > 3 || to < 0 || to > 3)
        return nullptr;
    return table[from][to];
}

struct Formats {
    X_INT4 src_int, src_real, dst_int, dst_real;
    bool orders_differ;
    RealConverter real4, real8;
    const XutCharFormatDriver *chars; // NULL: texts stay
};

// One real value of width bytes at p: through the converter when there is one (on an
// aligned copy), else reversed when the byte orders differ. A value the converter
// refuses stays as it was.
void ConvertReal(X_UCHAR *p, int width, const Formats &f) {
    RealConverter convert = width == 4 ? f.real4 : f.real8;
    if (convert == nullptr) {
        if (f.orders_differ)
            Reverse(p, width);
        return;
    }
    alignas(8) X_UCHAR value[8];
    std::memcpy(value, p, static_cast<size_t>(width));
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    if (convert(value, f.src_int, f.dst_int))
        std::memcpy(p, value, static_cast<size_t>(width));
    XutErrNumRestore(state);
}

void Translate(X_UCHAR *text, const Formats &f) {
    if (f.chars != nullptr)
        XutSwapStr(reinterpret_cast<X_STR>(text), f.chars);
}

// Converts one checked entry at p; its size word and count were read by the walker in the
// source byte order.
void ConvertEntry(X_UCHAR *p, const Entry &e, const Formats &f) {
    if (f.orders_differ)
        Reverse(p, 2);
    const X_INT8 count = e.word4;
    switch (e.type) {
    case 2:
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
    case 14:
        if (f.orders_differ)
            Reverse(p + 4, 4);
        break;
    default:
        break;
    }
    switch (e.type) {
    case 3:
        Translate(p + 4, f);
        break;
    case 4:
        if (f.chars != nullptr) {
            // Every text's place first, from the layout the walker checked: a translation
            // never moves the next one.
            X_INT8 at = 8 + 8 * count;
            for (X_INT8 i = 0; i < count; i++) {
                X_INT8 length = static_cast<X_INT8>(std::strlen(reinterpret_cast<char *>(p + at)));
                Translate(p + at, f);
                at += length + 1;
            }
        }
        break;
    case 5:
        if (f.orders_differ)
            Reverse(p + 4, 2);
        break;
    case 6:
    case 8:
    case 10:
        if (f.orders_differ) {
            int width = e.type == 6 ? 2 : e.type == 8 ? 4 : 8;
            for (X_INT8 i = 0; i < count; i++)
                Reverse(p + 8 + i * width, width);
        }
        break;
    case 7:
        if (f.orders_differ)
            Reverse(p + 4, 4);
        break;
    case 9:
        if (f.orders_differ)
            Reverse(p + 8, 8);
        break;
    case 11:
        ConvertReal(p + 4, 4, f);
        break;
    case 12:
    case 14: {
        int width = e.type == 12 ? 4 : 8;
        for (X_INT8 i = 0; i < count; i++)
            ConvertReal(p + 8 + i * width, width, f);
        break;
    }
    case 13:
        ConvertReal(p + 8, 8, f);
        break;
    case 64:
        if (f.orders_differ) {
            Reverse(p + 8, 4);
            Reverse(p + 12, 2);
            Reverse(p + 14, 2);
        }
        break;
    default: // 1 char, 77 byte; 2 binary keeps its block and bytes
        break;
    }
}

} // namespace

X_BOOL XmsgBufPacketSwap(XutBuf buffer, X_INT4 src_int_format, X_INT4 src_real_format,
                         X_INT4 src_char_format, X_INT4 dst_int_format, X_INT4 dst_real_format,
                         X_INT4 dst_char_format) {
    if (buffer == nullptr || buffer->data == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    const X_INT8 p = (static_cast<X_INT8>(buffer->read_position) + 7) & ~7LL;
    const X_INT8 bound = static_cast<X_INT8>(buffer->size) - p;
    if (buffer->read_position < 0 || bound < kHeaderSize)
        return Fail(X_ERR_MSG_CORRUPT);
    X_UCHAR *packet = buffer->data + p;

    if (src_int_format == -1) {
        uint32_t probe;
        std::memcpy(&probe, packet + kAtProbe, 4);
        const X_INT4 own = XutGetIntFormat();
        if (probe == kProbe)
            src_int_format = own;
        else if (__builtin_bswap32(probe) == kProbe)
            src_int_format = own == 0 ? 1 : 0;
        else
            return Fail(X_ERR_MSG_CORRUPT);
        Header h;
        ReadHeader(packet, src_int_format == 1, &h);
        if (static_cast<X_INT2>(h.version) < kOldestVersion)
            return Fail(X_ERR_PROTOCOL_MISMATCH);
        src_real_format = h.flags & X_MSG_HEADER_REAL_FORMAT;
        src_char_format = (h.flags & X_MSG_HEADER_EBCDIC) != 0 ? 37 : 437;
    }
    const bool orders_differ = src_int_format != dst_int_format;
    const bool reals_differ = src_real_format != dst_real_format;
    const bool chars_differ =
        static_cast<X_UINT2>(src_char_format) != static_cast<X_UINT2>(dst_char_format);
    if (!orders_differ && !reals_differ && !chars_differ)
        return TRUE;

    // Nothing changes before the whole packet has been checked in the writer's order.
    const bool big = src_int_format == 1;
    Header h;
    FaultInfo fault;
    if (Check(packet, bound, big, false, &h, &fault) != Verdict::kSound) {
        if (fault.in_extension && fault.unknown_type) {
            if (plex::ut::CatalogWants(2))
                XutOutCat(2, plex::ut::msg::kPacketEntryType, static_cast<long>(fault.type),
                          static_cast<long>(fault.offset + (p - buffer->read_position)));
        }
        return Fail(X_ERR_MSG_CORRUPT);
    }

    Formats f{};
    f.src_int = src_int_format;
    f.src_real = src_real_format;
    f.dst_int = dst_int_format;
    f.dst_real = dst_real_format;
    f.orders_differ = orders_differ;
    if (reals_differ) {
        f.real4 = Real4Converter(src_real_format, dst_real_format);
        f.real8 = Real8Converter(src_real_format, dst_real_format);
    }
    if (chars_differ)
        f.chars = XutCharFormatDriverLookup(static_cast<XutCharFormat>(src_char_format),
                                            static_cast<XutCharFormat>(dst_char_format));

    if (orders_differ) {
        static const int kWords[] = {kAtTotal, kAtProbe,  kAtType,     kAtFields,
                                     kAtSeq,   kAtSrvSeq, kAtUserProp, kAtExtLength};
        for (int at : kWords)
            Reverse(packet + at, 4);
        Reverse(packet + kAtVersion, 2);
        Reverse(packet + kAtFlags, 2);
        Reverse(packet + kAtPriority, 2);
    }
    X_UCHAR *extension = packet + kHeaderSize;
    plex::msg::wire::WalkEntries(View(extension, h.ext_length, big), h.ext_length, false,
                                 [&](const Entry &e) {
                                     ConvertEntry(extension + e.offset, e, f);
                                     return true;
                                 });
    if (h.num_fields > 0 && orders_differ && !h.compressed()) {
        X_UCHAR *d = extension + h.ext_length;
        for (X_INT4 i = 0; i < h.num_fields; i++, d += plex::msg::kFieldSize) {
            Reverse(d + 2, 2);
            Reverse(d + 4, 4);
            if ((d[1] & X_MSG_FIELD_OFFSET) != 0)
                Reverse(d + 8, 4);
        }
    }
    return TRUE;
}

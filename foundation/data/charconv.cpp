// The converters between the character sets and UCS-2, and UTF-8 <-> UCS-2.
//
// Every converter allocates its result with the checked allocator and ends it with a 0 unit
// or a NUL byte. A native code without an entry gives U+FFFD; a UCS-2 code the set lacks
// gives the set's substitution character, or nothing when the set has none (a NUL byte
// would end the string there).
#include "foundation/data/charset.h"

#include <plexcore/ut/err.h>

#include <algorithm>
#include <iterator>

#include "foundation/core/alloc.h"

namespace plex::ut {

CharsetPartners charset_partners;

namespace {

constexpr X_UINT2 kReplacement = 0xFFFD;
constexpr unsigned char kEsc = 0x1B;

// The loaded tables of a row, empty when it is not loaded.
struct Tables {
    const XutCharMapEntry *to = nullptr;   // by native code (256 slots for single-byte sets)
    const XutCharMapEntry *from = nullptr; // by UCS-2 code
    X_UINT4 count = 0;

    explicit Tables(const XutCharFormatInfo *row) {
        if (row == nullptr)
            return;
        count = CharFormatEntries(row);
        if (count != 0) {
            to = row->to_ucs2_table;
            from = row->from_ucs2_table;
        }
    }
    bool Loaded() const { return count != 0; }

    // Slot b of a single-byte table.
    X_UINT2 Slot(unsigned b) const { return b < count ? to[b].ucs2 : kReplacement; }

    const XutCharMapEntry *Native(X_UINT2 code) const {
        const XutCharMapEntry *end = to + count;
        const XutCharMapEntry *e = std::lower_bound(
            to, end, code, [](const XutCharMapEntry &x, X_UINT2 c) { return x.native < c; });
        return e != end && e->native == code ? e : nullptr;
    }
    const XutCharMapEntry *Ucs2(X_UINT2 u) const {
        const XutCharMapEntry *end = from + count;
        const XutCharMapEntry *e = std::lower_bound(
            from, end, u, [](const XutCharMapEntry &x, X_UINT2 c) { return x.ucs2 < c; });
        return e != end && e->ucs2 == u ? e : nullptr;
    }
};

// One-step lookups of a row's loaded tables, made on the first conversion and kept for
// the process (a few rows at most are ever used): a code's mapping without a binary
// search. They belong to the tables they were made from, so a row whose tables are
// replaced gets new ones; where memory is refused the search serves instead.
struct DenseTables {
    const XutCharFormatInfo *row;
    const XutCharMapEntry *to;
    const XutCharMapEntry *from;
    X_UINT4 count;
    DenseTables *next;
    X_UINT2 ucs2_of[65536];   // by native code: U+FFFD where the set has none
    X_UINT2 native_of[65536]; // by UCS-2 code: 0 where the set has none
};
std::atomic<DenseTables *> dense_tables{nullptr};

const DenseTables *Dense(const XutCharFormatInfo *row, const Tables &t) {
    DenseTables *head = dense_tables.load(std::memory_order_acquire);
    for (DenseTables *d = head; d != nullptr; d = d->next)
        if (d->row == row && d->to == t.to && d->from == t.from && d->count == t.count)
            return d;
    auto *d = static_cast<DenseTables *>(X_MALLOC(sizeof(DenseTables)));
    if (d == nullptr)
        return nullptr;
    *d = DenseTables{row, t.to, t.from, t.count, nullptr, {}, {}};
    std::fill(std::begin(d->ucs2_of), std::end(d->ucs2_of), kReplacement);
    // From the last entry back, so that the first of equal codes wins as in the search.
    for (X_UINT4 i = t.count; i-- > 0;) {
        d->ucs2_of[t.to[i].native] = t.to[i].ucs2;
        d->native_of[t.from[i].ucs2] = t.from[i].native;
    }
    do
        d->next = head;
    while (!dense_tables.compare_exchange_weak(head, d, std::memory_order_acq_rel,
                                               std::memory_order_acquire));
    return d;
}

Tables Partner(const std::atomic<const XutCharFormatInfo *> &ref) {
    return Tables(ref.load(std::memory_order_acquire));
}

// Output of a to-UCS-2 converter: room for (n + n / 4) units and the terminator.
class Ucs2Out {
  public:
    explicit Ucs2Out(X_SIZE n) : buf_(static_cast<char *>(X_MALLOC((n + n / 4) * 2 + 4))) {
        if (buf_ == nullptr)
            XutErrNumSet(X_ERR_NO_MEMORY);
    }
    void Put(X_UINT2 u) {
        Ucs2Put(buf_ + pos_, u);
        pos_ += 2;
    }
    X_STR Finish() {
        if (buf_ != nullptr)
            Ucs2Put(buf_ + pos_, 0);
        return buf_;
    }
    bool Ok() const { return buf_ != nullptr; }

  private:
    char *buf_;
    X_SIZE pos_ = 0;
};

// Output of a from-UCS-2 converter, sized by the caller for the worst case.
class ByteOut {
  public:
    explicit ByteOut(X_SIZE size) : buf_(static_cast<char *>(X_MALLOC(size))) {
        if (buf_ == nullptr)
            XutErrNumSet(X_ERR_NO_MEMORY);
    }
    void Put(unsigned b) { buf_[pos_++] = static_cast<char>(b); }
    void Put2(unsigned code) {
        Put(code >> 8 & 0xFF);
        Put(code & 0xFF);
    }
    void PutSeq(const char *seq) {
        while (*seq)
            Put(static_cast<unsigned char>(*seq++));
    }
    void Subst(X_UINT2 subst) {
        if (subst != 0)
            Put(subst & 0xFF);
    }
    X_STR Finish() {
        if (buf_ != nullptr)
            buf_[pos_] = '\0';
        return buf_;
    }
    bool Ok() const { return buf_ != nullptr; }

  private:
    char *buf_;
    X_SIZE pos_ = 0;
};

const unsigned char *Bytes(X_CONST_STR text) {
    return reinterpret_cast<const unsigned char *>(text);
}

// Input byte length (UCS-2 sources count two bytes per unit).
X_SIZE InLength(X_CONST_STR text, XutCharFormat code) {
    return XutStrLenByte(text, code);
}

// A UCS-2 code's native code, 0 where the set has none.
unsigned NativeOf(const DenseTables *dense, const Tables &t, X_UINT2 u) {
    if (dense != nullptr)
        return dense->native_of[u];
    const XutCharMapEntry *e = t.Ucs2(u);
    return e != nullptr ? e->native : 0;
}

// Lead byte plus trail byte sets (BIG5, SJIS): a lead byte forms a code with the byte
// after it; a lead byte at the end gives U+FFFD and ends the conversion.
template <typename IsLead>
X_STR MixedToUcs2(const XutCharFormatInfo *row, X_CONST_STR text, IsLead is_lead) {
    Tables t(row);
    if (!t.Loaded())
        return nullptr;
    X_SIZE n = InLength(text, row->code);
    Ucs2Out out(n);
    if (!out.Ok())
        return nullptr;
    const DenseTables *dense = Dense(row, t);
    const unsigned char *p = Bytes(text);
    while (*p) {
        unsigned code = *p++;
        if (is_lead(code)) {
            if (*p == 0) {
                out.Put(kReplacement);
                break;
            }
            code = code << 8 | *p++;
        }
        if (dense != nullptr) {
            out.Put(dense->ucs2_of[code]);
            continue;
        }
        const XutCharMapEntry *e = t.Native(static_cast<X_UINT2>(code));
        out.Put(e ? e->ucs2 : kReplacement);
    }
    return out.Finish();
}

X_STR MixedFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text, unsigned two_byte_from) {
    Tables t(row);
    if (!t.Loaded())
        return nullptr;
    X_SIZE n = InLength(text, kCharFormatUcs2);
    ByteOut out(n * 3 + 1);
    if (!out.Ok())
        return nullptr;
    const DenseTables *dense = Dense(row, t);
    for (X_SIZE i = 0; i < n; i += 2) {
        unsigned native = NativeOf(dense, t, Ucs2At(text + i));
        if (native == 0)
            out.Subst(row->subst);
        else if (native >= two_byte_from)
            out.Put2(native);
        else
            out.Put(native);
    }
    return out.Finish();
}

// Matches an escape sequence (without its ESC) at p; the text's NUL never matches.
bool Seq(const unsigned char *p, const char *seq) {
    for (; *seq; seq++, p++)
        if (*p != static_cast<unsigned char>(*seq))
            return false;
    return true;
}

// Reads two bytes of a two-byte state into one code; false (after U+FFFD) when the text
// ends first.
bool TwoBytes(const unsigned char *&p, const Tables &t, Ucs2Out &out) {
    unsigned code = *p++;
    if (*p == 0) {
        out.Put(kReplacement);
        return false;
    }
    code = code << 8 | *p++;
    const XutCharMapEntry *e = t.Native(static_cast<X_UINT2>(code));
    out.Put(e ? e->ucs2 : kReplacement);
    return true;
}

// A character found in a single-byte table (its default slots hold U+FFFD).
const XutCharMapEntry *SingleByte(const Tables &t, X_UINT2 u) {
    const XutCharMapEntry *e = t.Loaded() ? t.Ucs2(u) : nullptr;
    return e != nullptr && e->native != 0 ? e : nullptr;
}
const XutCharMapEntry *DoubleByte(const Tables &t, X_UINT2 u) {
    return t.Loaded() ? t.Ucs2(u) : nullptr;
}

// The escape-switched sets with one single-byte and one two-byte table (GB and KSC).
struct TwoStateSet {
    const char *one_byte_seqs[2]; // sequences (after ESC) that select the one-byte state
    const char *two_byte_seq;     // the sequence that selects the two-byte state
    const char *one_byte_designation;
    const char *two_byte_designation;
};

constexpr TwoStateSet kGb = {{"(B", "(T"}, "$(A", "\x1b(T", "\x1b$(A"};
constexpr TwoStateSet kKsc = {{"(B", nullptr}, "$(C", "\x1b(B", "\x1b$(C"};

X_STR TwoStateToUcs2(const XutCharFormatInfo *row, X_CONST_STR text, const TwoStateSet &set,
                     const Tables &one, const Tables &two) {
    X_SIZE n = InLength(text, row->code);
    Ucs2Out out(n);
    if (!out.Ok())
        return nullptr;
    const unsigned char *p = Bytes(text);
    bool two_state = false;
    while (*p) {
        if (*p == kEsc) {
            bool matched = false;
            for (const char *seq : set.one_byte_seqs)
                if (seq != nullptr && Seq(p + 1, seq)) {
                    p += 1 + std::strlen(seq);
                    two_state = false;
                    matched = true;
                    break;
                }
            if (!matched && Seq(p + 1, set.two_byte_seq)) {
                p += 1 + std::strlen(set.two_byte_seq);
                two_state = true;
                matched = true;
            }
            if (matched)
                continue;
        }
        if (two_state) {
            if (!TwoBytes(p, two, out))
                break;
        } else {
            out.Put(one.Slot(*p++));
        }
    }
    return out.Finish();
}

// Room for the worst case of the escape-switched encoders: eight bytes per character
// (a six-byte designation and two bytes), the closing escape and the NUL.
X_SIZE EscapedRoom(X_SIZE n) {
    return n * 4 + 4;
}

X_STR TwoStateFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text, const TwoStateSet &set,
                       const Tables &one, const Tables &two) {
    X_SIZE n = InLength(text, kCharFormatUcs2);
    ByteOut out(EscapedRoom(n));
    if (!out.Ok())
        return nullptr;
    bool two_state = false;
    bool designation_due = true;
    auto one_byte = [&](unsigned b) {
        if (designation_due || two_state)
            out.PutSeq(set.one_byte_designation);
        designation_due = false;
        two_state = false;
        out.Put(b);
    };
    for (X_SIZE i = 0; i < n; i += 2) {
        X_UINT2 u = Ucs2At(text + i);
        const XutCharMapEntry *e;
        if (two_state && (e = DoubleByte(two, u)) != nullptr) {
            out.Put2(e->native);
        } else if ((e = SingleByte(one, u)) != nullptr) {
            one_byte(e->native);
        } else if (!two_state && (e = DoubleByte(two, u)) != nullptr) {
            out.PutSeq(set.two_byte_designation);
            out.Put2(e->native);
            two_state = true;
        } else if (row->subst != 0) {
            // Back to the one-byte state first: a lone byte in the two-byte state would
            // pair with the next one.
            one_byte(row->subst & 0xFF);
        }
    }
    if (two_state)
        out.PutSeq(set.one_byte_designation);
    return out.Finish();
}

} // namespace

// Single-byte sets: the to-UCS-2 table has a slot for every byte.
X_STR SbToUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    Tables t(row);
    if (!t.Loaded())
        return nullptr;
    X_SIZE n = InLength(text, row->code);
    Ucs2Out out(n);
    if (!out.Ok())
        return nullptr;
    for (const unsigned char *p = Bytes(text); *p; p++)
        out.Put(t.Slot(*p));
    return out.Finish();
}

X_STR SbFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    Tables t(row);
    if (!t.Loaded())
        return nullptr;
    X_SIZE n = InLength(text, kCharFormatUcs2);
    ByteOut out(n / 2 + 1);
    if (!out.Ok())
        return nullptr;
    const DenseTables *dense = Dense(row, t);
    for (X_SIZE i = 0; i < n; i += 2) {
        unsigned native = NativeOf(dense, t, Ucs2At(text + i));
        if (native == 0)
            out.Subst(row->subst);
        else
            out.Put(native);
    }
    return out.Finish();
}

X_STR Big5ToUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    return MixedToUcs2(row, text, [](unsigned b) { return b >= 0xA1 && b <= 0xFE; });
}
X_STR Big5FromUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    return MixedFromUcs2(row, text, 128);
}

X_STR SjisToUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    return MixedToUcs2(
        row, text, [](unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); });
}
X_STR SjisFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    return MixedFromUcs2(row, text, 256);
}

// JIS: one-byte state (JIS-0201, katakana on or off) and the JIS-0208 and JIS-0212 states.
X_STR JisToUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    Tables roman = Partner(charset_partners.jis0201);
    Tables kanji = Partner(charset_partners.jis0208);
    Tables extra = Partner(charset_partners.jis0212);
    X_SIZE n = InLength(text, row->code);
    Ucs2Out out(n);
    if (!out.Ok())
        return nullptr;
    enum { kOneByte, k0208, k0212 } state = kOneByte;
    bool katakana = false;
    const unsigned char *p = Bytes(text);
    while (*p) {
        if (*p == kEsc) {
            const unsigned char *q = p + 1;
            if (Seq(q, "(B") || Seq(q, "(H") || Seq(q, "(J")) {
                state = kOneByte;
                katakana = false;
                p += 3;
                continue;
            }
            if (Seq(q, "(I")) {
                state = kOneByte;
                katakana = true;
                p += 3;
                continue;
            }
            if (Seq(q, "$@") || Seq(q, "$B")) {
                state = k0208;
                p += 3;
                continue;
            }
            if (Seq(q, "&@\x1b$B")) {
                state = k0208;
                p += 6;
                continue;
            }
            if (Seq(q, "$(D")) {
                state = k0212;
                p += 4;
                continue;
            }
        }
        if (state == kOneByte) {
            unsigned b = *p++;
            if (b == 0xE0 || b == 0x0F) {
                katakana = false;
                continue;
            }
            out.Put(roman.Slot(katakana && b < 128 ? b + 128 : b));
        } else if (!TwoBytes(p, state == k0208 ? kanji : extra, out)) {
            break;
        }
    }
    return out.Finish();
}

X_STR JisFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    (void)row;
    Tables roman = Partner(charset_partners.jis0201);
    Tables kanji = Partner(charset_partners.jis0208);
    Tables extra = Partner(charset_partners.jis0212);
    const XutCharFormatInfo *roman_row = charset_partners.jis0201.load(std::memory_order_acquire);
    X_UINT2 subst = roman_row ? roman_row->subst : 0;
    X_SIZE n = InLength(text, kCharFormatUcs2);
    ByteOut out(EscapedRoom(n));
    if (!out.Ok())
        return nullptr;
    enum { kOneByte, k0208, k0212 } state = kOneByte;
    bool designation_due = true;
    for (X_SIZE i = 0; i < n; i += 2) {
        X_UINT2 u = Ucs2At(text + i);
        const XutCharMapEntry *e;
        if (state == k0208 && (e = DoubleByte(kanji, u)) != nullptr) {
            out.Put2(e->native);
        } else if (state == k0212 && (e = DoubleByte(extra, u)) != nullptr) {
            out.Put2(e->native);
        } else if (state == kOneByte && (e = SingleByte(roman, u)) != nullptr) {
            if (designation_due)
                out.PutSeq("\x1b(J");
            designation_due = false;
            out.Put(e->native);
        } else if (state != k0208 && (e = DoubleByte(kanji, u)) != nullptr) {
            out.PutSeq("\x1b&@\x1b$B");
            out.Put2(e->native);
            state = k0208;
        } else if (state != k0212 && (e = DoubleByte(extra, u)) != nullptr) {
            out.PutSeq("\x1b$(D");
            out.Put2(e->native);
            state = k0212;
        } else {
            // A one-byte character or the substitution, in the one-byte state.
            e = SingleByte(roman, u);
            if (e == nullptr && subst == 0)
                continue;
            if (designation_due || state != kOneByte)
                out.PutSeq("\x1b(J");
            designation_due = false;
            state = kOneByte;
            out.Put(e ? e->native : subst & 0xFF);
        }
    }
    if (state != kOneByte)
        out.PutSeq("\x1b(J");
    return out.Finish();
}

X_STR GbToUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    return TwoStateToUcs2(row, text, kGb, Partner(charset_partners.gb1988),
                          Partner(charset_partners.gb2312));
}
X_STR GbFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    return TwoStateFromUcs2(row, text, kGb, Partner(charset_partners.gb1988),
                            Partner(charset_partners.gb2312));
}
X_STR KscToUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    return TwoStateToUcs2(row, text, kKsc, Partner(charset_partners.ksc5636),
                          Partner(charset_partners.ksc5601));
}
X_STR KscFromUcs2(const XutCharFormatInfo *row, X_CONST_STR text) {
    return TwoStateFromUcs2(row, text, kKsc, Partner(charset_partners.ksc5636),
                            Partner(charset_partners.ksc5601));
}

// ISO10646 is UCS-2 itself: a copy of the units. An empty text is a value like any other
// (an empty string field) and gives an empty text.
namespace {
X_STR Ucs2Copy(X_CONST_STR text) {
    X_SIZE n = InLength(text, kCharFormatUcs2);
    auto *out = static_cast<X_STR>(X_MALLOC(n + 2));
    if (out == nullptr)
        return plex::core::OutOfMemory<X_STR>(nullptr);
    if (n == 0)
        out[0] = out[1] = 0;
    else
        XutStrCpy(out, text, kCharFormatUcs2);
    return out;
}
} // namespace

X_STR Ucs2ToUcs2(const XutCharFormatInfo *, X_CONST_STR text) {
    return Ucs2Copy(text);
}
X_STR Ucs2FromUcs2(const XutCharFormatInfo *, X_CONST_STR text) {
    return Ucs2Copy(text);
}

} // namespace plex::ut

// UTF-8: rows of (lead mask, lead value, shift, largest value, smallest value).
namespace {
struct Utf8Row {
    unsigned lead_mask, lead_value, shift, largest, smallest;
};
constexpr Utf8Row kUtf8[] = {
    {0x80, 0x00, 0, 0x7F, 0},
    {0xE0, 0xC0, 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 12, 0xFFFF, 0x800},
};

const Utf8Row &Utf8RowFor(unsigned c) {
    for (const Utf8Row &r : kUtf8)
        if (r.largest >= c)
            return r;
    return kUtf8[2];
}

// Both pointers given, the result cleared first; error 3 otherwise.
template <typename T> bool CheckArgs(const void *text, T **out) {
    if (out != nullptr)
        *out = nullptr;
    if (text == nullptr || out == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return false;
    }
    return true;
}
} // namespace

X_BOOL XutConvertUcs2ToUtf8(const X_UINT2 *text, X_STR *out) {
    if (!CheckArgs(text, out))
        return FALSE;
    const char *p = reinterpret_cast<const char *>(text);
    X_SIZE length = 0;
    for (X_SIZE i = 0;; i += 2) {
        X_UINT2 c = plex::ut::Ucs2At(p + i);
        if (c == 0)
            break;
        length += Utf8RowFor(c).shift / 6 + 1;
    }
    auto *s = static_cast<unsigned char *>(X_CALLOC(length + 1));
    if (s == nullptr)
        return FALSE;
    X_SIZE pos = 0;
    for (X_SIZE i = 0;; i += 2) {
        unsigned c = plex::ut::Ucs2At(p + i);
        if (c == 0)
            break;
        const Utf8Row &r = Utf8RowFor(c);
        unsigned shift = r.shift;
        s[pos++] = static_cast<unsigned char>((c >> shift) | r.lead_value);
        while (shift > 0) {
            shift -= 6;
            s[pos++] = static_cast<unsigned char>(((c >> shift) & 0x3F) | 0x80);
        }
    }
    *out = reinterpret_cast<X_STR>(s);
    return TRUE;
}

X_BOOL XutConvertUtf8ToUcs2(X_CONST_STR text, X_UINT2 **out) {
    if (!CheckArgs(text, out))
        return FALSE;
    X_SIZE n = std::strlen(text);
    auto *units = static_cast<X_UINT2 *>(X_CALLOC((n + 1) * sizeof(X_UINT2)));
    if (units == nullptr)
        return plex::core::OutOfMemory(FALSE);
    *out = units;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    X_SIZE pos = 0;
    while (*p) {
        unsigned lead = *p++;
        unsigned unit = lead;
        bool done = false;
        for (const Utf8Row &r : kUtf8) {
            if ((lead & r.lead_mask) == r.lead_value) {
                unit &= r.largest;
                if (unit < r.smallest)
                    return FALSE; // overlong
                done = true;
                break;
            }
            unsigned next = *p ^ 0x80;
            if (next > 63)
                return FALSE; // not a continuation byte (the NUL included)
            p++;
            unit = (unit * 64 + next) & 0xFFFF;
        }
        if (!done)
            return FALSE; // four bytes or more
        if (unit >= 0xD800 && unit <= 0xDFFF)
            return FALSE; // an encoded surrogate, which UTF-8 forbids like an overlong form
        units[pos++] = static_cast<X_UINT2>(unit);
    }
    return TRUE;
}

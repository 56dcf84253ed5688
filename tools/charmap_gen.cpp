// Makes the character-set tables from this machine's iconv(3): the direct translation
// tables as a C++ source compiled into the library, and one mapping file per set.
//
//   charmap_gen SOURCE_FILE MAPPING_DIR
//
// The output depends only on glibc's conversion data, so running it again reproduces the
// committed files byte for byte.
#include "charmap_sources.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using plex::charmap::Layout;
using plex::charmap::Page;
using plex::charmap::Source;

class Converter {
  public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            std::fprintf(stderr, "charmap_gen: iconv cannot convert from %s to %s\n", from, to);
            std::exit(1);
        }
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // The whole input converted with a fresh state, or nothing when any of it fails or a
    // conversion is only approximate.
    std::optional<std::string> Run(const std::string &in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string inbuf = in;
        char out[64];
        char *ip = inbuf.data();
        size_t ileft = inbuf.size();
        char *op = out;
        size_t oleft = sizeof out;
        size_t r = iconv(cd_, &ip, &ileft, &op, &oleft);
        if (r != 0 || ileft != 0)
            return std::nullopt;
        if (iconv(cd_, nullptr, nullptr, &op, &oleft) != 0)
            return std::nullopt;
        return std::string(out, static_cast<size_t>(op - out));
    }

  private:
    iconv_t cd_;
};

// Decodes bytes of a set to one BMP character.
class Decoder {
  public:
    explicit Decoder(const char *set) : conv_("UCS-4LE", set) {}
    std::optional<uint32_t> One(const std::string &bytes) {
        auto out = conv_.Run(bytes);
        if (!out || out->size() != 4)
            return std::nullopt;
        uint32_t c = static_cast<unsigned char>((*out)[0]) |
                     static_cast<unsigned char>((*out)[1]) << 8 |
                     static_cast<unsigned char>((*out)[2]) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>((*out)[3])) << 24;
        if (c > 0xFFFF)
            return std::nullopt;
        return c;
    }

  private:
    Converter conv_;
};

// Encodes one character into a set as exactly one byte.
class ByteEncoder {
  public:
    explicit ByteEncoder(const char *set) : conv_(set, "UCS-4LE") {}
    std::optional<unsigned char> One(uint32_t c) {
        std::string in(4, '\0');
        for (int i = 0; i < 4; i++)
            in[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
        auto out = conv_.Run(in);
        if (!out || out->size() != 1)
            return std::nullopt;
        return static_cast<unsigned char>((*out)[0]);
    }

  private:
    Converter conv_;
};

std::string Bytes(std::initializer_list<unsigned> list) {
    std::string s;
    for (unsigned b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

using Pairs = std::map<uint32_t, uint32_t>; // native code -> UCS-2 code, in code order

void AddSingleBytes(Decoder &dec, Pairs &pairs, unsigned first, unsigned last) {
    for (unsigned b = first; b <= last; b++)
        if (auto c = dec.One(Bytes({b})))
            pairs[b] = *c;
}

void AddDoubleBytes(Decoder &dec, Pairs &pairs, unsigned lead_lo, unsigned lead_hi,
                    unsigned trail_lo, unsigned trail_hi, std::optional<unsigned> prefix,
                    uint32_t less) {
    for (unsigned lead = lead_lo; lead <= lead_hi; lead++)
        for (unsigned trail = trail_lo; trail <= trail_hi; trail++) {
            std::string in = prefix ? Bytes({*prefix, lead, trail}) : Bytes({lead, trail});
            if (auto c = dec.One(in))
                pairs[(lead << 8 | trail) - less] = *c;
        }
}

Pairs SetPairs(const Source &src) {
    Decoder dec(src.iconv_name);
    Pairs pairs;
    switch (src.layout) {
    case Layout::SingleByte:
        AddSingleBytes(dec, pairs, 0, 255);
        break;
    case Layout::Big5:
        // A byte of 128 or more is written back as two bytes, so only ASCII stands alone.
        AddSingleBytes(dec, pairs, 0, 0x7F);
        AddDoubleBytes(dec, pairs, 0xA1, 0xFE, 0x40, 0xFE, std::nullopt, 0);
        break;
    case Layout::Sjis:
        for (unsigned b = 0; b <= 255; b++)
            if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)))
                AddSingleBytes(dec, pairs, b, b);
        AddDoubleBytes(dec, pairs, 0x81, 0x9F, 0x40, 0xFC, std::nullopt, 0);
        AddDoubleBytes(dec, pairs, 0xE0, 0xEF, 0x40, 0xFC, std::nullopt, 0);
        break;
    case Layout::EucDouble:
        AddDoubleBytes(dec, pairs, 0xA1, 0xFE, 0xA1, 0xFE, std::nullopt, 0x8080);
        break;
    case Layout::Euc0212:
        AddDoubleBytes(dec, pairs, 0xA1, 0xFE, 0xA1, 0xFE, 0x8F, 0x8080);
        break;
    case Layout::Jis0201: {
        AddSingleBytes(dec, pairs, 0, 0x7F);
        Decoder sjis("SJIS");
        AddSingleBytes(sjis, pairs, 0xA1, 0xDF);
        break;
    }
    }
    return pairs;
}

std::string FileName(const char *row) {
    if (std::strcmp(row, "ISO646-IRV") == 0)
        return "iso646.bin";
    std::string name;
    for (const char *p = row; *p; p++)
        if (*p != '-')
            name.push_back(static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p));
    return name + ".bin";
}

void PutWord(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Name line, little-endian count, a spare byte, then (native, UCS-2) pairs.
std::string MappingFile(const Source &src) {
    Pairs pairs = SetPairs(src);
    std::string out = std::string(src.row) + "\n";
    PutWord(out, static_cast<uint32_t>(pairs.size()));
    out.push_back('\0');
    for (auto [native, ucs2] : pairs) {
        PutWord(out, native);
        PutWord(out, ucs2);
    }
    return out;
}

std::vector<unsigned char> DirectMap(const Page &from, const Page &to) {
    Decoder dec(from.iconv_name);
    ByteEncoder enc(to.iconv_name);
    unsigned char subst = to.ebcdic ? 0x3F : 0x1A;
    std::vector<unsigned char> map(256, 0);
    for (unsigned b = 1; b <= 255; b++) {
        std::optional<unsigned char> out;
        if (auto c = dec.One(Bytes({b})))
            out = enc.One(*c);
        map[b] = out.value_or(subst);
    }
    return map;
}

std::vector<unsigned char> CaseSwapMap() {
    std::vector<unsigned char> map(256);
    for (unsigned b = 0; b <= 255; b++)
        map[b] = static_cast<unsigned char>(
            (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ? b ^ 0x20 : b);
    return map;
}

void PutRecord(std::ostringstream &out, unsigned from, unsigned to,
               const std::vector<unsigned char> &map) {
    out << "    {" << from << ", " << to << ",\n     {";
    char hex[8];
    for (unsigned b = 0; b < 256; b++) {
        std::snprintf(hex, sizeof hex, "0x%02X", map[b]);
        out << hex;
        if (b == 255)
            out << "}},\n";
        else if (b % 12 == 11)
            out << ",\n      ";
        else
            out << ", ";
    }
}

std::string DirectSource() {
    std::ostringstream out;
    unsigned count = 0;
    std::ostringstream records;
    auto add = [&](const Page &from, const Page &to) {
        PutRecord(records, from.code, to.code, DirectMap(from, to));
        count++;
    };
    for (const Page &from : plex::charmap::kEbcdicPages)
        for (const Page &to : plex::charmap::kEbcdicPages)
            if (from.code != to.code)
                add(from, to);
    for (const Page &from : plex::charmap::kEbcdicPages)
        for (const Page &to : plex::charmap::kPcPages)
            add(from, to);
    for (const Page &from : plex::charmap::kPcPages)
        for (const Page &to : plex::charmap::kEbcdicPages)
            add(from, to);
    PutRecord(records, 437, plex::charmap::kTestSet, CaseSwapMap());
    PutRecord(records, plex::charmap::kTestSet, 437, CaseSwapMap());
    count += 2;

    out << "// Generated by: cmake --build <dir> --target charmap_regen (tools/charmap_gen). Do not edit.\n"
           "// Direct translation tables between single-byte code pages, from glibc's iconv data.\n"
           "#include \"foundation/data/generated/charmap_direct.h\"\n\n"
           "namespace plex::ut {\n\n"
           "const XutCharFormatDriver kCharFormatDrivers[] = {\n"
        << records.str()
        << "};\n\n"
           "const X_SIZE kCharFormatDriverCount = "
        << count
        << ";\n\n"
           "} // namespace plex::ut\n";
    return out.str();
}

bool WriteAll(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    f.close();
    if (!f) {
        std::fprintf(stderr, "charmap_gen: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: charmap_gen SOURCE_FILE MAPPING_DIR\n");
        return 2;
    }
    if (!WriteAll(argv[1], DirectSource()))
        return 1;
    for (const Source &src : plex::charmap::kSources)
        if (!WriteAll(std::string(argv[2]) + "/" + FileName(src.row), MappingFile(src)))
            return 1;
    return 0;
}

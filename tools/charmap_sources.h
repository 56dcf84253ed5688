// Where each character-set table comes from: the glibc iconv(3) name of every set and the
// way its codes are laid out. Shared by the generator and the tests that check the
// committed tables against iconv.
#pragma once

#include <cstddef>

namespace plex::charmap {

enum class Layout {
    SingleByte, // every byte that decodes alone
    Big5,       // ASCII bytes, then lead 0xA1-0xFE with a trail byte
    Sjis,       // one-byte codes, then lead 0x81-0x9F or 0xE0-0xEF with a trail byte
    EucDouble,  // EUC two-byte codes less 0x8080 (the 7-bit form)
    Euc0212,    // EUC-JP's 0x8F-prefixed codes less 0x8080
    Jis0201,    // the Roman half from iconv_name, katakana 0xA1-0xDF from glibc's SJIS
};

struct Source {
    const char *row;        // the set's row name, written as the file's first line
    const char *iconv_name; // glibc's name for it
    Layout layout;
};

// Every set that has a mapping file.
inline constexpr Source kSources[] = {
    {"BIG5", "BIG5", Layout::Big5},
    {"CP00037", "IBM037", Layout::SingleByte},
    {"CP00273", "IBM273", Layout::SingleByte},
    {"CP00277", "IBM277", Layout::SingleByte},
    {"CP00278", "IBM278", Layout::SingleByte},
    {"CP00280", "IBM280", Layout::SingleByte},
    {"CP00284", "IBM284", Layout::SingleByte},
    {"CP00285", "IBM285", Layout::SingleByte},
    {"CP00297", "IBM297", Layout::SingleByte},
    {"CP00420", "IBM420", Layout::SingleByte},
    {"CP00423", "IBM423", Layout::SingleByte},
    {"CP00424", "IBM424", Layout::SingleByte},
    {"CP00437", "IBM437", Layout::SingleByte},
    {"CP00500", "IBM500", Layout::SingleByte},
    {"CP00737", "CP737", Layout::SingleByte},
    {"CP00775", "CP775", Layout::SingleByte},
    {"CP00850", "IBM850", Layout::SingleByte},
    {"CP00851", "IBM851", Layout::SingleByte},
    {"CP00852", "IBM852", Layout::SingleByte},
    {"CP00855", "IBM855", Layout::SingleByte},
    {"CP00860", "IBM860", Layout::SingleByte},
    {"CP00864", "IBM864", Layout::SingleByte},
    {"CP00866", "IBM866", Layout::SingleByte},
    {"CP00869", "IBM869", Layout::SingleByte},
    {"CP00870", "IBM870", Layout::SingleByte},
    {"CP00871", "IBM871", Layout::SingleByte},
    {"CP00874", "CP874", Layout::SingleByte},
    {"CP00875", "IBM875", Layout::SingleByte},
    {"CP00880", "IBM880", Layout::SingleByte},
    {"CP00891", "IBM891", Layout::SingleByte},
    {"CP00903", "IBM903", Layout::SingleByte},
    {"CP00904", "IBM904", Layout::SingleByte},
    {"CP00905", "IBM905", Layout::SingleByte},
    {"CP00932", "CP932", Layout::SingleByte},
    {"CP00949", "CP949", Layout::SingleByte},
    {"CP00950", "CP950", Layout::SingleByte},
    {"CP01026", "IBM1026", Layout::SingleByte},
    {"CP01250", "CP1250", Layout::SingleByte},
    {"CP01251", "CP1251", Layout::SingleByte},
    {"CP01252", "CP1252", Layout::SingleByte},
    {"CP01253", "CP1253", Layout::SingleByte},
    {"CP01254", "CP1254", Layout::SingleByte},
    {"CP01255", "CP1255", Layout::SingleByte},
    {"CP01256", "CP1256", Layout::SingleByte},
    {"CP01257", "CP1257", Layout::SingleByte},
    {"ISO8859-1", "ISO-8859-1", Layout::SingleByte},
    {"ISO8859-2", "ISO-8859-2", Layout::SingleByte},
    {"ISO8859-3", "ISO-8859-3", Layout::SingleByte},
    {"ISO8859-4", "ISO-8859-4", Layout::SingleByte},
    {"ISO8859-5", "ISO-8859-5", Layout::SingleByte},
    {"ISO8859-6", "ISO-8859-6", Layout::SingleByte},
    {"ISO8859-7", "ISO-8859-7", Layout::SingleByte},
    {"ISO8859-8", "ISO-8859-8", Layout::SingleByte},
    {"ISO8859-9", "ISO-8859-9", Layout::SingleByte},
    {"SJIS", "SJIS", Layout::Sjis},
    {"ISO646-IRV", "ISO_646.IRV:1991", Layout::SingleByte},
    {"JIS-0201", "JIS_C6220-1969-RO", Layout::Jis0201},
    {"JIS-0208", "EUC-JP", Layout::EucDouble},
    {"JIS-0212", "EUC-JP", Layout::Euc0212},
    {"GB-1988", "GB_1988-80", Layout::SingleByte},
    {"GB-2312", "EUC-CN", Layout::EucDouble},
    {"KSC-5601", "EUC-KR", Layout::EucDouble},
    {"KSC-5636", "KSC5636", Layout::SingleByte},
};

// The pages of the direct translation tables, by code, with glibc's names.
struct Page {
    unsigned code;
    const char *iconv_name;
    bool ebcdic; // EBCDIC pages substitute 0x3F, PC pages 0x1A
};

inline constexpr Page kEbcdicPages[] = {
    {37, "IBM037", true},  {273, "IBM273", true}, {277, "IBM277", true}, {278, "IBM278", true},
    {280, "IBM280", true}, {284, "IBM284", true}, {285, "IBM285", true}, {297, "IBM297", true},
    {500, "IBM500", true}, {871, "IBM871", true},
};
inline constexpr Page kPcPages[] = {
    {437, "IBM437", false}, {850, "IBM850", false}, {860, "IBM860", false},
    {863, "IBM863", false}, {865, "IBM865", false},
};

// The test set: its tables against 437 swap the case of ASCII letters.
inline constexpr unsigned kTestSet = 1;

} // namespace plex::charmap

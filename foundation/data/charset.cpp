// Character sets: the registry of character formats, the current format, the direct
// translation tables, conversion through UCS-2 with tables loaded on first use, and
// format-aware length and copy.
#include "foundation/data/charset.h"

#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/hash.h>
#include <plexcore/ut/sync.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "foundation/core/alloc.h"
#include "foundation/core/err.h"
#include "foundation/data/generated/charmap_direct.h"
#include "foundation/sync/sync.h"

using namespace plex::ut;

namespace {

// Becomes the current format when a caller asks for the format or a direct table before one has
// been set. It must have a row below, because XutSetCharFormat refuses a code without one and
// XutGetCharFormat would then return X_CHAR_FORMAT_UNSET.
constexpr XutCharFormat kSystemDefault = 437;

// Rows are filled in when their tables are loaded and live for the whole process.
XutCharFormatInfo rows[] = {
    {"TEST", 1, nullptr, 1, 0, 1, 0, nullptr, nullptr, nullptr, nullptr},
    {"BIG5", 25001, "big5.bin", 3, 0x1A, 2, 0, nullptr, Big5ToUcs2, nullptr, Big5FromUcs2},
    {"CP00037", 37, "cp00037.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00273", 273, "cp00273.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00277", 277, "cp00277.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00278", 278, "cp00278.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00280", 280, "cp00280.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00284", 284, "cp00284.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00285", 285, "cp00285.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00297", 297, "cp00297.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00420", 420, "cp00420.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00423", 423, "cp00423.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00424", 424, "cp00424.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00437", 437, "cp00437.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00500", 500, "cp00500.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00737", 737, "cp00737.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00775", 775, "cp00775.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00850", 850, "cp00850.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00851", 851, "cp00851.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00852", 852, "cp00852.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00855", 855, "cp00855.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00860", 860, "cp00860.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00864", 864, "cp00864.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00866", 866, "cp00866.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00869", 869, "cp00869.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00870", 870, "cp00870.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00871", 871, "cp00871.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00874", 874, "cp00874.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00875", 875, "cp00875.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00880", 880, "cp00880.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00891", 891, "cp00891.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00903", 903, "cp00903.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00904", 904, "cp00904.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00905", 905, "cp00905.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00932", 932, "cp00932.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00949", 949, "cp00949.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP00950", 950, "cp00950.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP01026", 1026, "cp01026.bin", 1, 0x3F, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP01250", 1250, "cp01250.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP01251", 1251, "cp01251.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP01252", 1252, "cp01252.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP01253", 1253, "cp01253.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP01254", 1254, "cp01254.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP01255", 1255, "cp01255.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP01256", 1256, "cp01256.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"CP01257", 1257, "cp01257.bin", 1, 0, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"ISO10646", 25000, nullptr, 1, 0xFFFD, 2, 0xFFFF, nullptr, Ucs2ToUcs2, nullptr, Ucs2FromUcs2},
    {"ISO8859-1", 25004, "iso88591.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"ISO8859-2", 25005, "iso88592.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"ISO8859-3", 25006, "iso88593.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"ISO8859-4", 25007, "iso88594.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"ISO8859-5", 25008, "iso88595.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"ISO8859-6", 25009, "iso88596.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"ISO8859-7", 25010, "iso88597.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"ISO8859-8", 25011, "iso88598.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"ISO8859-9", 25012, "iso88599.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"SJIS", 25014, "sjis.bin", 3, 0x1A, 2, 0, nullptr, SjisToUcs2, nullptr, SjisFromUcs2},
    {"ISO646-IRV", 25003, "iso646.bin", 1, 0x1A, 1, 0, nullptr, SbToUcs2, nullptr, SbFromUcs2},
    {"JIS-0201", 25015, "jis0201.bin", 1, 0x1A, 1, 0, nullptr, JisToUcs2, nullptr, JisFromUcs2},
    {"JIS-0208", 25016, "jis0208.bin", 2, 0, 2, 0, nullptr, JisToUcs2, nullptr, JisFromUcs2},
    {"JIS-0212", 25017, "jis0212.bin", 2, 0, 1, 0, nullptr, JisToUcs2, nullptr, JisFromUcs2},
    {"GB-1988", 25018, "gb1988.bin", 1, 0x1A, 1, 0, nullptr, GbToUcs2, nullptr, GbFromUcs2},
    {"GB-2312", 25019, "gb2312.bin", 2, 0, 2, 0, nullptr, GbToUcs2, nullptr, GbFromUcs2},
    {"KSC-5601", 25020, "ksc5601.bin", 2, 0, 2, 0, nullptr, KscToUcs2, nullptr, KscFromUcs2},
    {"KSC-5636", 25021, "ksc5636.bin", 1, 0x1A, 1, 0, nullptr, KscToUcs2, nullptr, KscFromUcs2},
};

// A second name for a format code. Aliases work only from name to code; the way back gives the
// name in the row.
struct Alias {
    const char *name;
    XutCharFormat code;
};

// A code here need not have a row. 857 has none, so XutCharFormatLookup returns it for "CP857",
// while XutSetCharFormat refuses it and XutCharFormatNameLookup gives NULL.
constexpr Alias kAliases[] = {
    {"IBM37", 37},
    {"IBM037", 37},
    {"CP037", 37},
    {"EBCDIC-CP-US", 37},
    {"EBCDIC-CP-CA", 37},
    {"EBCDIC-CP-WT", 37},
    {"EBCDIC-CP-NL", 37},
    {"IBM273", 273},
    {"CP273", 273},
    {"IBM277", 277},
    {"EBCDIC-CP-DK", 277},
    {"EBCDIC-CP-NO", 277},
    {"IBM278", 278},
    {"CP278", 278},
    {"EBCDIC-CP-FI", 278},
    {"EBCDIC-CP-SE", 278},
    {"IBM280", 280},
    {"CP280", 280},
    {"EBCDIC-CP-IT", 280},
    {"IBM284", 284},
    {"CP284", 284},
    {"EBCDIC-CP-ES", 284},
    {"IBM285", 285},
    {"CP285", 285},
    {"EBCDIC-CP-GB", 285},
    {"IBM297", 297},
    {"CP297", 297},
    {"EBCDIC-CP-FR", 297},
    {"IBM420", 420},
    {"CP420", 420},
    {"EBCDIC-CP-AR1", 420},
    {"IBM423", 423},
    {"CP423", 423},
    {"EBCDIC-CP-GR", 423},
    {"IBM424", 424},
    {"CP424", 424},
    {"EBCDIC-CP-HE", 424},
    {"IBM437", 437},
    {"CP437", 437},
    {"437", 437},
    {"IBM500", 500},
    {"CP500", 500},
    {"EBCDIC-CP-BE", 500},
    {"EBCDIC-CP-CH", 500},
    {"CP737", 737},
    {"CP775", 775},
    {"IBM850", 850},
    {"CP850", 850},
    {"850", 850},
    {"IBM851", 851},
    {"CP851", 851},
    {"851", 851},
    {"IBM852", 852},
    {"CP852", 852},
    {"852", 852},
    {"IBM855", 855},
    {"CP855", 855},
    {"855", 855},
    {"IBM857", 857},
    {"CP857", 857},
    {"857", 857},
    {"IBM860", 860},
    {"CP860", 860},
    {"860", 860},
    {"IBM861", 861},
    {"CP861", 861},
    {"861", 861},
    {"CP-IS", 861},
    {"IBM862", 862},
    {"CP862", 862},
    {"862", 862},
    {"IBM863", 863},
    {"CP863", 863},
    {"863", 863},
    {"IBM864", 864},
    {"CP864", 864},
    {"IBM865", 865},
    {"CP865", 865},
    {"865", 865},
    {"CP866", 866},
    {"IBM869", 869},
    {"CP869", 869},
    {"869", 869},
    {"CP-GR", 869},
    {"IBM870", 870},
    {"CP870", 870},
    {"EBCDIC-CP-ROECE", 870},
    {"EBCDIC-CP-YU", 870},
    {"IBM871", 871},
    {"CP871", 871},
    {"EBCDIC-CP-IS", 871},
    {"CP874", 874},
    {"IBM880", 880},
    {"CP880", 880},
    {"EBCDIC-CYRILLIC", 880},
    {"IBM891", 891},
    {"CP891", 891},
    {"IBM903", 903},
    {"CP903", 903},
    {"IBM904", 904},
    {"CP904", 904},
    {"904", 904},
    {"IBM905", 905},
    {"CP905", 905},
    {"EBCDIC-CP-TR", 905},
    {"IBM1026", 1026},
    {"CP1026", 1026},
    {"UNICODE", 25000},
    {"CP00936", 25001},
    {"CP936", 25001},
    {"C", 25003},
    {"POSIX", 25003},
    {"ISO-IR-2", 25003},
    {"IRV", 25003},
    {"ISO-IR-100", 25004},
    {"ISO_8859-1", 25004},
    {"ISO-8859-1", 25004},
    {"LATIN1", 25004},
    {"L1", 25004},
    {"IBM819", 25004},
    {"CP819", 25004},
    {"ISO-IR-101", 25005},
    {"ISO_8859-2", 25005},
    {"ISO-8859-2", 25005},
    {"LATIN2", 25005},
    {"L2", 25005},
    {"ISO-IR-109", 25006},
    {"ISO_8859-3", 25006},
    {"ISO-8859-3", 25006},
    {"LATIN3", 25006},
    {"L3", 25006},
    {"ISO-IR-110", 25007},
    {"ISO_8859-4", 25007},
    {"ISO-8859-4", 25007},
    {"LATIN4", 25007},
    {"L4", 25007},
    {"ISO-IR-144", 25008},
    {"ISO_8859-5", 25008},
    {"ISO-8859-5", 25008},
    {"CYRILLIC", 25008},
    {"ISO-IR-127", 25009},
    {"ISO_8859-6", 25009},
    {"ISO-8859-6", 25009},
    {"ECMA-114", 25009},
    {"ASMO-708", 25009},
    {"ARABIC", 25009},
    {"ISO-IR-126", 25010},
    {"ISO_8859-7", 25010},
    {"ISO-8859-7", 25010},
    {"ELOT_928", 25010},
    {"ECMA-118", 25010},
    {"GREEK", 25010},
    {"GREEK8", 25010},
    {"ISO-IR-138", 25011},
    {"ISO_8859-8", 25011},
    {"ISO-8859-8", 25011},
    {"HEBREW", 25011},
    {"ISO-IR-148", 25012},
    {"ISO_8859-9", 25012},
    {"ISO-8859-9", 25012},
    {"LATIN5", 25012},
    {"L5", 25012},
    {"S-JIS", 25014},
    {"SHIFT-JIS", 25014},
    {"CP932", 25014},
    {"JIS", 25016},
    {"ISO-IR-57", 25018},
    {"CN", 25018},
    {"ISO646-CN", 25018},
    {"ISO-IR-58", 25019},
    {"CHINESE", 25019},
    {"GB", 25019},
    {"PROC", 25019},
    {"KSC", 25020},
    {"ISO646-KR", 25021},
};

// The four lookup tables, built once under the process mutex and read-only afterwards.
struct Registry {
    XutHash code_by_name = nullptr; // case-insensitive names and aliases
    // Holds row names only, so XutSetCharFormat also uses it to test whether a code has a row.
    XutHash name_by_code = nullptr;
    XutHash driver_by_pair = nullptr; // (from << 16) | to
    // Points at the elements of rows themselves, so tables loaded through one lookup are seen by
    // later ones.
    XutHash row_by_code = nullptr;
};
Registry registry;
// Set once all four tables are in place. Readers that see it true use the registry without the
// mutex.
std::atomic<bool> registry_built{false};

// One setting for the whole process. It guards no other data, so relaxed order is enough.
std::atomic<X_UINT2> current_format{X_CHAR_FORMAT_UNSET};

// Carries a number in a pointer-sized hash slot, as a key and, for code_by_name, also as the
// value. The result must not be dereferenced.
X_PTR IntKey(X_UINT4 k) {
    return reinterpret_cast<X_PTR>(static_cast<uintptr_t>(k));
}
// Direction matters: 37 to 437 gives 37 * 65536 + 437 = 2425269, while 437 to 37 gives another
// key. Widening before the shift keeps the upper half.
X_UINT4 PairKey(XutCharFormat from, XutCharFormat to) {
    return static_cast<X_UINT4>(from) << 16 | to;
}

void BuildRegistry() {
    // After the first build, callers leave here without taking the mutex.
    if (registry_built.load(std::memory_order_acquire))
        return;
    plex::ut::ProcessLock lock;
    // A refused duplicate or a miss must not change the caller's error number.
    X_INT4 saved = XutErrNumGet();
    // Each table is tested again under the mutex: a thread that waited while another built the
    // registry finds the tables set and skips them.
    if (registry.code_by_name == nullptr) {
        XutHash t = XutHashCreateStri(4);
        // Row names go in before aliases, so a row name would win over an equal alias, as a
        // duplicate is refused.
        for (XutCharFormatInfo &row : rows)
            XutHashInsert(t, const_cast<char *>(row.name), IntKey(row.code));
        for (const Alias &a : kAliases)
            XutHashInsert(t, const_cast<char *>(a.name), IntKey(a.code));
        // The pointer is stored only when the table is full, here and for the other three.
        registry.code_by_name = t;
    }
    if (registry.name_by_code == nullptr) {
        XutHash t = XutHashCreateInt(4);
        for (XutCharFormatInfo &row : rows)
            XutHashInsert(t, IntKey(row.code), const_cast<char *>(row.name));
        registry.name_by_code = t;
    }
    if (registry.driver_by_pair == nullptr) {
        XutHash t = XutHashCreateInt(4);
        for (X_SIZE i = 0; i < kCharFormatDriverCount; i++) {
            const XutCharFormatDriver &d = kCharFormatDrivers[i];
            // The table holds pointers to the generated drivers, not copies. The const cast only
            // fits the hash's value type; XutCharFormatDriverLookup gives the const back.
            XutHashInsert(t, IntKey(PairKey(d.from, d.to)), const_cast<XutCharFormatDriver *>(&d));
        }
        registry.driver_by_pair = t;
    }
    if (registry.row_by_code == nullptr) {
        XutHash t = XutHashCreateInt(4);
        for (XutCharFormatInfo &row : rows)
            XutHashInsert(t, IntKey(row.code), &row);
        registry.row_by_code = t;
    }
    XutErrNumSet(saved);
    // Pairs with the acquire load at the top: a thread that sees true also sees the four table
    // pointers and their contents.
    registry_built.store(true, std::memory_order_release);
}

// A lookup that leaves the error number alone; NULL when absent.
X_PTR Find(XutHash table, X_PTR key) {
    X_INT4 saved = XutErrNumGet();
    X_PTR value = XutHashLookup(table, key);
    // A stored zero would look like a miss, so no table may hold one. The lowest code in the rows
    // and aliases is 1.
    if (value == nullptr)
        XutErrNumSet(saved);
    return value;
}

XutCharFormatInfo *Row(XutCharFormat code) {
    // Building on demand lets a caller come here first, with no setup call.
    BuildRegistry();
    return static_cast<XutCharFormatInfo *>(Find(registry.row_by_code, IntKey(code)));
}

// --- Loading a row's tables -------------------------------------------------------------

struct FilePair {
    // LoadRow reads pairs straight into this layout, so member order and size are the file format,
    // in the host's byte order. Only the low 16 bits of each value reach the tables.
    X_UINT4 native;
    X_UINT4 ucs2;
};

// Owns the stream, so that each early return in LoadRow closes it.
class MappingFile {
  public:
    explicit MappingFile(FILE *fp) : fp_(fp) {}
    ~MappingFile() {
        // A failed open leaves NULL here, and there is nothing to close.
        if (fp_ != nullptr)
            XutCloseFile(fp_);
    }
    // A copy would close the same stream twice.
    MappingFile(const MappingFile &) = delete;
    MappingFile &operator=(const MappingFile &) = delete;
    FILE *get() const { return fp_; }

  private:
    FILE *fp_;
};

// Bytes left from the stream's position to its end.
bool Remaining(FILE *fp, X_UINT8 *left) {
    struct stat st;
    long pos = std::ftell(fp);
    // A size below the position would turn into a huge unsigned number, so it counts as a failure.
    // With 100 bytes in the file and the position at 20, the result is 80.
    if (pos < 0 || fstat(fileno(fp), &st) != 0 || st.st_size < pos)
        return false;
    *left = static_cast<X_UINT8>(st.st_size - pos);
    return true;
}

XutCharMapEntry *NewEntries(X_SIZE count) {
    // The entries are not initialised; callers must check for NULL and then fill each one.
    return static_cast<XutCharMapEntry *>(X_MALLOC(count * sizeof(XutCharMapEntry)));
}

// Makes the table for the way back from UCS-2: the same entries ordered by their ucs2 value, while
// the original keeps its order by native code. The caller owns the copy.
XutCharMapEntry *SortedCopy(const XutCharMapEntry *entries, X_SIZE count) {
    XutCharMapEntry *copy = NewEntries(count);
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, entries, count * sizeof(XutCharMapEntry));
    std::qsort(copy, count, sizeof(XutCharMapEntry), XutCompareUni);
    return copy;
}

void Publish(XutCharFormatInfo *row, XutCharMapEntry *to, XutCharMapEntry *from, X_UINT4 count) {
    row->to_ucs2_table = to;
    row->from_ucs2_table = from;
    // The count goes last, with release order, because a nonzero count marks the row as loaded:
    // whoever reads it with acquire order must also find both tables. A count of 0 would leave the
    // row looking unloaded.
    std::atomic_ref<X_UINT4>(row->entry_count).store(count, std::memory_order_release);
}

// Reads one mapping file into the row's tables; false leaves the row unloaded.
bool LoadRow(XutCharFormatInfo *row) {
    // Another thread may have loaded the row while this one waited for the mutex. Loading again
    // would replace tables that converters may be reading.
    if (CharFormatEntries(row) != 0)
        return true;
    // TEST and ISO10646 name no file, so nothing can be read for them; such a row passes only if
    // it already counts as loaded.
    if (row->file_name == nullptr)
        return false;
    const char *home = std::getenv("ZBHOME");
    const char *arch = std::getenv("ZBARCH");
    if (home == nullptr || arch == nullptr)
        return false;
    // This first call only measures. The length is checked before anything is written to the fixed
    // buffer.
    int len = std::snprintf(nullptr, 0, "%s//%s//%s//%s", home, "lib", arch, row->file_name);
    // On the stack: this runs under the process mutex. A longer path names no file.
    char path[PATH_MAX + 1];
    // The length leaves out the terminator, so exactly PATH_MAX characters still fit the buffer of
    // PATH_MAX + 1. A negative value means that formatting failed.
    if (len < 0 || len > PATH_MAX)
        return false;
    std::snprintf(path, sizeof path, "%s//%s//%s//%s", home, "lib", arch, row->file_name);

    MappingFile file(XutOpenFile(path, "rb"));
    FILE *fp = file.get();
    if (fp == nullptr)
        return false;
    std::rewind(fp); // the registry may hand out a stream opened before
    char line[128];
    // The file starts with a text line holding the row's name, and the binary part follows its
    // newline. A line too long for the buffer is cut and fails the comparison below.
    if (std::fgets(line, sizeof line, fp) == nullptr)
        return false;
    if (char *nl = std::strchr(line, '\n'))
        *nl = '\0';
    // Keeps a file made for another format from being loaded into this row.
    if (std::strcmp(line, row->name) != 0)
        return false;
    unsigned char head[5]; // count, then a spare byte
    if (std::fread(head, 1, sizeof head, fp) != sizeof head)
        return false;
    X_UINT4 count;
    std::memcpy(&count, head, sizeof count);
    // The count comes from the file: it must fit in what the file holds.
    X_UINT8 left;
    // Dividing the bytes left, instead of multiplying the count, cannot overflow. With 80 bytes
    // left and 8 bytes a pair, a count of 10 passes and 11 fails.
    if (!Remaining(fp, &left) || count > left / sizeof(FilePair))
        return false;
    bool single_byte = row->kind == 1;
    // A single-byte table has 256 entries whatever the count, but here the count becomes
    // entry_count, where 0 means not loaded.
    if (!single_byte && count == 0)
        return false;
    // The extra byte keeps the request above zero when the count is 0: malloc(0) may return NULL,
    // which would pass for a lack of memory.
    auto *pairs = static_cast<FilePair *>(X_MALLOC(count * sizeof(FilePair) + 1));
    if (pairs == nullptr)
        return false;
    if (std::fread(pairs, sizeof(FilePair), count, fp) != count) {
        X_FREE(pairs);
        return false;
    }
    auto width = static_cast<X_UINT2>(row->width);
    XutCharMapEntry *to = nullptr;
    X_UINT4 entries;
    // A single-byte table is laid out so that the byte value is the index. The other kinds hold
    // only the codes in the file, in native order.
    if (single_byte) {
        entries = 256;
        to = NewEntries(entries);
        if (to != nullptr) {
            // Bytes the file does not mention keep this default: they decode to 0xFFFD, the
            // Unicode replacement character, and carry the row's substitute as native code.
            for (X_UINT4 b = 0; b < entries; b++)
                to[b] = {width, row->subst, 0xFFFD};
            // When a native code appears twice, the later pair wins. A pair of 0x41 and 0x41 fills
            // slot 65.
            for (X_UINT4 i = 0; i < count; i++) {
                auto native = static_cast<X_UINT2>(pairs[i].native);
                if (native > 255)
                    continue; // a single-byte table has no slot for it
                to[native] = {width, native, static_cast<X_UINT2>(pairs[i].ucs2)};
            }
        }
    } else {
        entries = count;
        to = NewEntries(entries);
        if (to != nullptr) {
            for (X_UINT4 i = 0; i < count; i++)
                to[i] = {width, static_cast<X_UINT2>(pairs[i].native),
                         static_cast<X_UINT2>(pairs[i].ucs2)};
            // The order of the file is not relied on; sorting here makes the table searchable by
            // native code.
            std::qsort(to, entries, sizeof(XutCharMapEntry), XutCompareSrcCp);
        }
    }
    // Freed before the check for NULL, so that both outcomes release it.
    X_FREE(pairs);
    if (to == nullptr)
        return false;
    XutCharMapEntry *from = SortedCopy(to, entries);
    if (from == nullptr) {
        // The row has not been touched yet, so dropping the first table leaves it cleanly unloaded
        // and a later call can try again.
        X_FREE(to);
        return false;
    }
    // From here the row owns both tables, and they are not freed.
    Publish(row, to, from, entries);
    return true;
}

// The sets whose converters use each other's tables.
struct Member {
    XutCharFormat code;
    // The shared pointer through which converters reach this member's row. It stays NULL until
    // EnsureLoaded has loaded the row; a NULL ref marks an unused slot.
    std::atomic<const XutCharFormatInfo *> *ref;
};
struct Family {
    // Families of two fill the last slot with code 0 and a NULL ref, which the loops skip.
    Member members[3];
};
// Using one member loads its whole family: a conversion from 25016 also needs the files of 25015
// and 25017.
const Family kFamilies[] = {
    {{{25015, &charset_partners.jis0201},
      {25016, &charset_partners.jis0208},
      {25017, &charset_partners.jis0212}}},
    {{{25018, &charset_partners.gb1988}, {25019, &charset_partners.gb2312}, {0, nullptr}}},
    {{{25021, &charset_partners.ksc5636}, {25020, &charset_partners.ksc5601}, {0, nullptr}}},
};

// Returns NULL for a format that stands alone. Testing ref first keeps an unused slot from
// matching code 0.
const Family *FamilyOf(XutCharFormat code) {
    for (const Family &f : kFamilies)
        for (const Member &m : f.members)
            if (m.ref != nullptr && m.code == code)
                return &f;
    return nullptr;
}

// The test made without the mutex. A row in a family is ready only when each member's pointer is
// set, its own included.
bool Loaded(const XutCharFormatInfo *row, const Family *family) {
    if (CharFormatEntries(row) == 0)
        return false;
    if (family != nullptr)
        for (const Member &m : family->members)
            if (m.ref != nullptr && m.ref->load(std::memory_order_acquire) == nullptr)
                return false;
    return true;
}

// Loads a row, with its family, once per process; concurrent first uses wait for the one
// that loads.
bool EnsureLoaded(XutCharFormatInfo *row) {
    const Family *family = FamilyOf(row->code);
    if (Loaded(row, family))
        return true;
    plex::ut::ProcessLock lock;
    // LoadRow checks the count again under the mutex, so a thread that waited does not read the
    // file a second time.
    bool ok = LoadRow(row);
    if (family != nullptr) {
        // The row itself is among the members; LoadRow then returns true at once and its pointer
        // is set. One partner's failure does not stop the others from loading, but the result is
        // false. Failures are not remembered, so the next conversion tries again.
        for (const Member &m : family->members) {
            if (m.ref == nullptr || m.ref->load(std::memory_order_relaxed) != nullptr)
                continue;
            XutCharFormatInfo *partner = Row(m.code);
            // Release order pairs with the acquire load in Loaded: whoever sees the pointer sees a
            // row with its tables in place.
            if (partner != nullptr && LoadRow(partner))
                m.ref->store(partner, std::memory_order_release);
            else
                ok = false;
        }
    }
    return ok;
}

using plex::ut::Fail;

} // namespace

XutCharFormat XutGetCharFormatSystemDefault(void) {
    return kSystemDefault;
}

// Accepts only codes that have a row. For others it returns FALSE, keeps the current format and
// leaves the error number alone.
X_BOOL XutSetCharFormat(XutCharFormat format) {
    BuildRegistry();
    bool known{};
    {
        plex::ut::ProcessLock lock;
        known = Find(registry.name_by_code, IntKey(format)) != nullptr;
        if (known)
            current_format.store(format, std::memory_order_relaxed);
    }
    return known ? TRUE : FALSE;
}

// The first call without a chosen format also sets one, so asking has a lasting effect on the
// process.
XutCharFormat XutGetCharFormat(void) {
    if (current_format.load(std::memory_order_relaxed) == X_CHAR_FORMAT_UNSET)
        XutSetCharFormat(kSystemDefault);
    return current_format.load(std::memory_order_relaxed);
}

// Case does not matter: "latin1" gives 25004. Both NULL and an unknown name return -1, but only
// NULL sets the error number.
X_INT4 XutCharFormatLookup(X_CONST_STR name) {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    BuildRegistry();
    X_PTR code = Find(registry.code_by_name, const_cast<char *>(name));
    return code == nullptr ? -1 : static_cast<X_INT4>(reinterpret_cast<uintptr_t>(code));
}

// Gives the row's own name, not the alias a caller may have used: 25004 gives "ISO8859-1". The
// text is static and must not be freed; a code without a row gives NULL.
X_CONST_STR XutCharFormatNameLookup(XutCharFormat format) {
    BuildRegistry();
    return static_cast<X_CONST_STR>(Find(registry.name_by_code, IntKey(format)));
}

// Does not load anything: the row's tables may still be empty until a conversion has used it. The
// row is the shared one, not a copy.
XutCharFormatInfo *XutCharFormatInfoLookup(XutCharFormat format) {
    return Row(format);
}

// NULL means there is no direct table for this direction, which XutConvertStr takes as the signal
// to go through UCS-2. The call also sets the default format if none is chosen, though the result
// does not depend on it.
const XutCharFormatDriver *XutCharFormatDriverLookup(XutCharFormat from, XutCharFormat to) {
    BuildRegistry();
    if (current_format.load(std::memory_order_relaxed) == X_CHAR_FORMAT_UNSET)
        XutSetCharFormat(kSystemDefault);
    return static_cast<const XutCharFormatDriver *>(
        Find(registry.driver_by_pair, IntKey(PairKey(from, to))));
}

X_BOOL XutSwapStr(X_STR text, const XutCharFormatDriver *driver) {
    if (text == nullptr || driver == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // Works in place, one byte for one byte. The unsigned view keeps bytes above 127 from becoming
    // negative indexes into the map.
    for (auto *p = reinterpret_cast<unsigned char *>(text); *p; p++)
        *p = driver->map[*p];
    return TRUE;
}

X_BOOL XutSwapChar(X_STR c, const XutCharFormatDriver *driver) {
    if (c == nullptr || driver == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    auto *p = reinterpret_cast<unsigned char *>(c);
    // A terminator stays a terminator, whatever the map holds for 0.
    if (*p != 0)
        *p = driver->map[*p];
    return TRUE;
}

X_BOOL XutConvertStr(X_CONST_STR text, XutCharFormat from, X_STR *out, XutCharFormat to) {
    // The output is cleared before the other checks, so each failure past this one leaves NULL in
    // it. On success the caller owns the new string.
    if (out == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    *out = nullptr;
    if (text == nullptr)
        return Fail(X_ERR_NULL_POINTER);
    // The short way: a direct table maps byte to byte, so a copy of the same size is enough and no
    // mapping file is loaded.
    if (const XutCharFormatDriver *driver = XutCharFormatDriverLookup(from, to)) {
        X_SIZE n = std::strlen(text);
        auto *copy = static_cast<X_STR>(X_MALLOC(n + 1));
        if (copy == nullptr)
            return plex::core::OutOfMemory(FALSE);
        std::memcpy(copy, text, n + 1);
        XutSwapStr(copy, driver);
        *out = copy;
        return TRUE;
    }
    // The source is checked before the target at both stages, so when both are unknown the error
    // names the source.
    XutCharFormatInfo *src = Row(from);
    if (src == nullptr)
        return Fail(X_CHAR_ERR_FROM_UNKNOWN);
    XutCharFormatInfo *dst = Row(to);
    if (dst == nullptr)
        return Fail(X_CHAR_ERR_TO_UNKNOWN);
    if (!EnsureLoaded(src))
        return Fail(X_CHAR_ERR_FROM_NOT_LOADED);
    if (!EnsureLoaded(dst))
        return Fail(X_CHAR_ERR_TO_NOT_LOADED);
    // A converter whose output the heap refused says so with error 30; a success leaves
    // the caller's error number.
    X_INT4 state[X_ERR_STATE_WORDS];
    XutErrNumSave(state);
    // Cleared so that a no-memory error seen below can only come from the converters, not from
    // something the caller did earlier.
    XutErrNumSet(X_ERR_NONE);
    X_STR ucs2 = src->to_ucs2 ? src->to_ucs2(src, text) : nullptr;
    // A no-memory error is already recorded and must not be overwritten; other failures get the
    // conversion error here.
    if (ucs2 == nullptr)
        return XutErrNumGet() == X_ERR_NO_MEMORY ? FALSE : Fail(X_CHAR_ERR_TO_UCS2);
    X_STR result = dst->from_ucs2 ? dst->from_ucs2(dst, ucs2) : nullptr;
    // Freed before the result is checked, so the intermediate text goes away on failure too.
    X_FREE(ucs2);
    if (result == nullptr)
        return XutErrNumGet() == X_ERR_NO_MEMORY ? FALSE : Fail(X_CHAR_ERR_FROM_UCS2);
    XutErrNumRestore(state);
    *out = result;
    return TRUE;
}

// A code without a row counts as a byte string.
namespace {

// Bytes before the 0 unit of UCS-2 text, four units at a time: an 8-byte load that stays
// in its page cannot fault even past the terminator. The sanitizers would take the bytes
// read after it for errors, so the loads are left out of their checks.
__attribute__((no_sanitize("address", "thread"))) X_SIZE Ucs2Length(X_CONST_STR text) {
    constexpr uint64_t kLow = 0x0001000100010001ull;
    constexpr uint64_t kHigh = 0x8000800080008000ull;
    X_SIZE n = 0;
    for (;;) {
        // The last offset in a 4096-byte page that allows the load is 4088, which covers bytes
        // 4088 to 4095. Past it, the loop below takes four units one by one.
        if ((reinterpret_cast<uintptr_t>(text + n) & 4095) <= 4096 - 8) {
            uint64_t w;
            std::memcpy(&w, text + n, sizeof w);
            // Subtracting 1 sets the top bit of a unit that was 0 (0x0000 becomes 0xFFFF), and ~w
            // drops units whose top bit was already set. 0x0041 becomes 0x0040 and gives nothing.
            // A borrow can also mark the unit above a 0, so the result tells only that a 0 is
            // present, not where.
            if (((w - kLow) & ~w & kHigh) == 0) { // no 0 unit among the four
                n += 8;
                continue;
            }
        }
        // Finds the exact place of a 0 unit seen above, or steps over a page edge and returns to
        // the wide loads.
        for (int i = 0; i < 4; i++, n += 2)
            if (Ucs2At(text + n) == 0)
                return n;
    }
}

} // namespace

// Counts bytes, not characters, without the terminator: "AB" in UCS-2 gives 4. NULL also gives 0,
// and only the error number tells it from empty text.
X_SIZE XutStrLenByte(X_CONST_STR text, XutCharFormat format) {
    if (text == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return 0;
    }
    // strlen would stop inside UCS-2 text at the zero byte found in units such as 0x0041.
    if (format != kCharFormatUcs2)
        return std::strlen(text);
    return Ucs2Length(text);
}

X_SIZE XutTextGetSize(X_CONST_STR text, XutCharFormat format) {
    return XutStrLenByte(text, format);
}

// The destination must have room for the text and its terminator, and must not overlap the source,
// since memcpy does the copying.
X_STR XutStrCpy(X_STR dest, X_CONST_STR src, XutCharFormat format) {
    if (dest == nullptr || src == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    X_SIZE n = XutStrLenByte(src, format);
    // The terminator is one unit wide: 2 bytes for UCS-2, else 1.
    std::memcpy(dest, src, n + (format == kCharFormatUcs2 ? 2 : 1));
    return dest;
}

// Order for the tables used from UCS-2. The values are 16 bits wide, so the difference stays
// within 65535 either way and cannot overflow an int.
int XutCompareUni(const void *entry1, const void *entry2) {
    return static_cast<int>(static_cast<const XutCharMapEntry *>(entry1)->ucs2) -
           static_cast<int>(static_cast<const XutCharMapEntry *>(entry2)->ucs2);
}

// Order for the multi-byte tables used towards UCS-2. Equal codes compare as 0, and qsort leaves
// their order open.
int XutCompareSrcCp(const void *entry1, const void *entry2) {
    return static_cast<int>(static_cast<const XutCharMapEntry *>(entry1)->native) -
           static_cast<int>(static_cast<const XutCharMapEntry *>(entry2)->native);
}

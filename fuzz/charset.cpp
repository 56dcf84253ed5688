// Character-set converters on message text: every decoder on the bytes, every encoder on
// what came out and on the bytes read as UCS-2, and UTF-8 both ways. Outputs are sized
// for their worst case, so a sanitizer build catches any write past them.
#include <plexcore/xut.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The mapping files of the source tree, unless the caller chose others.
void UseTheTreesMappingFiles() {
    std::string here = __FILE__;
    std::string root = here.substr(0, here.rfind("/fuzz/"));
    setenv("ZBHOME", (root + "/zbhome").c_str(), 0);
    setenv("ZBARCH", "x86_64_linux", 0);
}

const XutCharFormat kSets[] = {25001, 25014, 25015, 25016, 25017, 25018,
                               25019, 25020, 25021, 1252,  37,    437};

void Encode(const char *ucs2) {
    for (XutCharFormat to : kSets) {
        X_STR out = nullptr;
        if (XutConvertStr(ucs2, 25000, &out, to))
            XutFree(out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    UseTheTreesMappingFiles();
    const std::string text(reinterpret_cast<const char *>(data), size);

    for (XutCharFormat from : kSets) {
        X_STR ucs2 = nullptr;
        if (XutConvertStr(text.c_str(), from, &ucs2, 25000)) {
            Encode(ucs2);
            XutFree(ucs2);
        }
    }

    // The bytes as UCS-2 units, up to the first 0 unit.
    std::vector<char> units(text.begin(), text.end());
    units.resize((units.size() + 1) / 2 * 2 + 2, '\0');
    Encode(units.data());

    X_UINT2 *decoded = nullptr;
    X_BOOL ok = XutConvertUtf8ToUcs2(text.c_str(), &decoded);
    if (decoded != nullptr && ok) {
        // Valid text of one to three bytes a character comes back as it was.
        X_STR again = nullptr;
        if (!XutConvertUcs2ToUtf8(decoded, &again) || std::strcmp(again, text.c_str()) != 0)
            std::abort();
        XutFree(again);
    }
    XutFree(decoded);
    return 0;
}

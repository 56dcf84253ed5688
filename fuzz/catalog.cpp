// Catalog files: the reader with its check of each text's conversions, then lookups and
// the display text of whatever was taken in.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string path = plex::fuzz::WriteInput("fuzz.cat", data, size);
    XutCat cat = XutCatCreate(path.c_str());
    if (cat == nullptr)
        return 0;
    for (X_INT4 number : {1, 5006, 5007, 5065, 99999, 2147483647}) {
        msgkey *entry = nullptr;
        if (XutCatLookup(cat, number, &entry) && entry != nullptr) {
            X_STR text = nullptr;
            XutCatGetDisplayStr(cat, entry, &text);
        }
        X_STR text = nullptr;
        XutCatGetStr(cat, number, &text);
    }
    XutCatDestroy(cat);
    return 0;
}

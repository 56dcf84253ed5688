// The time parsers: every built-in converter's text-to-time on the input, and the default
// conversion; a parsed time is printed back by its converter.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *name : {"full", "hms", "numeric", "http", "smtp", "asctime"}) {
        XutTimeCvt cvt = XutTimeCvtLookup(name);
        X_REAL8 time = 0;
        if (cvt != nullptr && XutTimeCvtStrToNum(cvt, text.c_str(), &time)) {
            X_STR back = nullptr;
            XutTimeCvtNumToStr(cvt, time, &back);
        }
    }
    X_REAL8 time = 0;
    XutTimeStrToNum(text.c_str(), &time);
    return 0;
}

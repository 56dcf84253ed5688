// libFuzzer target for binary message files: the input is written once to a file of its
// own and read to its end through XmsgFileCreate (a text reader when it has no binary
// header). Each message is printed to a sink that formats every argument, so that every
// field is read and every text it hands out is walked to its end.
#include <plexcore/xmsg.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

int Discard(X_CONST_STR, va_list) {
    return 0;
}

int Sink(X_CONST_STR format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(line, sizeof line, format, args);
#pragma GCC diagnostic pop
    va_end(args);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool ready = [] {
        plex::fuzz::UseTheTreesZbHome();
        XutSetOutputFunc(Discard);
        return true;
    }();
    (void)ready;
    std::string path = plex::fuzz::WriteInput("msgfile.bin", data, size);
    XmsgFile file = XmsgFileCreate(path.c_str(), X_MSG_FILE_READ);
    if (file == nullptr)
        return 0;
    Xmsg msg = nullptr;
    while (XmsgFileRead(file, &msg)) {
        XmsgTestPrint(msg, Sink);
        XmsgDestroy(msg);
    }
    XmsgFileDestroy(file);
    return 0;
}

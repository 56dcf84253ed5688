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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool ready = [] {
        plex::fuzz::UseTheTreesZbHome();
        XutSetOutputFunc(plex::fuzz::DiscardOutput);
        return true;
    }();
    (void)ready;
    std::string path = plex::fuzz::WriteInput("msgfile.bin", data, size);
    XmsgFile file = XmsgFileCreate(path.c_str(), X_MSG_FILE_READ);
    if (file == nullptr)
        return 0;
    Xmsg msg = nullptr;
    while (XmsgFileRead(file, &msg)) {
        XmsgTestPrint(msg, plex::fuzz::FormatAndDrop);
        XmsgDestroy(msg);
    }
    XmsgFileDestroy(file);
    return 0;
}

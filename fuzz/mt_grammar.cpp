// libFuzzer target for message-type grammars: the input, as text, is the grammar of a
// type with a fixed name and number; a type that is made is destroyed again, so that the
// name stays free for the next input.
#include <plexcore/xmsg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool ready = [] {
        // The lexer reports every rejection; nobody reads it here.
        XutSetOutputFunc(plex::fuzz::DiscardOutput);
        return true;
    }();
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);
    XmsgMt mt = XmsgMtCreate("fuzz_grammar", 424242, text.c_str());
    if (mt != nullptr) {
        X_CONST_STR kept = nullptr;
        if (!XmsgMtGetGrammar(mt, &kept) || std::strcmp(kept, text.c_str()) != 0)
            std::abort();
        XmsgMtDestroy(mt);
    }
    if (XmsgMtLookupByNum(424242) != nullptr)
        std::abort();
    return 0;
}

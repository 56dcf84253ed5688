// The command language on a command string: parsing, aliases, setopt and createopt of
// every type, help texts, with the shell and the file commands switched off.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    plex::fuzz::SafeCommandLanguage();
    std::string text(reinterpret_cast<const char *>(data), size);
    XutCommandParseStr(text.c_str());
    XutCommandParseTypedStr(text.c_str());
    return 0;
}

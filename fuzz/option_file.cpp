// Option files: command files of setopt lines read from disk, lines of any length, with
// the shell and the file commands switched off.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    plex::fuzz::SafeCommandLanguage();
    std::string path = plex::fuzz::WriteInput("options.cm", data, size);
    XutCommandParseFile(path.c_str());
    return 0;
}

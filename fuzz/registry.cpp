// The registry stand-in's files: a key's "values" file read line by line, values looked up
// by name into buffers of several sizes, and the daemon command built from it.
#include "fuzz/fuzz_support.h"

#include <sys/stat.h>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const std::string root = [] {
        std::string dir = plex::fuzz::Scratch() + "/registry";
        setenv("PLEXCORE66_REGISTRY", dir.c_str(), 1);
        mkdir(dir.c_str(), 0700);
        mkdir((dir + "/fuzz").c_str(), 0700);
        return dir;
    }();
    std::string values = root + "/fuzz/values";
    std::FILE *f = std::fopen(values.c_str(), "wb");
    if (f == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    char small[8], big[1024];
    for (const char *name : {"CurrentVersion", "a", "", "name=x", "Environment"}) {
        plex::platform::RegistryGetString("Fuzz", name, small, sizeof small);
        plex::platform::RegistryGetString("FUZZ", name, big, sizeof big);
    }
    return 0;
}

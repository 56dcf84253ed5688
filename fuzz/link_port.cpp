// The port text of a tcp link address: digits give a port of 0 to 65535, anything else is
// a service name; whatever is accepted must be a port and, for digits, the text's value.
#include <plexcore/xut.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    X_INT4 port = -1;
    if (!XutLinkTcpParsePort(text.c_str(), &port))
        return 0;
    if (port < 0 || port > 65535)
        std::abort();
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
        if (digits.size() > 5 || port != (digits.empty() ? 0 : std::stol(digits)))
            std::abort();
    }
    return 0;
}

// The system message table: texts for operating-system and socket error numbers.
#pragma once

#include <cstdint>

namespace plex::platform {

// The system's text for an error number: the C library's description of an errno value,
// or our own text for a Windows number a stand-in keeps. NULL when there is none, as for
// every socket number (10000 and up), whose texts the library keeps itself.
const char *SystemMessageText(std::int32_t code) noexcept;

} // namespace plex::platform

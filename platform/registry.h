// The registry stand-in: keys are directories under one root, a key's string values are
// "name=value" lines in its file "values". Key names and value names ignore case.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace plex::platform {

// PLEXCORE66_REGISTRY, else ~/.plexcore66/registry.
std::string RegistryRoot();

// Copies the string value into out (size bytes with the terminator). False when the key
// or value is missing, the key path is refused, the value does not fit, or the key's
// directory or file could be changed by someone other than the user or root.
bool RegistryGetString(const char *key_path, const char *name, char *out, std::size_t size);

// Sets a string value, creating the key (directories 0700, file 0600). Names with "=" or
// a line end, and values with a line end, are refused.
bool RegistrySetString(const char *key_path, const char *name, const char *value);

// Every value of a key, in file order; false when the key is missing or refused.
bool RegistryGetValues(const char *key_path,
                       std::vector<std::pair<std::string, std::string>> *values);

// Replaces the key's values whole (a temporary file renamed over the old one, so that
// another process never reads half of them), creating the key. Names and values as for
// RegistrySetString.
bool RegistrySetValues(const char *key_path,
                       const std::vector<std::pair<std::string, std::string>> &values);

// Removes a key that holds no subkeys: 0, ENOENT when it is missing or refused,
// ENOTEMPTY when it has subkeys (nothing removed), or the errno of the failure.
int RegistryDeleteKey(const char *key_path);

} // namespace plex::platform

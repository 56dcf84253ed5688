// Counting the process's open descriptors, to see that a call left none behind.
#pragma once

#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace plex::test {

// The number of descriptors open in the process (the count's own directory excluded).
inline int OpenFdCount() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;
}

// The number of open sockets: what a network call may leave behind, whatever else a test
// fixture opens meanwhile.
inline int OpenSocketCount() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char target[64] = {};
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0)
            n += std::strncmp(target, "socket:", 7) == 0;
    }
    closedir(d);
    return n;
}

} // namespace plex::test

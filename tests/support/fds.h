// Counting the process's open descriptors, to see that a call left none behind.
#pragma once

#include <dirent.h>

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

} // namespace plex::test

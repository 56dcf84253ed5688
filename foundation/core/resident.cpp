// The library stays resident once loaded: a later dlclose must not unmap code that
// callbacks and at-exit handlers still point into.
#include <dlfcn.h>

namespace {

__attribute__((constructor)) void StayResident() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&StayResident), &info) == 0 || info.dli_fname == nullptr)
        return;
    // Taking one more reference with RTLD_NODELETE pins the object for the process.
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace

// Library loading: plug-ins by plain name or by their versioned plug-in file name.
#include <plexcore/ut/err.h>
#include <plexcore/ut/load.h>
#include <plexcore/ut/trace.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "foundation/core/alloc.h"
#include "foundation/diag/out.h"
#include "foundation/system/load.h"

namespace plex::ut {

bool IsPlainName(const char *name) noexcept {
    if (*name == '\0')
        return false;
    for (const char *p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

} // namespace plex::ut

namespace {

using plex::ut::IsPlainName;

bool EndsWith(const std::string &s, const char *tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The file dlopen is given for a candidate name.
std::string FileFor(std::string candidate) {
    if (EndsWith(candidate, ".so"))
        return candidate;
    if (EndsWith(candidate, ".dll"))
        candidate.resize(candidate.size() - 4);
    return "lib" + candidate + ".so";
}

// The folder searched after dlopen's own search (the library path and this library's
// RUNPATH): the plug-in folder of this library's own install, <libdir>/plexcore66/plugins,
// where the install puts them. dlopen's own search follows the RUNPATH of its caller, which
// a sanitizer's interceptor replaces, so the library names its folder itself. Nothing of
// the build tree is known here: the tests find the build's plug-ins on the library path.
std::string OwnPluginDir() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&OwnPluginDir), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string()
                                      : self.substr(0, slash) + "/plexcore66/plugins";
}

// The folder set by SetPluginDirForTests, or NULL.
std::atomic<const char *> test_plugin_dir{nullptr};

// The loader's lines go to the catalog trace at level 9, once that trace exists.
void TraceLine(const char *format, ...) X_PRINTF_LIKE(1, 2);
void TraceLine(const char *format, ...) {
    XutTraceRec trace = plex::ut::CatalogTrace();
    if (trace == nullptr)
        return;
    va_list args;
    va_start(args, format);
    XutTraceVa(trace, 9, format, args);
    va_end(args);
}

bool MissingFile(const char *why) {
    return why != nullptr && std::strstr(why, "No such file or directory") != nullptr;
}

} // namespace

X_PTR XutLibraryLoad(X_CONST_STR name, X_INT4 mode) try {
    if (name == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    if (!IsPlainName(name)) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return nullptr;
    }
    std::string file = FileFor(mode == 1 ? std::string("x") + name + "50" : std::string(name));
    const char *test_dir = test_plugin_dir.load();
    const std::string tries[] = {file, OwnPluginDir() + "/" + file,
                                 test_dir != nullptr ? std::string(test_dir) + "/" + file
                                                     : std::string()};
    bool missing = true;
    void *module = nullptr;
    for (const std::string &path : tries) {
        if (path.empty() || (path.front() == '/' && path.size() == file.size() + 1))
            continue; // no folder of our own to look in
        dlerror();
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr) {
            TraceLine("%s shared library '%s'.\n", "Successfuly loaded", path.c_str());
            break;
        }
        if (!MissingFile(dlerror())) {
            missing = false; // found, but not a library this process can load
            break;
        }
    }
    if (module == nullptr) {
        TraceLine("%s shared library '%s'.\n", "Failed to load", file.c_str());
        if (missing)
            XutErrNumSet(X_ERR_NOT_FOUND);
        else
            XutErrNumSetC(ENOEXEC);
    }
    return module;
} catch (const std::bad_alloc &) {
    return plex::core::RefusedByContainer<X_PTR>(nullptr);
}

X_PTR XutLibrarySymbolLookup(X_PTR module, X_CONST_STR symbol) {
    if (module == nullptr || symbol == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return nullptr;
    }
    dlerror();
    void *addr = dlsym(module, symbol);
    if (addr == nullptr && dlerror() != nullptr) {
        XutErrNumSet(X_ERR_NOT_FOUND);
        TraceLine("Failed to look up symbol '%s' in shared library.\n", symbol);
    }
    return addr;
}

X_BOOL XutLibraryUnLoad(X_PTR module) {
    if (module == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    if (dlclose(module) != 0) {
        XutErrNumSet(X_ERR_C);
        return FALSE;
    }
    return TRUE;
}

void plex::ut::SetPluginDirForTests(const char *dir) {
    test_plugin_dir.store(dir);
}

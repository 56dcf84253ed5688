// The library's version, copyright and architecture names.
#include <plexcore/ut/alloc.h>
#include <plexcore/ut/time.h>

#include <cstdlib>

// ---- Version and identity

X_CONST_STR XutGetVersionName(void) {
    XutSetInitialSbrk();
    // Looked up on every call; a variable set but empty still replaces the built-in text, since
    // only an unset one gives NULL.
    const char *text = std::getenv("ZBVERSIONSTR");
    return text != nullptr ? text : "Version 6.6.0 [CFIX_V7] 2005/04/11 13:56";
}

X_INT4 XutGetVersionNumber(void) {
    XutSetInitialSbrk();
    // The digits of 6.6.0 run together; the environment override does not change it.
    return 660;
}

X_CONST_STR XutGetCopyrightNotice(void) {
    XutSetInitialSbrk();
    return "plexcore66 messaging client library, copyright its authors.\n";
}

X_CONST_STR XutGetArch(void) {
    XutSetInitialSbrk();
    return "x86_64_linux";
}

// The library frame: fatal errors and the end of the process.
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void XutFatalError(X_CONST_STR format, ...) {
    std::fputs("\n*** FATAL ERROR ***\n", stdout);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stdout, format, ap);
    va_end(ap);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    if (std::getenv("ZB_FATAL_ERROR_CONTINUE") != nullptr)
        return;
    std::abort();
}

void XutExit(X_INT4 status) { std::exit(status); }

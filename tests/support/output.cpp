/*
 * Collects printed text in memory in two separate stores. Collect, installed while an
 * OutputCapture lives, appends to one global string under a mutex, so any capture object reads and
 * clears that same string. CollectPrint appends to the string behind PrintedText without a lock.
 * Both format twice, first to measure and then to write.
 */
#include "tests/support/output.h"

#include <plexcore/ut/out.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace plex::test {

namespace {
std::mutex captured_lock;
std::string captured;

int Collect(X_CONST_STR format, va_list args) {
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and the second pass gets
    // the original.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return n;
    // One byte more for the closing zero that vsnprintf writes; resize drops it again.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    std::lock_guard<std::mutex> hold(captured_lock);
    captured += text;
    return n;
}
} // namespace

OutputCapture::OutputCapture() {
    clear();
    XutSetOutputFunc(Collect);
}

OutputCapture::~OutputCapture() {
    XutSetOutputFunc(nullptr);
}

std::string OutputCapture::text() const {
    std::lock_guard<std::mutex> hold(captured_lock);
    return captured;
}

void OutputCapture::clear() {
    std::lock_guard<std::mutex> hold(captured_lock);
    captured.clear();
}

std::string &PrintedText() {
    // Never freed, so it stays usable while other static objects are destroyed at exit.
    static std::string *printed = new std::string;
    return *printed;
}

int CollectPrint(X_CONST_STR format, ...) {
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n >= 0) {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
        PrintedText() += text;
    }
    va_end(args);
    return n;
}

} // namespace plex::test

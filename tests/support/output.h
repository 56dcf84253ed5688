// Capture of the library's console output through an installed output function.
#pragma once

#include <string>

#include <plexcore/xtypes.h>

namespace plex::test {

// Installs an output function that collects every line the library prints, and
// removes it again on destruction. One at a time.
class OutputCapture {
  public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;
    // Everything printed so far.
    std::string text() const;
    void clear();
};

// A print function for the dumps that take one (format and its arguments): appends what it
// prints to PrintedText(). One thread at a time.
int CollectPrint(X_CONST_STR format, ...);
std::string &PrintedText();

} // namespace plex::test

// A daemon built on the frame, run by the daemon tests as a child process. What it does
// comes from PLEX_TEST_DAEMON: "loop" (the default) polls for a stop; "ignore" reports
// running and then ignores stops; "show" prints its command line as the system shows it
// and the password it was given. Everything the library prints goes to standard output.
// The exit status is 0 when XutDaemonInit returned TRUE.
#include <plexcore/xut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const char *Mode() {
    const char *mode = std::getenv("PLEX_TEST_DAEMON");
    return mode != nullptr ? mode : "loop";
}

int PrintAll(X_CONST_STR format, va_list args) {
    int n = std::vprintf(format, args);
    std::fflush(stdout);
    return n;
}

void Init(X_INT4, X_STR *) {
    if (std::strcmp(Mode(), "show") != 0)
        return;
    std::string cmdline;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    char c;
    while (fd >= 0 && read(fd, &c, 1) == 1)
        cmdline += c == '\0' ? ' ' : c;
    if (fd >= 0)
        close(fd);
    X_CONST_STR password = XutDaemonGetPassword();
    std::printf("cmdline=%s\npassword=%s\n", cmdline.c_str(),
                password != nullptr ? password : "(null)");
}

X_INT4 Main() {
    bool ignore = std::strcmp(Mode(), "ignore") == 0;
    while (!XutDaemonStopCheck() || ignore) {
        if (std::strcmp(Mode(), "show") == 0)
            break;
        usleep(10000);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    XutSetOutputFunc(PrintAll);
    XutDaemonRecord record{Init, Main, nullptr, argc, argv};
    return XutDaemonInit("plextestd", "Plex Test Daemon", &record, "1.0") ? 0 : 1;
}

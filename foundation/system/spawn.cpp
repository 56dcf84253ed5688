// Running shell commands.
#include <plexcore/ut/err.h>
#include <plexcore/ut/file.h>
#include <plexcore/ut/spawn.h>

#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

X_INT4 XutSystem(X_CONST_STR command) {
    if (command == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return -1;
    }
    // The child writes to the same descriptors; what we buffered goes first.
    XutFlushFile(stdout);
    XutFlushFile(stderr);
    char sh[] = "/bin/sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ);
    if (rc != 0) {
        XutErrNumSetOs(rc);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            XutErrNumSetOs(errno);
            return -1;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // As the shell reports a command ended by a signal.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Process creation: what the library's spawning calls ask of the system's process
// services. Children get standard input, output and error and the environment; every
// other descriptor of the library is close-on-exec. Children that nobody waits for are
// reaped, so that none stays a zombie.
#pragma once

#include <string>
#include <sys/types.h>

namespace plex::platform {

struct SpawnSpec {
    const char *program = nullptr; // a path, or a name searched on PATH
    char *const *argv = nullptr;   // argv[0] first, NULL-terminated
    bool new_group = false;        // a process group of its own
    bool new_session = false;      // a session of its own (no controlling terminal)
    bool null_stdin = false;       // standard input from /dev/null
    int out_fd = -1;               // standard output and error; -1 keeps this process's
};

// Starts a child; its pid, or -1 with *error (errno) when it cannot start.
pid_t Spawn(const SpawnSpec &spec, int *error) noexcept;

// Starts the program through an intermediate child that exits at once, so the program is
// never this process's child. 0 once started, else the errno of the failure.
int SpawnDetached(const SpawnSpec &spec) noexcept;

enum class WaitResult { kEnded, kTimedOut, kFailed };

// Waits for a child to end for timeout_ms milliseconds (negative: for ever), on the
// monotonic clock. kEnded reaps it and stores its code; kFailed sets *error.
WaitResult WaitChild(pid_t pid, long timeout_ms, int *code, int *error) noexcept;

// Reaps the child on a detached thread of its own when it ends.
void ReapLater(pid_t pid) noexcept;

// The exit code of a wait status: the exit status, or 128 + the signal that ended it.
int ExitCodeOf(int status) noexcept;

// Process spawn locks, one per name, shared by the processes of the user: a file under
// a directory private to the user, locked with flock.
class SpawnLock {
  public:
    SpawnLock() = default;
    ~SpawnLock();
    SpawnLock(const SpawnLock &) = delete;
    SpawnLock &operator=(const SpawnLock &) = delete;
    // Opens the lock of the name: 0 or errno.
    int Open(const std::string &name) noexcept;
    // Takes it without waiting: 0 when taken, EWOULDBLOCK when another holds it, else
    // the errno of the failure.
    int TryLock() noexcept;
    // Waits until the holder lets it go, and lets it go again.
    void WaitForHolder() noexcept;

  private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace plex::platform

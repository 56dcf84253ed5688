// Process creation over posix_spawn, waits through a pidfd, and the flock spawn locks.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs with posix_spawn, waits for them or reaps them in the background, and guards a
// name with a file lock. Attributes turns a SpawnSpec into spawn attributes and file actions for
// both spawning calls. A pid from Spawn has to go to WaitChild or ReapLater afterwards, while
// SpawnDetached leaves the caller no child to reap. A SpawnLock must be opened before it is taken
// or waited on, and closes its file when destroyed.
extern char **environ;

namespace plex::platform {
namespace {

// Signals whose handlers or ignore settings of this process must not reach a child.
constexpr int kDefaultedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGHUP};

// Fractions of a millisecond are dropped: 12 s and 345678901 ns give 12345. Only the difference
// between two readings has a meaning.
long MonotonicMs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Owns the two posix_spawn objects. Check ok() before passing them on; the destructor destroys
// just those whose init succeeded, so a half-built object can still be dropped.
class Attributes {
  public:
    explicit Attributes(const SpawnSpec &spec) noexcept {
        ok_ = posix_spawnattr_init(&attr_) == 0;
        if (!ok_)
            return;
        actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        sigset_t none, defaulted;
        sigemptyset(&none);
        sigemptyset(&defaulted);
        for (int sig : kDefaultedSignals)
            sigaddset(&defaulted, sig);
        // A signal mask survives exec, so without this a signal blocked in the calling thread
        // would stay blocked in the program.
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &defaulted);
        if (spec.new_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            // Group 0 means a new group whose id is the child's own pid.
            posix_spawnattr_setpgroup(&attr_, 0);
        }
        if (spec.new_session)
            flags |= POSIX_SPAWN_SETSID;
        // Set last, because the mask, defaults and group above take effect only through their
        // flags.
        posix_spawnattr_setflags(&attr_, flags);
        if (!actions_ok_)
            return;
        if (spec.null_stdin)
            posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        if (spec.out_fd >= 0) {
            // The copies at 1 and 2 do not inherit close-on-exec, so out_fd itself may carry that
            // flag.
            posix_spawn_file_actions_adddup2(&actions_, spec.out_fd, 1);
            posix_spawn_file_actions_adddup2(&actions_, spec.out_fd, 2);
        }
    }
    ~Attributes() {
        if (actions_ok_)
            posix_spawn_file_actions_destroy(&actions_);
        if (ok_)
            posix_spawnattr_destroy(&attr_);
    }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
    bool ok() const noexcept { return ok_ && actions_ok_; }
    const posix_spawnattr_t *attr() const noexcept { return &attr_; }
    const posix_spawn_file_actions_t *actions() const noexcept { return &actions_; }

  private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
    bool actions_ok_ = false;
};

// The pid travels in the pointer value itself, so there is no argument to allocate or free.
void *Reap(void *value) {
    auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(value));
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// The directory of the spawn locks: under the temporary directory, the user's own.
std::string LockDir() {
    std::string base = "/tmp";
    for (const char *var : {"TMPDIR", "TMP", "TEMP"}) {
        const char *value = std::getenv(var);
        if (value != nullptr && *value != '\0') {
            base = value;
            break;
        }
    }
    std::string dir = base + "/plexcore66-locks-" + std::to_string(geteuid());
    // An existing entry is accepted here and judged by lstat below, which does not follow a
    // symbolic link. A directory with mode 0755 fails, since 0755 & 077 is 055.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "";
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return "";
    return dir;
}

} // namespace

pid_t Spawn(const SpawnSpec &spec, int *error) noexcept {
    Attributes attributes(spec);
    if (!attributes.ok()) {
        *error = ENOMEM;
        return -1;
    }
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno.
    int rc = posix_spawnp(&pid, spec.program, attributes.actions(), attributes.attr(), spec.argv,
                          environ);
    if (rc != 0) {
        *error = rc;
        return -1;
    }
    return pid;
}

int SpawnDetached(const SpawnSpec &spec) noexcept {
    // The intermediate reports the program's start through a pipe: what posix_spawn
    // returned, as one int; nothing means it started.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    // Built before the fork, so a failure is returned directly and needs no trip through the pipe.
    Attributes attributes(spec);
    if (!attributes.ok()) {
        close(report[0]);
        close(report[1]);
        return ENOMEM;
    }
    pid_t intermediate = fork();
    if (intermediate < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        return err;
    }
    if (intermediate == 0) {
        pid_t pid;
        int rc = posix_spawnp(&pid, spec.program, attributes.actions(), attributes.attr(),
                              spec.argv, environ);
        if (rc != 0) {
            ssize_t ignored = write(report[1], &rc, sizeof rc);
            (void)ignored;
        }
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(rc == 0 ? 0 : 127);
    }
    // This copy must be closed before the read. On success the end of the pipe is the only answer:
    // exec closes the program's copy and the intermediate's goes with its exit, so an open copy
    // here would block the read for ever.
    close(report[1]);
    int rc = 0;
    ssize_t n;
    do
        n = read(report[0], &rc, sizeof rc);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n != sizeof rc)
        rc = 0;
    while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    return rc;
}

WaitResult WaitChild(pid_t pid, long timeout_ms, int *code, int *error) noexcept {
    int status = 0;
    if (timeout_ms >= 0) {
        long deadline = MonotonicMs() + timeout_ms;
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        for (;;) {
            // The child is looked at before the clock, so a timeout of 0 still reports kEnded for
            // one that has already ended.
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR) {
                *error = errno;
                if (pidfd >= 0)
                    close(pidfd);
                return WaitResult::kFailed;
            }
            long left = deadline - MonotonicMs();
            if (left <= 0) {
                if (pidfd >= 0)
                    close(pidfd);
                return WaitResult::kTimedOut;
            }
            if (pidfd >= 0) {
                pollfd watch{pidfd, POLLIN, 0};
                // The poll is only a nap, cut into pieces of at most 1000000 ms so that the value
                // fits an int. Whatever wakes it, the loop asks waitpid and the clock again.
                poll(&watch, 1, static_cast<int>(left > 1000000 ? 1000000 : left));
            } else {
                // No pidfd (an old kernel): look again every few milliseconds.
                timespec pause{0, 5 * 1000000};
                nanosleep(&pause, nullptr);
            }
        }
        if (pidfd >= 0)
            close(pidfd);
    } else {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                *error = errno;
                return WaitResult::kFailed;
            }
        }
    }
    *code = ExitCodeOf(status);
    return WaitResult::kEnded;
}

void ReapLater(pid_t pid) noexcept {
    // The reaper takes no signal: they belong to the application's threads.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the mask of its creator, so signals are blocked before pthread_create
    // and the caller's mask is put back after it.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, 64 * 1024);
        started = pthread_create(&thread, &attr, Reap,
                                 reinterpret_cast<void *>(static_cast<std::intptr_t>(pid))) == 0;
        pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    (void)started; // without a thread the child stays a zombie until this process ends
}

// An exit with 3 gives 3, an end by SIGKILL (9) gives 137. A status that is neither, such as a
// stopped child, gives -1.
int ExitCodeOf(int status) noexcept {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

SpawnLock::~SpawnLock() {
    if (fd_ >= 0) {
        // Closing alone would keep the lock while a forked process still shares this open file;
        // the explicit unlock ends it for all sharers.
        if (held_)
            flock(fd_, LOCK_UN);
        close(fd_);
    }
}

int SpawnLock::Open(const std::string &name) noexcept {
    try {
        std::string dir = LockDir();
        if (dir.empty())
            return EACCES;
        std::string path = dir + "/" + name;
        // The file is left on disk afterwards: the lock belongs to the open file, not to the
        // file's existence.
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        return fd_ < 0 ? errno : 0;
    } catch (...) {
        return ENOMEM;
    }
}

int SpawnLock::TryLock() noexcept {
    int rc;
    do
        rc = flock(fd_, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // errno still holds flock's result on the next line, which is how EWOULDBLOCK reaches the
    // caller.
    held_ = rc == 0;
    return held_ ? 0 : errno;
}

// For an opened lock that this object does not hold: flock would succeed at once on its own lock,
// and the unlock below would give it away. held_ stays unchanged.
void SpawnLock::WaitForHolder() noexcept {
    int rc;
    do
        rc = flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        flock(fd_, LOCK_UN);
}

} // namespace plex::platform

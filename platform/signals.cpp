// SIGINT ownership: installation, the self-pipe and the guard count.
#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace plex::platform {
namespace {
// Held from the pipe test to the sigaction call, so two threads arming at once cannot each make a
// pipe or each see armed false.
pthread_mutex_t arm_lock = PTHREAD_MUTEX_INITIALIZER;
bool armed = false; // under arm_lock
std::atomic<int> pipe_read{-1};
std::atomic<int> pipe_write{-1};
std::atomic<int> guards{0};
// Signal handlers load these atomics. One built on a lock could deadlock when the signal
// interrupts the thread that holds it.
static_assert(std::atomic<int>::is_always_lock_free);
} // namespace

namespace {

// Creates the self-pipe when missing and installs the handler; under arm_lock.
bool InstallSigint(void (*handler)(int)) {
    if (pipe_read.load() < 0) {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        // A non-negative pipe_read is the mark that the pipe exists, so it is stored last. The
        // handler is installed only after both, so its first run already finds a write end.
        pipe_write.store(fds[1]);
        pipe_read.store(fds[0]);
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: an interrupt breaks a blocking read (the interactive loop's prompt);
    // calls that must not be broken retry on EINTR.
    action.sa_flags = 0;
    // If this fails the pipe stays, and the next try reuses it because pipe_read is no longer
    // negative.
    return sigaction(SIGINT, &action, nullptr) == 0;
}

// The daemon's SIGINT: counted for its watcher, never aborting.
sem_t daemon_sigints;
pthread_once_t daemon_once = PTHREAD_ONCE_INIT;
void DaemonSemInit() {
    // Run through pthread_once from both SigintDaemonArm and SigintDaemonWait, since either may
    // come first; a second sem_init would discard counts already posted.
    sem_init(&daemon_sigints, 0, 0);
}

void DaemonSigint(int) {
    int saved = errno;
    sem_post(&daemon_sigints);
    errno = saved;
    SigintNotify();
}

// SIGTERM as a service control.
std::atomic<int> term_fd{-1};
std::atomic<std::uint32_t> term_control{0};
struct sigaction saved_term;

void TermHandler(int) {
    // The descriptor doubles as the on switch: -1 means no service run takes the control, and the
    // signal is dropped.
    int fd = term_fd.load();
    if (fd < 0)
        return;
    int saved = errno;
    std::uint32_t control = term_control.load();
    ssize_t ignored = write(fd, &control, sizeof control); // one word: written whole
    (void)ignored;
    errno = saved;
}

// Fault catching: one catching thread at a time.
std::atomic<bool> catching{false};
// These plain variables are written before catching becomes true, and FaultHandler reads them only
// after it has seen catching true.
pthread_t catcher;
sigjmp_buf *catch_jump = nullptr;
FaultReport *catch_report = nullptr;
std::atomic<bool> catch_pass_on{false};
struct sigaction saved_segv, saved_bus;
stack_t saved_stack;
// Mapped by the first catch and kept for later ones, so only that first call can fail for lack of
// memory here.
void *alt_stack = nullptr;
constexpr std::size_t kAltStackSize = 64 * 1024;

void FaultHandler(int sig, siginfo_t *info, void *context) {
    if (!catching.load() || catch_pass_on.load() || !pthread_equal(pthread_self(), catcher)) {
        // Not ours to catch: the fault repeats under the default action.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(sig, &fallback, nullptr);
        // Returning runs the faulting instruction again, now with SIG_DFL in place, so the process
        // ends by the original signal at the original spot.
        return;
    }
    FaultReport *report = catch_report;
    report->code = sig == SIGBUS ? 0xc0000006u : 0xc0000005u;
    report->address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    report->pc = 0;
    report->write = false;
#if defined(__x86_64__)
    auto *uc = static_cast<ucontext_t *>(context);
    report->pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    // Bit 1 of the page-fault error code: the access was a write.
    report->write = sig == SIGSEGV && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)context;
#endif
    // The jump skips the normal return from the handler, so the signal stays blocked unless the
    // sigsetjmp that filled the buffer saved the mask. The frame that called sigsetjmp must still
    // be live.
    siglongjmp(*catch_jump, 1);
}

} // namespace

bool SigintDaemonArm(int *error) noexcept {
    pthread_once(&daemon_once, DaemonSemInit);
    pthread_mutex_lock(&arm_lock);
    // Installs without testing armed, unlike SigintArm, and so replaces a handler that is already
    // there.
    bool ok = InstallSigint(DaemonSigint);
    if (ok)
        armed = true; // the library's arming leaves the daemon's meaning in place
    else if (error != nullptr)
        *error = errno;
    pthread_mutex_unlock(&arm_lock);
    return ok;
}

void SigintDaemonWait() noexcept {
    pthread_once(&daemon_once, DaemonSemInit);
    // A SIGINT taken on this very thread can break sem_wait with EINTR although DaemonSigint has
    // just posted; the next round takes that count. Posts add up, so three handled signals let
    // three waits return.
    while (sem_wait(&daemon_sigints) != 0 && errno == EINTR) {
    }
}

void SigtermControlBegin(int fd, std::uint32_t control) noexcept {
    // The control goes in before the descriptor: the handler tests only the descriptor, so once it
    // sees the new one the matching control is there.
    term_control.store(control);
    term_fd.store(fd);
    struct sigaction action {};
    action.sa_handler = TermHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &saved_term);
}

void SigtermControlEnd() noexcept {
    sigaction(SIGTERM, &saved_term, nullptr);
    term_fd.store(-1);
}

bool FaultCatchBegin(sigjmp_buf *jump, FaultReport *report, bool pass_on) noexcept {
    if (alt_stack == nullptr) {
        void *stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack == MAP_FAILED)
            return false;
        alt_stack = stack;
    }
    stack_t ours{};
    ours.ss_sp = alt_stack;
    ours.ss_size = kAltStackSize;
    if (sigaltstack(&ours, &saved_stack) != 0)
        return false;
    // The order matters: the thread, jump buffer and report are complete before catching is set,
    // and the handlers go in last.
    catcher = pthread_self();
    catch_jump = jump;
    catch_report = report;
    catch_pass_on.store(pass_on);
    catching.store(true);
    struct sigaction action {};
    action.sa_sigaction = FaultHandler;
    // SA_ONSTACK lets the handler run even when the fault is a stack overflow, where the thread's
    // own stack has no room left for it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &saved_segv);
    sigaction(SIGBUS, &action, &saved_bus);
    return true;
}

// Must run on the thread that called FaultCatchBegin, because sigaltstack acts on the calling
// thread only. FaultHandler leaves catching set when it jumps, so this call is needed after a
// caught fault as well as after a run without one.
void FaultCatchEnd() noexcept {
    catching.store(false);
    sigaction(SIGSEGV, &saved_segv, nullptr);
    sigaction(SIGBUS, &saved_bus, nullptr);
    sigaltstack(&saved_stack, nullptr);
}

bool SigintArm(void (*handler)(int), int *error) noexcept {
    pthread_mutex_lock(&arm_lock);
    bool ok = true;
    if (!armed) {
        ok = InstallSigint(handler);
        if (ok)
            armed = true;
        else if (error != nullptr)
            *error = errno;
    }
    pthread_mutex_unlock(&arm_lock);
    return ok;
}

int SigintPipeFd() noexcept { return pipe_read.load(); }

// Reads until the pipe is empty, which relies on the non-blocking read end: with 100 bytes waiting
// it reads 64, then 36, then gets EAGAIN and returns 100. The result can be below the number of
// signals, since SigintNotify drops bytes on a full pipe.
int SigintDrain() noexcept {
    int fd = pipe_read.load();
    if (fd < 0)
        return 0;
    int total = 0;
    char buf[64];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return total;
}

void SigintNotify() noexcept {
    int fd = pipe_write.load();
    if (fd < 0)
        return;
    int saved = errno;
    char byte = 1;
    ssize_t ignored = write(fd, &byte, 1); // EAGAIN on a full pipe: one byte is enough
    (void)ignored;
    errno = saved;
}

// A count rather than a flag, so nested or concurrent guarded calls work: after two enters and one
// leave it is 1 and GuardActive still holds. Each enter needs exactly one leave.
void GuardEnter() noexcept { guards.fetch_add(1); }
void GuardLeave() noexcept { guards.fetch_sub(1); }
bool GuardActive() noexcept { return guards.load() > 0; }

} // namespace plex::platform

// Thread records: what a thread handle refers to. A record is made for each thread the
// library starts and for each application thread it adopts; it carries the exit code
// (kOsStillActive until the thread has ended) and holds one reference for the handle
// and one for the running thread.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "platform/handle.h"

namespace plex::platform {

class Thread final : public Object {
  public:
    Thread() noexcept : Object(ObjectKind::kThread) {}
    ~Thread() override;

    pthread_t id{};
    bool adopted = false;
    // Guarded by lock.
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool gate_open = false;
    bool ended = false;
    bool code_given = false;
    std::int32_t exit_code;
    void (*body)(void *) = nullptr;
    void *argument = nullptr;
};

// Starts a thread with default attributes that runs body(argument) once the gate is
// open. NULL with *error the code pthread_create returned.
Thread *ThreadStart(void (*body)(void *), void *argument, int *error) noexcept;
void ThreadOpenGate(Thread *thread) noexcept;

// A record for the calling thread, which the library did not start; it is marked ended
// when the thread ends, however it ends.
Thread *ThreadAdopt(int *error) noexcept;

Thread *AsThread(Object *object) noexcept;

// The code the thread ends with; for an adopted thread, kept until it ends.
void ThreadSetExitCode(Thread *thread, std::int32_t code) noexcept;
// Marks a started thread ended with its code and gives up the running thread's
// reference. The caller touches the record no more.
void ThreadFinish(Thread *thread, std::int32_t code) noexcept;

bool ThreadEnded(Thread *thread) noexcept;
std::int32_t ThreadExitCode(Thread *thread) noexcept;
bool ThreadIsCaller(const Thread *thread) noexcept;

// Joins a started thread: 0, EDEADLK for the caller itself, or pthread_join's code.
int ThreadJoin(Thread *thread) noexcept;
int ThreadDetach(Thread *thread) noexcept;
// Waits for the ended mark: 0 or EDEADLK for the caller itself.
int ThreadWaitEnded(Thread *thread) noexcept;

// Runs the thread at idle priority when the system lets it.
void ThreadSetIdlePriority(Thread *thread) noexcept;

} // namespace plex::platform

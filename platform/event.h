// Manual-reset events: a flag that stays on until reset, and a generation count that
// moves at every set, so that a set releases every thread waiting at that moment even
// when another thread resets the event before they run.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "platform/handle.h"

namespace plex::platform {

class Event final : public Object {
  public:
    Event() noexcept : Object(ObjectKind::kEvent) {}
    ~Event() override;

    pthread_mutex_t lock;
    pthread_cond_t changed; // waits on CLOCK_MONOTONIC
    bool signalled = false;
    std::uint64_t generation = 0;
};

// A new event with one reference; NULL with *error set when the platform refuses.
Event *EventCreate(bool signalled, int *error) noexcept;
// NULL unless the object is an event.
Event *AsEvent(Object *object) noexcept;

void EventSet(Event *event) noexcept;
// Turns the flag off and returns the generation at that moment.
std::uint64_t EventReset(Event *event) noexcept;
// Waits until the flag is on or the generation has moved past *since (when given, else
// past the generation at the call). timeout_ms below 0 waits for ever. 0 when the event
// came, ETIMEDOUT when the time ran out.
int EventWait(Event *event, std::int64_t timeout_ms, const std::uint64_t *since) noexcept;

// A CLOCK_MONOTONIC deadline timeout_ms from now.
timespec MonotonicDeadline(std::int64_t timeout_ms) noexcept;

} // namespace plex::platform

// One small reference-counted object behind every handle the sync stand-ins give out
// (events, mutexes, threads, completion ports), with one close operation, and the process's table
// of object names.
#pragma once

#include <atomic>
#include <cstdint>

namespace plex::platform {

enum class ObjectKind : std::int32_t { kEvent = 1, kMutex = 2, kThread = 3, kPort = 4 };

class Object {
  public:
    explicit Object(ObjectKind kind) noexcept : kind_(kind) {}
    virtual ~Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    ObjectKind kind() const noexcept { return kind_; }
    void Retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }

  private:
    friend int Close(Object *object) noexcept;
    friend int Publish(Object *object, const char *name) noexcept;
    friend Object *Attach(const char *name, ObjectKind kind, int *error) noexcept;

    ObjectKind kind_;
    std::atomic<std::int32_t> refs_{1};
    char *name_ = nullptr; // set while the object is in the name table
};

// Gives up one reference; the last one frees the object (and its name). 0, or EBADF
// for a null handle.
int Close(Object *object) noexcept;

// Enters a fresh object (one reference, the caller's) in the name table. 0, or
// kOsAlreadyExists when the name is taken by an object of either kind, or ENOMEM.
int Publish(Object *object, const char *name) noexcept;

// A new reference to the named object of this kind; NULL with *error kOsFileNotFound
// when the name is not in use or names the other kind.
Object *Attach(const char *name, ObjectKind kind, int *error) noexcept;

// The CPU's hint that it is spinning.
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace plex::platform

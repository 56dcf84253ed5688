// Locks, thread identity and per-thread data against the standard library's nearest
// forms. Each benchmark reports a checksum of what it did.
#include <plexcore/xut.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

// Times one acquire and release of a lock, or one fetch of per-thread state, per iteration. Each
// benchmark keeps a local total and passes it to Sum after the loop, which publishes it as the
// checksum. Locks are created outside the timed loop, except where the resource registry makes
// them on demand. The reader benchmarks also run with four threads, so their locks are globals;
// the library adds up the counters of the threads.
void Sum(benchmark::State &state, long checksum) {
    state.counters["checksum"] = static_cast<double>(checksum);
}

void BM_XutMutexFast(benchmark::State &state) {
    XutInitThreads();
    XutMutex m = XutMutexCreateFast(0);
    long n = 0;
    for (auto _ : state) {
        XutMutexLock(m, -1.0);
        n++;
        XutMutexUnlock(m);
    }
    Sum(state, n);
    XutMutexDestroy(m);
}
BENCHMARK(BM_XutMutexFast);

// Lock and release of a standard mutex of the given kind.
template <typename StdMutex> void StdMutexLoop(benchmark::State &state) {
    // The mutex is local to the call, so no other thread competes for it and the loop measures the
    // uncontended cost.
    StdMutex m;
    long n = 0;
    for (auto _ : state) {
        m.lock();
        n++;
        m.unlock();
    }
    Sum(state, n);
}

void BM_StdRecursiveMutex(benchmark::State &state) {
    StdMutexLoop<std::recursive_mutex>(state);
}
BENCHMARK(BM_StdRecursiveMutex);

void BM_ProcessMutex(benchmark::State &state) {
    XutInitThreads();
    long n = 0;
    for (auto _ : state) {
        XutProcessMutexLock();
        n++;
        XutProcessMutexUnlock();
    }
    Sum(state, n);
}
BENCHMARK(BM_ProcessMutex);

void BM_ResourceLockOneAddress(benchmark::State &state) {
    XutInitThreads();
    // Only the address of this variable matters: it names the lock, so lock and unlock must be
    // given the same one.
    int object = 0;
    long n = 0;
    for (auto _ : state) {
        XutResourceLock(&object);
        n++;
        XutResourceUnlock(&object);
    }
    Sum(state, n);
}
BENCHMARK(BM_ResourceLockOneAddress);

// The baseline of a resource lock: a plain mutex, locked and released.
void BM_PlainMutex(benchmark::State &state) {
    StdMutexLoop<std::mutex>(state);
}
BENCHMARK(BM_PlainMutex);

// 200 addresses cycle through a registry that keeps 100 idle: every lock makes one anew.
void BM_ResourceLock200Addresses(benchmark::State &state) {
    XutInitThreads();
    // The elements give 200 distinct addresses, which stay put because the vector is never
    // resized.
    std::vector<long> objects(200);
    long n = 0;
    size_t i = 0;
    for (auto _ : state) {
        XutResourceLock(&objects[i]);
        // Adds the index, so one full round contributes 0 + 1 + ... + 199 = 19900.
        n += static_cast<long>(i);
        XutResourceUnlock(&objects[i]);
        i = (i + 1) % objects.size();
    }
    Sum(state, n);
}
BENCHMARK(BM_ResourceLock200Addresses);

void BM_XutSpinlock(benchmark::State &state) {
    XutSpinlock s = XutSpinlockCreate(0);
    long n = 0;
    for (auto _ : state) {
        XutSpinlockLock(s);
        n++;
        XutSpinlockUnlock(s);
    }
    Sum(state, n);
    XutSpinlockDestroy(s);
}
BENCHMARK(BM_XutSpinlock);

void BM_AtomicFlagSpin(benchmark::State &state) {
    std::atomic_flag f = ATOMIC_FLAG_INIT;
    long n = 0;
    for (auto _ : state) {
        // test_and_set returns the previous state, so the loop ends when the flag was clear and
        // this thread has set it. Acquire here pairs with the release in clear, which keeps the
        // increment between the two.
        while (f.test_and_set(std::memory_order_acquire)) {
        }
        n++;
        f.clear(std::memory_order_release);
    }
    Sum(state, n);
}
BENCHMARK(BM_AtomicFlagSpin);

XutRwMutex shared_rw = nullptr;
std::shared_mutex shared_std;

void BM_XutRwMutexRead(benchmark::State &state) {
    // Every thread runs this function, so only thread 0 creates the lock. The others may use it
    // because all threads wait for one another at the start of the timed loop; touching shared_rw
    // before that would be a race.
    if (state.thread_index() == 0) {
        XutInitThreads();
        shared_rw = XutRwMutexCreate(0, 32);
    }
    long n = 0;
    // The first call adopts the thread; keep it out of the measured loop.
    XutThreadSelf();
    for (auto _ : state) {
        XutRwMutexReadLock(shared_rw);
        // Each thread has its own n, so readers that hold the lock together do not write to the
        // same variable.
        n++;
        XutRwMutexUnlock(shared_rw);
    }
    Sum(state, n);
}
BENCHMARK(BM_XutRwMutexRead)->Threads(1)->Threads(4);

void BM_StdSharedMutexRead(benchmark::State &state) {
    long n = 0;
    for (auto _ : state) {
        shared_std.lock_shared();
        n++;
        shared_std.unlock_shared();
    }
    Sum(state, n);
}
BENCHMARK(BM_StdSharedMutexRead)->Threads(1)->Threads(4);

void BM_XutThreadSelf(benchmark::State &state) {
    XutInitThreads();
    long found = 0;
    // The comparison adds 1 for each non-null handle, so the checksum equals the iteration count
    // when every call returns one.
    for (auto _ : state)
        found += XutThreadSelf() != nullptr;
    Sum(state, found);
}
BENCHMARK(BM_XutThreadSelf);

void BM_XutGetLibTsdValue(benchmark::State &state) {
    XutInitThreads();
    long sum = 0;
    for (auto _ : state)
        sum += XutGetLibTsdValue()->err_num;
    Sum(state, sum);
}
BENCHMARK(BM_XutGetLibTsdValue);

} // namespace

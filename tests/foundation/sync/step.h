// A step harness for lock tests: each Actor is a thread that takes one step on command,
// and the test learns whether the step finished or the thread is blocked in it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/support/threadstate.h"

namespace plex::test {

class Actor {
  public:
    Actor() : thread_([this] { Loop(); }) {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return tid_ != 0; });
    }
    ~Actor() {
        {
            std::lock_guard<std::mutex> l(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Actor(const Actor &) = delete;
    Actor &operator=(const Actor &) = delete;

    // Starts a step. TRUE when it finished, FALSE when the actor blocked inside it (it
    // then goes on by itself once unblocked; see Done and Wait).
    bool Step(std::function<void()> step) {
        {
            std::unique_lock<std::mutex> l(m_);
            cv_.wait(l, [this] { return !pending_; });
            step_ = std::move(step);
            pending_ = true;
            started_ = false;
        }
        cv_.notify_all();
        {
            std::unique_lock<std::mutex> l(m_);
            cv_.wait(l, [this] { return started_; });
        }
        return !Blocked();
    }

    // Whether the current step is still blocked.
    bool Blocked() {
        // Blocked means: not finished, and asleep in the kernel for several looks in a row.
        int asleep = 0;
        while (asleep < 10) {
            {
                std::lock_guard<std::mutex> l(m_);
                if (!pending_)
                    return false;
            }
            asleep = Sleeping() ? asleep + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::lock_guard<std::mutex> l(m_);
        return pending_;
    }

    // Waits until the current step has finished.
    void Wait() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return !pending_; });
    }

    bool Done() {
        std::lock_guard<std::mutex> l(m_);
        return !pending_;
    }

  private:
    void Loop() {
        {
            std::lock_guard<std::mutex> l(m_);
            tid_ = gettid();
        }
        cv_.notify_all();
        for (;;) {
            std::function<void()> step;
            {
                std::unique_lock<std::mutex> l(m_);
                cv_.wait(l, [this] { return quit_ || (pending_ && !started_); });
                if (quit_)
                    return;
                step = std::move(step_);
                started_ = true;
            }
            cv_.notify_all();
            step();
            {
                std::lock_guard<std::mutex> l(m_);
                pending_ = false;
            }
            cv_.notify_all();
        }
    }

    bool Sleeping() const { return plex::test::ThreadSleeping(tid_); }

    std::mutex m_;
    std::condition_variable cv_;
    std::function<void()> step_;
    bool pending_ = false;
    bool started_ = false;
    bool quit_ = false;
    pid_t tid_ = 0;
    std::thread thread_;
};

} // namespace plex::test

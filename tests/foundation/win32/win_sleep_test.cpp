/*
 * Checks that a 0.1 s XutWinSleep interrupted by a timer signal still lasts its full time.
 */
#include <plexcore/xut.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/time.h>

namespace {

std::atomic<int> alarms{0};
void CountAlarm(int) {
    alarms.fetch_add(1);
}

TEST(WinSleep, GoesOnSleepingAfterASignal) {
    struct sigaction sa {};
    sa.sa_handler = CountAlarm; // no SA_RESTART: the sleep sees EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);
    itimerval timer{};
    // With it_interval left zero this fires once, 5 ms into the 100 ms sleep.
    timer.it_value.tv_usec = 5000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    auto start = std::chrono::steady_clock::now();
    XutWinSleep(0.1);
    auto slept = std::chrono::steady_clock::now() - start;
    // Without this count, an undelivered signal would let the duration check pass untested.
    EXPECT_EQ(alarms.load(), 1);
    EXPECT_GE(slept, std::chrono::milliseconds(100));
    signal(SIGALRM, SIG_DFL);
}

} // namespace

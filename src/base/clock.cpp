#include "base/clock.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace delayline {

namespace {

timespec timespecOf(int64_t ns)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / NS_PER_S);
    t.tv_nsec = static_cast<long>(ns % NS_PER_S);
    return t;
}

} // namespace

int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

int64_t realtimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

void sleepUntil(int64_t deadlineNs)
{
    timespec at = timespecOf(deadlineNs);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

void pauseFor(int64_t ns)
{
    timespec pause = timespecOf(ns);
    nanosleep(&pause, nullptr);
}

void setTimerSlack(unsigned long ns)
{
    (void)prctl(PR_SET_TIMERSLACK, ns, 0UL, 0UL, 0UL);
}

std::vector<std::string> enterRealtime()
{
    std::vector<std::string> refused;
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        refused.push_back(std::string("no SCHED_FIFO (") + std::strerror(errno) + ")");
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
        refused.push_back(std::string("no locked memory (") + std::strerror(errno) + ")");
    return refused;
}

} // namespace delayline

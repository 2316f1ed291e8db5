/*
 * Notes SIGINT or SIGTERM in a flag that the running tool polls. The saved handlers are shared by
 * the whole file, so only one StopSignals may live at a time.
 */
#include "app/stopsignals.h"

#include <signal.h>

namespace delayline {

namespace {

volatile sig_atomic_t caughtSignal = 0;
struct sigaction oldInt {};
struct sigaction oldTerm {};

void noteSignal(int signal)
{
    caughtSignal = signal;
}

} // namespace

StopSignals::StopSignals()
{
    // Cleared before the handlers go in, so a signal caught right after installation is not wiped.
    caughtSignal = 0;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
}

StopSignals::~StopSignals()
{
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
}

int caughtStopSignal()
{
    return caughtSignal;
}

} // namespace delayline

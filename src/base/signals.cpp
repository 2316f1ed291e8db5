#include "base/signals.h"

#include <signal.h>
#include <unistd.h>

namespace delayline {

namespace {

volatile std::sig_atomic_t caughtSignal = 0;

void noteSignal(int signal)
{
    caughtSignal = signal;
}

} // namespace

void handleWriteSignals(bool ignoreClosedPipe)
{
    std::signal(SIGPIPE, ignoreClosedPipe ? SIG_IGN : SIG_DFL);
    std::signal(SIGXFSZ, SIG_IGN);
}

StopSignals::StopSignals()
{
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

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

} // namespace delayline

// delayline: plays a G.192 bitstream through a simulated packet network.
#include <csignal>

#include "app/run.h"

int main(int argc, char** argv)
{
    // A closed pipe or a file-size limit makes the write fail, and the run says so.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    RunSettings settings;
    if (!parseCommandLine(argc, argv, settings))
        return -1;
    return runSimulation(settings);
}

// delayline: plays a G.192 bitstream through a simulated packet network.
#include "app/cli.h"
#include "app/run.h"

int main(int argc, char** argv)
{
    using namespace delayline;
    // A closed pipe or a file-size limit makes the write fail, and the run says so.
    setWriteSignals(ClosedPipe::Fails);
    RunSettings settings;
    if (!parseCommandLine(argc, argv, settings))
        return -1;
    return runSimulation(settings);
}

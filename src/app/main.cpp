// delayline: plays a G.192 bitstream through a simulated packet network.
#include "app/run.h"

int main(int argc, char** argv)
{
    RunSettings settings;
    if (!parseCommandLine(argc, argv, settings))
        return -1;
    return runSimulation(settings);
}

// The profile parser on arbitrary bytes: it either refuses them or returns
// entries that print and parse back to themselves.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/profile.h"

using namespace delayline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DelayProfile profile;
    if (!parseDelayProfile({data, size}, "fuzz", profile)) 
        return 0;
    if (profile.empty())
        std::abort();
    std::string text;
    for (int32_t entry : profile)
        text += std::to_string(entry) + "\n";
    DelayProfile again;
    if (!parseDelayProfile({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, "fuzz", again) ||
        again != profile)
        std::abort();
    return 0;
}

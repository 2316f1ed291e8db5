// The G.192 parser on arbitrary bytes: it either refuses them or returns
// frames that lie inside the input, one after the other, and cover all of it
// but at most one stray byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byteorder.h"
#include "formats/g192.h"

using namespace delayline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FrameVector frames;
    if (!parseG192({data, size}, frames))
        return 0;
    size_t pos = 0;
    for (const G192Frame& frame : frames) {
        if (frame.nWords > MAX_FRAME_WORDS || getLe16(data + pos) != G192_SYNC_WORD ||
            getLe16(data + pos + 2) != frame.nWords || frame.words != data + pos + 4)
            std::abort();
        pos += 4 + 2 * static_cast<size_t>(frame.nWords);
    }
    if (pos > size || size - pos > 1)
        std::abort();
    return 0;
}

#include "gen/generate.h"

#include <cmath>
#include <cstdio>

#include "base/byteorder.h"
#include "base/fileio.h"
#include "formats/profile.h"
#include "gen/random.h"

namespace delayline {

bool writeBitstream(const char* path, const BitstreamParams& params)
{
    ReplacingOutput output;
    if (!openReplacingOutput(path, output, 1024 * 1024))
        return false;
    OutputFile& out = output.out;
    Random random = seededRandom(params.seed);
    uint64_t bits = 0;
    int bitsLeft = 0;
    for (uint32_t i = 0; i < params.nFrames; ++i) {
        bool empty = params.emptyEvery != 0 && (static_cast<uint64_t>(i) + 1) % params.emptyEvery == 0;
        uint16_t nWords = empty ? 0 : params.nWords;
        size_t frameBytes = 4 + 2 * static_cast<size_t>(nWords); // far below the buffer's size
        unsigned char* p = reserveOutput(out, frameBytes);
        putLe16(p, G192_SYNC_WORD);
        putLe16(p + 2, nWords);
        for (uint16_t k = 0; k < nWords; ++k) {
            if (bitsLeft == 0) {
                bits = nextBits(random);
                bitsLeft = 64;
            }
            putLe16(p + 4 + 2 * k, (bits & 1) != 0 ? 0x0081 : 0x007F);
            bits >>= 1;
            --bitsLeft;
        }
        commitOutput(out, frameBytes);
    }
    return commitReplacingOutput(output);
}

bool gilbertModel(const ProfileParams& params, GilbertModel& model, const char* tool)
{
    double loss = params.loss;
    if (!(loss >= 0.0 && loss < 1.0)) {
        std::fprintf(stderr, "%s: the loss rate must be at least 0 and below 1\n", tool);
        return false;
    }
    double burst = params.burst == 0.0 ? 1.0 / (1.0 - loss) : params.burst;
    if (!(burst >= 1.0)) {
        std::fprintf(stderr, "%s: the mean burst length must be at least 1\n", tool);
        return false;
    }
    double p = loss / (burst * (1.0 - loss));
    if (p > 1.0) {
        std::fprintf(stderr,
                     "%s: a loss rate of %g with a mean burst of %g slots needs p = P / (B (1 - P)) = %g, above 1: "
                     "make the bursts longer or the loss rate lower\n",
                     tool, loss, burst, p);
        return false;
    }
    model.goodToBad = p;
    model.badToGood = 1.0 / burst;
    return true;
}

namespace {

ProfileGenerator startProfile(const ProfileParams& params, const GilbertModel& model)
{
    return ProfileGenerator{params, model, seededRandom(params.seed)};
}

} // namespace

int32_t nextProfileEntry(ProfileGenerator& generator)
{
    double u = nextUniform(generator.random);
    if (generator.slot == 0)
        generator.bad = u < generator.params.loss;
    else
        generator.bad = generator.bad ? !(u < generator.model.badToGood) : u < generator.model.goodToBad;
    ++generator.slot;
    double delay = static_cast<double>(generator.params.delay) +
                   std::floor(nextExponential(generator.random, generator.params.jitter));
    if (generator.bad)
        return -1;
    return delay >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(delay);
}

DelayProfile generateProfile(const ProfileParams& params, const GilbertModel& model)
{
    ProfileGenerator generator = startProfile(params, model);
    DelayProfile profile;
    profile.reserve(params.nSlots);
    for (uint32_t k = 0; k < params.nSlots; ++k)
        profile.push_back(nextProfileEntry(generator));
    return profile;
}

bool writeGeneratedProfile(const char* path, const ProfileParams& params, const GilbertModel& model)
{
    ProfileWriter writer;
    if (!openProfileWriter(path, writer))
        return false;
    ProfileGenerator generator = startProfile(params, model);
    for (uint32_t k = 0; k < params.nSlots; ++k)
        writeProfileEntry(writer, nextProfileEntry(generator));
    return closeProfileWriter(writer);
}

} // namespace delayline

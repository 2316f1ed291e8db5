/*
 * Produces repeatable test inputs from a seed: bitstreams of random hard bits, and profiles of
 * delays and losses. For a profile, gilbertModel first checks the parameters and derives the
 * transition probabilities; a generator then carries the random state and the loss state from slot
 * to slot. The in-memory and the file route draw through the same takeEntry, so equal parameters
 * give equal entries.
 */
#include "gen/generate.h"

#include <cmath>
#include <cstdio>
#include <cstdint>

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
        // Widened to 64 bits so that i + 1 cannot wrap to 0. With emptyEvery = 3, frames 2, 5, 8
        // and so on are empty; they still get their four header bytes.
        bool empty = params.emptyEvery != 0 && (static_cast<uint64_t>(i) + 1) % params.emptyEvery == 0;
        uint16_t nWords = empty ? 0 : params.nWords;
        size_t frameBytes = 4 + 2 * static_cast<size_t>(nWords); // far below the buffer's size
        unsigned char* p = reserveOutput(out, frameBytes);
        putLe16(p, G192_SYNC_WORD);
        putLe16(p + 2, nWords);
        for (uint16_t k = 0; k < nWords; ++k) {
            // Leftover bits carry over into the next frame: the first frame of 264 words takes
            // five draws and leaves 56 bits.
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
    // With this default p comes out as P and r as 1 - P, so a slot is lost with probability P
    // whatever the state before it.
    double burst = params.burst == 0.0 ? 1.0 / (1.0 - loss) : params.burst;
    if (!(burst >= 1.0)) {
        std::fprintf(stderr, "%s: the mean burst length must be at least 1\n", tool);
        return false;
    }
    // P = 0.2 and B = 2 give p = 0.2 / 1.6 = 0.125 and r = 0.5, and p / (p + r) is 0.2 again. P =
    // 0.6 with B = 1 would need 1.5 and is refused.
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

int64_t nextProfileEntry(ProfileGenerator& generator)
{
    double u = nextUniform(generator.random);
    // The first slot has no state before it, so it is drawn from the long-run loss share.
    if (generator.slot == 0)
        generator.bad = u < generator.params.loss;
    else
        generator.bad = generator.bad ? !(u < generator.model.badToGood) : u < generator.model.goodToBad;
    ++generator.slot;
    // Drawn before the loss test: returning earlier for a lost slot would shift the random
    // sequence for the slots after it.
    double delay = static_cast<double>(generator.params.delay) +
                   std::floor(nextExponential(generator.random, generator.params.jitter));
    if (generator.bad)
        return -1;
    // Held at 2^62 so that any jitter converts; anything that far is refused.
    return delay >= 0x1p62 ? int64_t{1} << 62 : static_cast<int64_t>(delay);
}

namespace {

// The entry of slot `slot`, or false after its message when it passes MAX_ENTRY.
bool takeEntry(ProfileGenerator& generator, uint32_t slot, const char* tool, int32_t& entry)
{
    // Kept in 64 bits until the range check has passed, as narrowing first could hide an entry
    // that is too large; the -1 of a lost slot passes.
    int64_t value = nextProfileEntry(generator);
    if (value > MAX_ENTRY) {
        std::fprintf(stderr, "%s: slot %u: --delay %d with --jitter %.15g gives %lld ms, past %d ms\n", tool, slot,
                     generator.params.delay, generator.params.jitter, static_cast<long long>(value), MAX_ENTRY);
        return false;
    }
    entry = static_cast<int32_t>(value);
    return true;
}

} // namespace

// Entries are appended, so the profile has to come in empty; after a failure it holds the slots
// drawn before the bad one.
bool generateProfile(const ProfileParams& params, const GilbertModel& model, DelayProfile& profile, const char* tool)
{
    ProfileGenerator generator = startProfile(params, model);
    profile.reserve(params.nSlots);
    int32_t entry = 0;
    for (uint32_t k = 0; k < params.nSlots; ++k) {
        if (!takeEntry(generator, k, tool, entry))
            return false;
        profile.push_back(entry);
    }
    return true;
}

bool writeGeneratedProfile(const char* path, const ProfileParams& params, const GilbertModel& model, const char* tool)
{
    ProfileWriter writer;
    if (!openProfileWriter(path, writer))
        return false;
    ProfileGenerator generator = startProfile(params, model);
    int32_t entry = 0;
    for (uint32_t k = 0; k < params.nSlots; ++k) {
        if (!takeEntry(generator, k, tool, entry))
            return false; // the writer takes its temporary file with it
        writeProfileEntry(writer, entry);
    }
    return closeProfileWriter(writer);
}

} // namespace delayline

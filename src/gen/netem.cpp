/*
 * Turns a netem condition into a stream of entries and writes them to a profile. Starting a
 * generator seeds its chains, and each later call moves them on by one slot, so entries must be
 * drawn in slot order, once each. The writing loop stops at the first entry too large to store.
 */
#include "gen/netem.h"

#include <cstdio>
#include <string>

#include "formats/profile.h"
#include "gen/delaycorrelation.h"

namespace delayline {

NetemGenerator startNetem(const NetemCondition& condition, uint64_t seed)
{
    Random seeds = seededRandom(seed);
    // All three seeds are drawn whatever the condition uses; skipping one would shift those after
    // it.
    uint64_t delaySeed = nextBits(seeds);
    uint64_t lossSeed = nextBits(seeds);
    uint64_t reorderSeed = nextBits(seeds);
    NetemGenerator generator;
    // Only the pointer is kept, so the condition must outlive the generator.
    generator.condition = &condition;
    generator.delay = startCorrelatedUniform(delaySeed, delaySourceCorrelation(condition.delay));
    if (condition.loss == LossKind::RANDOM)
        generator.randomLoss = startRandomLoss(condition.randomLoss, lossSeed);
    else if (condition.loss == LossKind::GEMODEL)
        generator.geModel = startGeModel(condition.geModel, lossSeed);
    else if (condition.loss == LossKind::STATE)
        generator.stateModel = startStateModel(condition.stateModel, lossSeed);
    generator.reorder = startReorder(condition.reorder, reorderSeed);
    return generator;
}

int64_t nextNetemEntry(NetemGenerator& generator)
{
    const NetemCondition& c = *generator.condition;
    double u = c.delay.jitter != 0.0 ? nextCorrelatedUniform(generator.delay) : 0.0;
    int64_t entry = delayEntry(c.delay, u);
    // The delay is already drawn by now, so a lost slot uses up its uniform too and the delays
    // after it do not shift.
    bool lost = c.loss == LossKind::RANDOM    ? nextRandomLoss(generator.randomLoss)
                : c.loss == LossKind::GEMODEL ? nextGeModelLoss(generator.geModel)
                : c.loss == LossKind::STATE   ? nextStateModelLoss(generator.stateModel)
                                              : false;
    if (lost)
        entry = -1;
    return c.haveReorder ? nextReorderedEntry(generator.reorder, entry) : entry;
}

namespace {

// A number of ms as the words write it: whole, or with its fraction.
std::string msText(double ms)
{
    char text[40];
    // 15 significant digits drop binary noise and trailing zeros: 100.0 gives "100ms", 1.5 gives
    // "1.5ms".
    std::snprintf(text, sizeof text, "%.15gms", ms);
    return text;
}

} // namespace

bool writeNetemProfile(const char* path, const NetemCondition& condition, uint32_t nSlots, uint64_t seed,
                       const char* tool)
{
    ProfileWriter writer;
    if (!openProfileWriter(path, writer))
        return false;
    NetemGenerator generator = startNetem(condition, seed);
    for (uint32_t k = 0; k < nSlots; ++k) {
        int64_t entry = nextNetemEntry(generator);
        // Checked in 64 bits, before the cast to int32_t below could change the value; a lost
        // slot's -1 passes.
        if (entry > MAX_ENTRY) {
            const DelayModel& d = condition.delay;
            std::string words = "delay " + msText(d.time) + (condition.haveJitter ? " " + msText(d.jitter) : "") +
                                (condition.distribution.empty() ? "" : " distribution " + condition.distribution);
            std::fprintf(stderr, "%s: slot %u: %s gives %lld ms, past %d ms\n", tool, k, words.c_str(),
                         static_cast<long long>(entry), MAX_ENTRY);
            return false; // the writer takes its temporary file with it
        }
        writeProfileEntry(writer, static_cast<int32_t>(entry));
    }
    // Success is known only here, from the result of closing the writer.
    return closeProfileWriter(writer);
}

} // namespace delayline

#include "gen/netem.h"

#include "formats/profile.h"
#include "gen/delaycorrelation.h"

namespace delayline {

NetemGenerator startNetem(const NetemCondition& condition, uint64_t seed)
{
    Random seeds = seededRandom(seed);
    uint64_t delaySeed = nextBits(seeds);
    uint64_t lossSeed = nextBits(seeds);
    uint64_t reorderSeed = nextBits(seeds);
    NetemGenerator generator;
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

int32_t nextNetemEntry(NetemGenerator& generator)
{
    const NetemCondition& c = *generator.condition;
    double u = c.delay.jitter != 0.0 ? nextCorrelatedUniform(generator.delay) : 0.0;
    int32_t entry = delayEntry(c.delay, u);
    bool lost = c.loss == LossKind::RANDOM    ? nextRandomLoss(generator.randomLoss)
                : c.loss == LossKind::GEMODEL ? nextGeModelLoss(generator.geModel)
                : c.loss == LossKind::STATE   ? nextStateModelLoss(generator.stateModel)
                                              : false;
    if (lost)
        entry = -1;
    return c.haveReorder ? nextReorderedEntry(generator.reorder, entry) : entry;
}

bool writeNetemProfile(const char* path, const NetemCondition& condition, uint32_t nSlots, uint64_t seed)
{
    ProfileWriter writer;
    if (!openProfileWriter(path, writer))
        return false;
    NetemGenerator generator = startNetem(condition, seed);
    for (uint32_t k = 0; k < nSlots; ++k)
        writeProfileEntry(writer, nextNetemEntry(generator));
    return closeProfileWriter(writer);
}

} // namespace delayline

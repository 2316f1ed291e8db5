/*
 * Answers slot lookups either by indexing a stored profile cyclically or by drawing netem entries
 * in order into a ring, which lets recent slots be asked for again in any order.
 */
#include "gen/entrysource.h"

namespace delayline {

void startProfileSource(EntrySource& source, DelayProfile profile, uint32_t offset)
{
    source.netem = false;
    source.profile = std::move(profile);
    source.offset = offset;
}

void startNetemSource(EntrySource& source, const NetemCondition& condition, uint64_t seed, uint32_t offset)
{
    source.netem = true;
    source.condition = condition;
    // Started from the source's own copy of the condition, which the generator goes on pointing
    // at.
    source.generator = startNetem(source.condition, seed);
    source.offset = offset;
    for (uint32_t i = 0; i < offset; ++i)
        (void)nextNetemEntry(source.generator);
    source.window.assign(NETEM_WINDOW, 0);
    source.drawn = 0;
    source.firstEntry = entryOf(source, 0);
}

int32_t entryOf(EntrySource& source, int64_t slot)
{
    if (!source.netem) {
        uint32_t index = source.offset + static_cast<uint32_t>(slot); // mod 2^32, negative slots included
        return source.profile[index % source.profile.size()];
    }
    if (slot < 0 || slot < source.drawn - NETEM_WINDOW || slot >= source.drawn + NETEM_LEAD)
        return source.firstEntry;
    // Skipped slots are drawn too, keeping each entry tied to its slot number.
    while (source.drawn <= slot)
        source.window[static_cast<size_t>(source.drawn++ % NETEM_WINDOW)] = nextNetemEntry(source.generator);
    return source.window[static_cast<size_t>(slot % NETEM_WINDOW)];
}

} // namespace delayline

// The netem word parser and the distribution table parser on arbitrary bytes:
// the words (separated by white space) up to the first NUL, a table's text
// after it. Either is refused with its message, or the condition draws
// entries that are -1 only under a loss model, 0 or more otherwise, 0 where
// the delay is 0, and the same entries a second time.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gen/netem.h"

using namespace delayline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t nul = bytes.find('\0');
    std::string wordText = bytes.substr(0, nul);
    std::vector<std::string> words;
    for (size_t at = wordText.find_first_not_of(" \t\n"); at != std::string::npos;
         at = wordText.find_first_not_of(" \t\n", at)) {
        size_t end = wordText.find_first_of(" \t\n", at);
        words.push_back(wordText.substr(at, end - at));
        at = end;
    }
    NetemCondition condition;
    if (!parseNetemWords(words, condition, "fuzz"))
        return 0;
    if (!condition.distribution.empty()) {
        std::string table = nul == std::string::npos ? "" : bytes.substr(nul + 1);
        if (!parseDistributionTable(table, "fuzz", condition.delay.table))
            return 0;
        if (condition.delay.table.empty() || condition.delay.table.size() > MAX_TABLE_VALUES)
            std::abort();
    }
    NetemGenerator first = startNetem(condition, 1), second = startNetem(condition, 1);
    for (int k = 0; k < 64; ++k) {
        int64_t entry = nextNetemEntry(first);
        if (entry != nextNetemEntry(second) || entry < -1 || (entry == -1 && condition.loss == LossKind::NONE) ||
            (entry > 0 && !condition.haveDelay))
            std::abort();
    }
    return 0;
}

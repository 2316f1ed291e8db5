// Clock skew across route changes: captures built here, 20 ms packets at
// 8 kHz, whose base delay steps (a route change) while the capture clock
// runs at a known skew; and paths with no step, stationary or congested,
// on which none may be found.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/captureprofile.h"
#include "capture_builder.h"

using namespace delayline;
using namespace delayline::testcapture;

namespace {

struct Step {
    double atSeconds;
    double ms;
};

// How a built capture's packets travel.
struct Path {
    double seconds = 600;
    double ppm = 0;             // of the capture clock, until skewFrom
    double laterPpm = 0;        // from skewFrom on
    double skewFrom = HUGE_VAL; // true time, s
    std::vector<Step> steps;    // of the base delay (30 ms), at send times
    double queueMs = 15;        // mean of the exponential queueing
    int floorEvery = 0;         // every Nth packet has no queueing (0: none)
    double loss = 0.005;
    bool congestion = false; // 120 s to 180 s: queues rise to 400 ms over 30 s and drain over 30 s
    unsigned seed = 1;
};

// The capture clock's reading at true time `s` (seconds).
double captureClock(const Path& path, double s)
{
    if (s < path.skewFrom)
        return s * (1 + path.ppm * 1e-6);
    return path.skewFrom * (1 + path.ppm * 1e-6) + (s - path.skewFrom) * (1 + path.laterPpm * 1e-6);
}

std::vector<SentPacket> build(const Path& path)
{
    std::mt19937_64 random(path.seed);
    std::exponential_distribution<double> queue(1 / path.queueMs);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<SentPacket> packets;
    const int count = static_cast<int>(path.seconds * 50);
    for (int k = 0; k < count; ++k) {
        const double sent = 0.02 * k;
        double ms = 30;
        for (const Step& step : path.steps)
            ms += sent >= step.atSeconds ? step.ms : 0;
        if (path.congestion && sent >= 120 && sent < 180)
            ms += 400 * (sent < 150 ? (sent - 120) / 30 : (180 - sent) / 30);
        ms += path.floorEvery != 0 && k % path.floorEvery == 0 ? 0 : queue(random);
        const bool lost = uniform(random) < path.loss;
        if (lost && k != 0 && k != count - 1)
            continue;
        const double arrival = captureClock(path, sent + ms / 1000);
        packets.push_back({1000000000000LL + std::llround(arrival * 1e9), static_cast<uint16_t>(k),
                           static_cast<uint32_t>(160 * k)});
    }
    return packets;
}

CaptureProfile profileOfPath(const Path& path, SkewChoice skew = SkewChoice::None)
{
    CaptureProfileSettings settings;
    settings.clockRate = 8000;
    settings.skew = skew;
    CaptureProfile result;
    EXPECT_TRUE(profileOf(build(path), settings, result));
    return result;
}

// The summary line that starts with `start`.
std::string lineOf(const CaptureProfile& result, const std::string& start)
{
    const std::string summary = formatCaptureSummary(result);
    const size_t at = summary.find("\n" + start);
    return at == std::string::npos ? summary : summary.substr(at + 1, summary.find('\n', at + 1) - at - 1);
}

} // namespace

// Steps of -20 and +30 ms halfway and of +10 then -10 ms, at +37 and -80
// ppm over 10 minutes: the skew within 2 ppm of the truth, every step found
// within 5 s and 2 ms; --skew auto takes the skew out and keeps the steps.
TEST(CaptureRoutes, StepsOfTheBaseDelayAreFoundAndTheSkewStaysTrue)
{
    const std::vector<std::vector<Step>> shapes = {{{300, -20}}, {{300, 30}}, {{200, 10}, {400, -10}}};
    unsigned seed = 1;
    for (double ppm : {37.0, -80.0}) {
        for (const std::vector<Step>& steps : shapes) {
            Path path;
            path.ppm = ppm;
            path.steps = steps;
            path.seed = seed++;
            const CaptureProfile result = profileOfPath(path);
            const std::string name = std::to_string(ppm) + " ppm, " + std::to_string(steps.size()) + " steps from " +
                                     std::to_string(steps[0].ms) + " ms";
            ASSERT_TRUE(result.skewKnown) << name << "\n" << formatCaptureSummary(result);
            EXPECT_NEAR(result.skewPpm, ppm, 2) << name;
            ASSERT_EQ(result.routeChanges.size(), steps.size()) << name << "\n" << formatCaptureSummary(result);
            for (size_t k = 0; k < steps.size(); ++k) {
                EXPECT_NEAR(result.routeChanges[k].atSeconds, steps[k].atSeconds, 5) << name;
                EXPECT_NEAR(static_cast<double>(result.routeChanges[k].ms), steps[k].ms, 2) << name;
            }

            const CaptureProfile removed = profileOfPath(path, SkewChoice::Auto);
            EXPECT_EQ(removed.skewRemovedPpm, result.skewPpm) << name;
            EXPECT_EQ(lineOf(removed, "route changes: "), lineOf(result, "route changes: ")) << name;
            // With the drift out, the profile's floor is flat on each segment: its first and
            // last minute's lowest entries differ by the steps alone.
            const std::vector<int32_t> entries(removed.profile.begin(), removed.profile.end());
            auto lowest = [&entries](size_t from, size_t to) {
                int32_t low = INT32_MAX;
                for (size_t k = from; k < to; ++k)
                    low = entries[k] >= 0 ? std::min(low, entries[k]) : low;
                return low;
            };
            double total = 0;
            for (const Step& step : steps)
                total += step.ms;
            EXPECT_NEAR(lowest(entries.size() - 3000, entries.size()) - lowest(0, 3000), total, 2) << name;
        }
    }
}

// The summary's exact lines, on a path whose floor every tenth packet
// touches: two steps, then segments at +37 and +52 ppm that disagree, with
// --skew auto removing nothing and a stated skew removed still.
TEST(CaptureRoutes, TheSummaryLinesOfRouteChangesAndOfSegmentsThatDisagree)
{
    Path path;
    path.ppm = 37;
    path.steps = {{200, 10}, {400, -10}};
    path.floorEvery = 10;
    CaptureProfile result = profileOfPath(path);
    EXPECT_EQ(lineOf(result, "clock skew: "), "clock skew: +37.0 ppm (kept in the profile; --skew auto removes it)");
    EXPECT_EQ(lineOf(result, "route changes: "), "route changes: 2 (at 200.0 s: +10 ms; at 400.0 s: -10 ms)");
    const std::string summary = formatCaptureSummary(result);
    EXPECT_NE(summary.find("clock skew: +37.0 ppm (kept in the profile; --skew auto removes it)\nroute changes: 2 ("),
              std::string::npos)
        << summary;

    Path split;
    split.ppm = 37;
    split.laterPpm = 52;
    split.skewFrom = 300.03;
    split.steps = {{300, 20}};
    split.floorEvery = 10;
    const std::string disagree = "clock skew: unknown (segments disagree: +37.0, +52.0 ppm";
    const std::string changes = "route changes: 1 (at 300.0 s: +20 ms)";
    result = profileOfPath(split);
    EXPECT_EQ(lineOf(result, "clock skew: "), disagree + ")");
    EXPECT_EQ(lineOf(result, "route changes: "), changes);
    const CaptureProfile none = result;
    result = profileOfPath(split, SkewChoice::Auto);
    EXPECT_EQ(lineOf(result, "clock skew: "), disagree + "; --skew auto removed nothing)");
    EXPECT_EQ(lineOf(result, "route changes: "), changes);
    EXPECT_EQ(result.skewRemovedPpm, 0);
    EXPECT_EQ(std::vector<int32_t>(result.profile.begin(), result.profile.end()),
              std::vector<int32_t>(none.profile.begin(), none.profile.end()));

    CaptureProfileSettings settings;
    settings.clockRate = 8000;
    settings.skew = SkewChoice::Stated;
    settings.skewPpm = 40;
    ASSERT_TRUE(profileOf(build(split), settings, result));
    EXPECT_EQ(lineOf(result, "clock skew: "), disagree + "; +40.0 ppm removed)");

    // A stationary path says so too.
    Path still;
    still.seconds = 60;
    EXPECT_EQ(lineOf(profileOfPath(still), "route changes: "), "route changes: 0");
}

// No step where the base delay holds: exponential queueing of mean 15 ms at
// 0.5 % and at 20 % loss, and a congestion episode (queues rising to 400 ms
// over 30 s and draining over 30 s) at 8 % loss, 20 seeds each, the skew
// within 2 ppm.
TEST(CaptureRoutes, NoRouteChangeOnAPathWithoutOne)
{
    struct Case {
        const char* name;
        double loss;
        bool congestion;
    };
    for (const Case& c : {Case{"0.5 % loss", 0.005, false}, Case{"20 % loss", 0.2, false},
                          Case{"congestion, 8 % loss", 0.08, true}}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            Path path;
            path.seconds = 300;
            path.ppm = seed % 2 == 0 ? 37 : -80;
            path.loss = c.loss;
            path.congestion = c.congestion;
            path.seed = 100 + seed;
            const CaptureProfile result = profileOfPath(path);
            EXPECT_EQ(lineOf(result, "route changes: "), "route changes: 0") << c.name << ", seed " << seed;
            EXPECT_TRUE(result.skewKnown) << c.name << ", seed " << seed;
            EXPECT_NEAR(result.skewPpm, path.ppm, 2) << c.name << ", seed " << seed;
        }
    }
}

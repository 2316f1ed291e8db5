// The netem models against closed forms computed here, over a million slots
// or more. Tolerances: a Kolmogorov-Smirnov distance below 1.63 / sqrt(n)
// (its 1 % point for n independent values; conservative for discrete
// distributions), and means within 5 standard errors. Correlated draws count
// as n (1 - c) / (1 + c) independent ones, c a bound of their lag-1
// correlation: a Gaussian pair of correlation C has maximal correlation C, so
// any function of an AR(1) process has lag-j correlation at most C^j, and a
// function of a two-state chain at most its eigenvalue 1 - p - r to the j.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gen/correlated.h"
#include "gen/delaycorrelation.h"
#include "gen/delaytable.h"
#include "gen/lossstate.h"
#include "gen/netem.h"
#include "gen/netemwords.h"
#include "testutil.h"

using namespace delayline;

namespace {

// DELAYLINE_TEST_MULTIARCH has to be defined by the build as a string literal, since it is joined
// with its neighbours here. The last test expects this same folder first in the default search.
const char* const TABLE_FOLDER = "/usr/lib/" DELAYLINE_TEST_MULTIARCH "/tc";

// The reference for normalCdf. Going through erfc keeps the digits of the lower tail, where 1 +
// erf would cancel them.
double phiByErfc(double x)
{
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// Parsing fills in only the name of a distribution; its values are loaded here, before a generator
// is started from the condition. Failures are reported and the condition is returned all the same.
NetemCondition condition(const std::vector<std::string>& words)
{
    NetemCondition c;
    EXPECT_TRUE(parseNetemWords(words, c, "netem_test"));
    if (!c.distribution.empty()) {
        EXPECT_TRUE(loadDistributionTable(c.distribution, c.delay.table));
    }
    return c;
}

// A new generator is started on each call, so equal conditions and seeds give equal entries; the
// comparison of streams slot by slot rests on this. An entry is a delay in ms, or negative for a
// loss.
std::vector<int32_t> draw(const NetemCondition& c, size_t n, uint64_t seed = 1)
{
    NetemGenerator g = startNetem(c, seed);
    std::vector<int32_t> entries(n);
    for (int32_t& e : entries)
        e = nextNetemEntry(g);
    return entries;
}

// The largest distance between the empirical distribution of `values` and
// `expected` (value -> probability), both over integers.
double ksDistance(const std::vector<int32_t>& values, const std::map<int32_t, double>& expected)
{
    std::map<int32_t, double> seen;
    for (int32_t v : values)
        seen[v] += 1.0 / values.size();
    // The values of both sides in rising order. Both distribution functions are flat between these
    // points, so the largest gap is at one of them. A value found on one side only still counts:
    // {1, 1, 2, 4} against halves at 1 and 2 gives gaps of 0, 0.25 and 0.
    std::map<int32_t, bool> points;
    for (auto& [v, p] : seen)
        points[v] = true;
    for (auto& [v, p] : expected)
        points[v] = true;
    double a = 0, b = 0, worst = 0;
    for (auto& [v, unused] : points) {
        a += seen.count(v) ? seen[v] : 0.0;
        b += expected.count(v) ? expected.at(v) : 0.0;
        worst = std::max(worst, std::fabs(a - b));
    }
    return worst;
}

// For a million values the limit is 0.00163; with c = 0.5 they count as 333333 and it widens to
// 0.00282. c must stay below 1.
double ksLimit(double n, double c = 0.0)
{
    return 1.63 / std::sqrt(n * (1 - c) / (1 + c));
}

// The covariance is averaged over its n - 1 pairs, the variance over n values. Needs at least two
// values that are not all equal, or it divides by 0.
template <typename T>
double lag1Correlation(const std::vector<T>& x)
{
    double mean = 0;
    for (T v : x)
        mean += v;
    mean /= x.size();
    double var = 0, cov = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        var += (x[i] - mean) * (x[i] - mean);
        if (i + 1 < x.size())
            cov += (x[i] - mean) * (x[i + 1] - mean);
    }
    return (cov / (x.size() - 1)) / (var / x.size());
}

// A table read here, apart from the code under test.
std::vector<int> readTable(const std::string& path)
{
    // A file that cannot be opened gives an empty table, which the tests take as the sign to skip.
    std::ifstream in(path);
    std::vector<int> values;
    std::string line;
    while (std::getline(in, line)) {
        // A comment may be indented, so the first character that is not a blank decides. An empty
        // line passes this test and yields no numbers.
        if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == '#')
            continue;
        std::istringstream words(line);
        int v;
        while (words >> v)
            values.push_back(v);
    }
    return values;
}

// Each comparison adds 0 or 1. The series must not be empty.
double lossShare(const std::vector<int32_t>& entries)
{
    size_t lost = 0;
    for (int32_t e : entries)
        lost += e < 0;
    return static_cast<double>(lost) / entries.size();
}

// 5 standard errors of the share of a 0/1 series of rate p over n values of
// lag-j correlation at most c^j.
double shareTolerance(double p, double n, double c)
{
    // For a rate of 0.02 over 2000000 independent slots this is about 0.0005; c must be below 1.
    return 5 * std::sqrt(p * (1 - p) / n * (1 + c) / (1 - c));
}

// The distribution of TIME + value JITTER / 8192 over a table's values,
// rounded half away from zero and held at 0.
std::map<int32_t, double> tableDelays(const std::vector<int>& table, double time, double jitter)
{
    std::map<int32_t, double> expected;
    for (int v : table)
        expected[std::max(0, static_cast<int>(std::round(time + v * jitter / 8192.0)))] += 1.0 / table.size();
    return expected;
}

} // namespace

TEST(NetemNormal, PhiAndExpAgreeWithTheLibrary)
{
    // An absolute bound suits values between 0 and 1. The exponential further down gets a relative
    // one, as exp(-40) is about 4e-18 and an absolute bound of this size would pass any tiny
    // result.
    for (double x = -8.4; x <= 8.4; x += 0.01)
        ASSERT_NEAR(normalCdf(x), phiByErfc(x), 2e-15) << x;
    EXPECT_EQ(normalCdf(0.0), 0.5);
    // The true value is about 1e-19, so equality asks for a result of exactly 0 this far out, and
    // of exactly 1 on the other side.
    EXPECT_EQ(normalCdf(-9.0), 0.0);
    EXPECT_EQ(normalCdf(9.0), 1.0);
    for (double x = -40; x <= 0; x += 0.037)
        ASSERT_NEAR(portableExp(x), std::exp(x), 1e-15 * std::exp(x)) << x;
}

TEST(NetemNormal, DrawsAreStandardNormal)
{
    const size_t n = 1000000;
    NormalSource source{seededRandom(7)};
    std::vector<double> z(n);
    for (double& v : z)
        v = nextNormal(source);
    std::sort(z.begin(), z.end());
    double worst = 0, mean = 0, square = 0;
    for (size_t i = 0; i < n; ++i) {
        double f = phiByErfc(z[i]);
        // The empirical distribution jumps from i / n to (i + 1) / n at this value, so the largest
        // gap can be on either side of the jump.
        worst = std::max({worst, std::fabs(f - static_cast<double>(i) / n), std::fabs(f - static_cast<double>(i + 1) / n)});
        mean += z[i] / n;
        square += z[i] * z[i] / n;
    }
    EXPECT_LT(worst, ksLimit(n));
    // The mean of n standard normal values has a standard error of 1 / sqrt(n). A squared value
    // has variance 2, hence the sqrt(2 / n) for the mean square.
    EXPECT_NEAR(mean, 0.0, 5 / std::sqrt(n));
    EXPECT_NEAR(square, 1.0, 5 * std::sqrt(2.0 / n));
}

TEST(NetemCorrelation, UniformMarginalAndTheAskedLag1Correlation)
{
    const size_t n = 2000000;
    for (double c : {0.0, 0.25, 0.75, 0.95}) {
        CorrelatedUniform source = startCorrelatedUniform(11, c);
        std::vector<double> u(n);
        for (double& v : u)
            v = nextCorrelatedUniform(source);
        // The correlation of Phi(z) for a Gaussian pair of correlation C.
        EXPECT_NEAR(lag1Correlation(u), 6 / M_PI * std::asin(c / 2), 5 / std::sqrt(n * (1 - c) / (1 + c))) << c;
        std::sort(u.begin(), u.end());
        double worst = 0;
        // Only the lower side of each jump is compared; the upper one differs by 1 / n = 5e-7, far
        // below the limit.
        for (size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::fabs(u[i] - static_cast<double>(i) / n));
        EXPECT_LT(worst, ksLimit(n, c)) << c;
        // After the sort these two are the extremes, so the whole draw lies in [0, 1).
        EXPECT_GE(u.front(), 0.0);
        EXPECT_LT(u.back(), 1.0);
    }
}

TEST(NetemDelay, UniformJitterHasItsShape)
{
    // delay 100ms 20ms: uniform on [80, 120), rounded to the nearest ms: 80
    // and 120 take half a ms each, 81 to 119 a whole one.
    std::map<int32_t, double> expected;
    for (int d = 80; d <= 120; ++d)
        expected[d] = (d == 80 || d == 120 ? 0.5 : 1.0) / 40;
    const size_t n = 1000000;
    for (const char* correlation : {"0%", "50%"}) {
        NetemCondition c = condition({"delay", "100ms", "20ms", correlation});
        std::vector<int32_t> e = draw(c, n);
        EXPECT_LT(ksDistance(e, expected), ksLimit(n, delaySourceCorrelation(c.delay))) << correlation;
    }
    // Below 0 is held at 0: delay 5ms 10ms spreads [-5, 15).
    std::vector<int32_t> e = draw(condition({"delay", "5ms", "10ms"}), n);
    std::map<int32_t, double> low{{0, 5.5 / 20}};
    for (int d = 1; d <= 15; ++d)
        low[d] = (d == 15 ? 0.5 : 1.0) / 20;
    EXPECT_LT(ksDistance(e, low), ksLimit(n));
}

TEST(NetemDelay, TablesGiveTheirOwnDistribution)
{
    for (const char* name : {"normal", "pareto", "paretonormal"}) {
        std::vector<int> table = readTable(std::string(TABLE_FOLDER) + "/" + name + ".dist");
        if (table.empty())
            GTEST_SKIP() << "no " << name << ".dist in " << TABLE_FOLDER << " (apt-get install iproute2)";
        ASSERT_EQ(table.size(), 4096u);
        // Each entry 1/size, at TIME + value JITTER / 8192 rounded half away from zero, held at 0.
        std::map<int32_t, double> expected = tableDelays(table, 150, 40);
        const size_t n = 1000000;
        for (const char* correlation : {"0", "60%"}) {
            NetemCondition c = condition({"delay", "150ms", "40ms", correlation, "distribution", name});
            std::vector<int32_t> e = draw(c, n, 3);
            EXPECT_LT(ksDistance(e, expected), ksLimit(n, delaySourceCorrelation(c.delay))) << name << " " << correlation;
        }
    }
}

TEST(NetemDelay, NormalTableDelaysHaveTheAskedCorrelation)
{
    if (readTable(std::string(TABLE_FOLDER) + "/normal.dist").empty())
        GTEST_SKIP() << "no normal.dist in " << TABLE_FOLDER;
    // A tight bound where the law is close to the source's own: the rounding
    // to ms takes less than 0.001 from C.
    const size_t n = 2000000;
    for (double c : {0.25, 0.5, 0.9}) {
        std::string percent = std::to_string(c * 100) + "%";
        std::vector<int32_t> e = draw(condition({"delay", "200ms", "50ms", percent, "distribution", "normal"}), n);
        EXPECT_NEAR(lag1Correlation(e), c, 0.001 + 5 * (1 - c * c) / std::sqrt(n)) << c;
    }
}

TEST(NetemDelay, DelaysHaveTheAskedCorrelationWhateverTheLaw)
{
    // A jitter of 100 ms makes the rounding to ms take less than 1e-4 from
    // the correlation; a delay of 1 s keeps every table above 0. The
    // sanitizer build, much slower, checks the same sums on a quarter of the
    // slots (0.01 is still about 5 standard errors there, 10 on a million).
#ifdef DELAYLINE_SANITIZED
    const size_t n = 250000;
#else
    const size_t n = 1000000;
#endif
    for (const char* name : {"", "normal", "pareto", "paretonormal"}) {
        std::map<int32_t, double> expected;
        if (*name == '\0') {
            for (int d = 900; d <= 1100; ++d)
                expected[d] = (d == 900 || d == 1100 ? 0.5 : 1.0) / 200;
        } else {
            std::vector<int> table = readTable(std::string(TABLE_FOLDER) + "/" + name + ".dist");
            if (table.empty())
                GTEST_SKIP() << "no " << name << ".dist in " << TABLE_FOLDER << " (apt-get install iproute2)";
            expected = tableDelays(table, 1000, 100);
        }
        for (const char* percent : {"25%", "50%", "90%"}) {
            std::vector<std::string> words = {"delay", "1000ms", "100ms", percent};
            if (*name != '\0')
                words.insert(words.end(), {"distribution", name});
            NetemCondition c = condition(words);
            std::vector<int32_t> e = draw(c, n, 5);
            double asked = std::atof(percent) / 100;
            EXPECT_NEAR(lag1Correlation(e), asked, 0.01) << name << " " << percent;
            // The marginal is the law's: the source's own correlation bounds the draws' dependence.
            EXPECT_LT(ksDistance(e, expected), ksLimit(n, delaySourceCorrelation(c.delay))) << name << " " << percent;
        }
    }
}

// Closed forms: uniform jitter has rho(r) = (6 / pi) asin(r / 2), a table
// of two values (a step at the median) rho(r) = (2 / pi) asin(r).
TEST(NetemDelay, SourceCorrelationAgainstClosedForms)
{
    DelayModel uniform, step, flat;
    uniform.jitter = step.jitter = flat.jitter = 10;
    step.table = {-8192, 8192};
    flat.table = {300, 300, 300};
    for (double c : {0.01, 0.25, 0.5, 0.75, 0.9, 0.99, 0.999}) {
        uniform.correlation = step.correlation = flat.correlation = c;
        EXPECT_NEAR(delaySourceCorrelation(uniform), 2 * std::sin(M_PI * c / 6), 2e-9) << c;
        EXPECT_NEAR(delayCorrelationAt(uniform, 2 * std::sin(M_PI * c / 6)), c, 1e-12) << c;
        // A jump's series falls slowly; near 1 its tail is what the rest stands for.
        EXPECT_NEAR(delaySourceCorrelation(step), std::sin(M_PI * c / 2), c < 0.95 ? 2e-9 : 5e-8) << c;
        EXPECT_EQ(delaySourceCorrelation(flat), 0.0) << c;
    }
    for (double r : {0.3, 0.9, 0.999, 0.99999})
        EXPECT_NEAR(delayCorrelationAt(step, r), 2 / M_PI * std::asin(r), 1e-6) << r;
    // The ends, exactly; in between the source climbs with the correlation asked.
    for (DelayModel* m : {&uniform, &step}) {
        m->correlation = 0.0;
        EXPECT_EQ(delaySourceCorrelation(*m), 0.0);
        m->correlation = 1.0;
        EXPECT_EQ(delaySourceCorrelation(*m), 1.0);
        double last = 0.0;
        for (int percent = 1; percent < 100; ++percent) {
            m->correlation = percent / 100.0;
            double r = delaySourceCorrelation(*m);
            EXPECT_GT(r, last) << percent;
            last = r;
        }
        EXPECT_LT(last, 1.0);
    }
    EXPECT_TRUE(isConstantTable(flat));
    EXPECT_FALSE(isConstantTable(step));
    EXPECT_FALSE(isConstantTable(uniform));
}

// An uneven table of far-apart jumps against the bivariate normal, by
// direct integration: for jumps d_i at t_i, Cov = sum_(i,k) d_i d_k
// (P(X >= t_i, Y >= t_k) - P(X >= t_i) P(Y >= t_k)), Y = r X + sqrt(1 - r^2) W.
TEST(NetemDelay, SourceCorrelationOfAnUnevenTable)
{
    DelayModel model;
    model.jitter = 10;
    model.table = {-16384, 0, 0, 0, 0, 0, 0, 24576};
    auto phi = [](double x) { return std::exp(-x * x / 2) / std::sqrt(2 * M_PI); };
    auto quantile = [](double p) {
        double low = -10, high = 10;
        for (int i = 0; i < 200; ++i)
            (phiByErfc((low + high) / 2) < p ? low : high) = (low + high) / 2;
        return (low + high) / 2;
    };
    const double place[] = {quantile(1.0 / 8), quantile(7.0 / 8)}, jump[] = {16384, 24576};
    double mean = 0, square = 0;
    for (int v : model.table) {
        mean += v / 8.0;
        square += static_cast<double>(v) * v / 8.0;
    }
    auto rho = [&](double r) {
        double s = std::sqrt(1 - r * r), cov = 0;
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k) {
                // P(X >= a, Y >= b) by Simpson's rule over x from a to a + 12.
                double a = place[i], b = place[k], h = 12.0 / 20000, both = 0;
                for (int q = 0; q <= 20000; ++q) {
                    double x = a + q * h, f = phi(x) * phiByErfc((r * x - b) / s);
                    both += f * (q == 0 || q == 20000 ? 1 : q % 2 ? 4 : 2) * h / 3;
                }
                cov += jump[i] * jump[k] * (both - (1 - phiByErfc(a)) * (1 - phiByErfc(b)));
            }
        return cov / (square - mean * mean);
    };
    for (double r : {0.3, 0.7, 0.95})
        EXPECT_NEAR(delayCorrelationAt(model, r), rho(r), 1e-6) << r;
    for (double c : {0.25, 0.5, 0.9}) {
        model.correlation = c;
        EXPECT_NEAR(rho(delaySourceCorrelation(model)), c, 1e-6) << c;
    }
}

TEST(NetemLoss, RandomLossRateAndCorrelation)
{
    const size_t n = 2000000;
    struct Case {
        std::vector<std::string> words;
        double p, c;
    };
    // The word "random" and the percent signs may be left out; without a second number the losses
    // are independent.
    const Case cases[] = {{{"loss", "2%"}, 0.02, 0.0},
                          {{"loss", "random", "10%", "50%"}, 0.10, 0.5},
                          {{"loss", "30", "85"}, 0.30, 0.85}};
    for (const Case& k : cases) {
        std::vector<int32_t> e = draw(condition(k.words), n);
        EXPECT_NEAR(lossShare(e), k.p, shareTolerance(k.p, n, k.c)) << k.p;
        // The correlation is asked of the losses themselves, as a series of 0 and 1, and not
        // merely of a random value behind them.
        std::vector<int> lost(n);
        for (size_t i = 0; i < n; ++i)
            lost[i] = e[i] < 0;
        EXPECT_NEAR(lag1Correlation(lost), k.c, 5 * std::sqrt((1 + k.c) / ((1 - k.c) * n))) << k.p;
    }
}

TEST(NetemLoss, GilbertElliottStationaryRate)
{
    const size_t n = 4000000;
    struct Case {
        std::vector<std::string> words;
        double p, r, lossBad, lossGood;
    };
    const Case cases[] = {{{"loss", "gemodel", "1%", "10%", "70%", "0.1%"}, 0.01, 0.10, 0.70, 0.001},
                          {{"loss", "gemodel", "5%"}, 0.05, 0.95, 1.0, 0.0}, // netem's defaults
                          {{"loss", "gemodel", "2", "20", "100", "1"}, 0.02, 0.20, 1.0, 0.01}};
    for (const Case& k : cases) {
        // The share of time in the bad state. The first case gives 0.01 / 0.11 = 0.0909 and a loss
        // rate of 0.0909 * 0.7 + 0.9091 * 0.001 = 0.0645. In the second, 1 - p - r is 0: the slots
        // are independent and the tolerance is at its narrowest.
        double bad = k.p / (k.p + k.r);
        double rate = bad * k.lossBad + (1 - bad) * k.lossGood;
        EXPECT_NEAR(lossShare(draw(condition(k.words), n)), rate, shareTolerance(rate, n, 1 - k.p - k.r)) << k.p;
    }
}

// The long-run share of each state of the four-state chain from state 1,
// by averaging its distribution over many steps.
std::vector<double> longRunShares(const StateModelParams& s)
{
    // Row i holds the chances of going from state i + 1 to each state, and each row adds up to 1.
    // State 4 is left for state 1 after one slot.
    double m[4][4] = {{1 - s.p13 - s.p14, 0, s.p13, s.p14},
                      {0, 1 - s.p23, s.p23, 0},
                      {s.p31, s.p32, 1 - s.p31 - s.p32, 0},
                      {1, 0, 0, 0}};
    std::vector<double> at{1, 0, 0, 0}, sum(4, 0.0);
    const int steps = 1000000;
    // The average is taken because the distribution itself need not settle: with p14 = 1 the chain
    // swaps between states 1 and 4 for ever, and only the average reaches a half for each.
    for (int t = 0; t < steps; ++t) {
        std::vector<double> next(4, 0.0);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                next[j] += at[i] * m[i][j];
        at = next;
        for (int j = 0; j < 4; ++j)
            sum[j] += at[j] / steps;
    }
    return sum;
}

TEST(NetemLoss, FourStateModelSharesAndRate)
{
    // Beside ordinary chains these hold the edge cases: with p31 and p32 both 0 the chain stays in
    // state 3, with p23 = 0 it ends in state 2, with p31 = 0 and p32 above 0 it leaves state 1 for
    // good, and with p13 = 0 it never gets to states 2 and 3. A formula dividing by one of these
    // would fail here.
    const StateModelParams params[] = {
        {0.02, 0.30, 0.05, 0.40, 0.01}, {0.05, 0.95, 0.0, 1.0, 0.0}, {0.1, 0.0, 0.3, 0.2, 0.0},
        {0.1, 0.0, 0.0, 1.0, 0.0},      {0.0, 1.0, 0.0, 1.0, 0.2},   {0.1, 0.5, 0.2, 0.0, 0.1},
        {0.0, 1.0, 0.0, 1.0, 1.0},
    };
    for (const StateModelParams& s : params) {
        std::vector<double> want = longRunShares(s);
        std::array<double, 4> have = stateModelShares(s);
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(have[j], want[j], 1e-4) << s.p13 << " " << s.p31 << " state " << j + 1;
    }
    // The loss rate: pi3 + pi4. Its standard error from 100 batches of the run.
    const size_t n = 4000000, batches = 100;
    // The words give p13, p31, p32, p23 and p14 in this order, the same values as params[0].
    std::vector<int32_t> e = draw(condition({"loss", "state", "2%", "30%", "5%", "40%", "1%"}), n);
    std::vector<double> want = longRunShares(params[0]);
    double mean = lossShare(e), spread = 0;
    // The sum becomes the sample variance of the batch rates; divided by the number of batches it
    // is the variance of the overall rate. Each batch has 40000 slots, so the correlation between
    // nearby slots is already in the spread and needs no bound of its own.
    for (size_t b = 0; b < batches; ++b) {
        std::vector<int32_t> part(e.begin() + b * (n / batches), e.begin() + (b + 1) * (n / batches));
        spread += (lossShare(part) - mean) * (lossShare(part) - mean) / (batches - 1);
    }
    EXPECT_NEAR(mean, want[2] + want[3], 5 * std::sqrt(spread / batches));
}

TEST(NetemReorder, ShareSentAtOnce)
{
    const size_t n = 2000000;
    std::vector<int32_t> e = draw(condition({"delay", "100ms", "reorder", "25%", "50%"}), n);
    size_t zero = 0;
    for (int32_t v : e) {
        // A packet sent at once has the entry 0 and the others the fixed delay; with no jitter
        // nothing else may occur.
        ASSERT_TRUE(v == 0 || v == 100) << v;
        zero += v == 0;
    }
    EXPECT_NEAR(static_cast<double>(zero) / n, 0.25, shareTolerance(0.25, n, 0.5));
}

TEST(NetemStreams, AddingLossOrReorderKeepsTheKeptDelays)
{
    const size_t n = 1000000;
    std::vector<std::string> delay = {"delay", "100ms", "20ms", "25%", "distribution", "normal"};
    std::vector<std::string> lossy = delay, reordered = delay;
    for (const char* w : {"loss", "gemodel", "1%", "10%", "70%", "0.1%"})
        lossy.push_back(w);
    // Skips the six delay words already there, so this condition has delay, loss and then reorder.
    reordered.insert(reordered.end(), lossy.begin() + 6, lossy.end());
    for (const char* w : {"reorder", "5%"})
        reordered.push_back(w);
    // All of these use the default seed; comparing them slot by slot means something only because
    // of that.
    std::vector<int32_t> plain = draw(condition(delay), n), withLoss = draw(condition(lossy), n),
                         both = draw(condition(reordered), n);
    std::vector<int32_t> lossAlone = draw(condition({"loss", "gemodel", "1%", "10%", "70%", "0.1%"}), n);
    size_t lost = 0, sentAtOnce = 0;
    for (size_t k = 0; k < n; ++k) {
        ASSERT_TRUE(withLoss[k] < 0 || withLoss[k] == plain[k]) << k;
        ASSERT_EQ(withLoss[k] < 0, lossAlone[k] < 0) << k; // the losses do not depend on the delay either
        // Reordering may only turn a kept delay into 0. It must neither bring back a lost slot nor
        // lose another.
        ASSERT_TRUE(both[k] == withLoss[k] || (both[k] == 0 && withLoss[k] >= 0)) << k;
        lost += withLoss[k] < 0;
        sentAtOnce += both[k] != withLoss[k];
    }
    // Without a single loss or reordered slot the comparisons above would hold trivially.
    EXPECT_GT(lost, 0u);
    EXPECT_GT(sentAtOnce, 0u);
}

TEST(NetemWords, UnitsAndDefaults)
{
    struct Case {
        const char* time;
        int32_t entry;
    };
    // Times are rounded to whole ms with halves going up: 2.5 ms gives 3, 1500 us gives 2 and 499
    // us gives 0. The last case is the largest value an entry can hold.
    const Case cases[] = {{"1s", 1000},      {"0.5sec", 500},   {"20ms", 20},   {"2.5msec", 3}, {"1.49ms", 1},
                          {"1500us", 2},     {"499usec", 0},    {"500us", 1},   {"0ms", 0},     {".25s", 250},
                          {"2147483647ms", 2147483647}};
    for (const Case& c : cases)
        EXPECT_EQ(draw(condition({"delay", c.time}), 1)[0], c.entry) << c.time;

    NetemCondition ge = condition({"loss", "gemodel", "3%"});
    EXPECT_EQ(ge.loss, LossKind::GEMODEL);
    // r left out becomes 1 - p, which makes the losses independent; the bad state then loses
    // everything and the good one nothing.
    EXPECT_DOUBLE_EQ(ge.geModel.r, 0.97);
    EXPECT_EQ(ge.geModel.lossBad, 1.0);
    EXPECT_EQ(ge.geModel.lossGood, 0.0);
    NetemCondition st = condition({"loss", "state", "5"});
    // With p13 alone, p31 becomes 1 - p13 and states 2 and 4 are never entered, so this too is a
    // plain independent loss.
    EXPECT_DOUBLE_EQ(st.stateModel.p31, 0.95);
    EXPECT_EQ(st.stateModel.p32, 0.0);
    EXPECT_EQ(st.stateModel.p23, 1.0);
    EXPECT_EQ(st.stateModel.p14, 0.0);
}

TEST(NetemTables, LookedUpInTcLibDirAndReadWithComments)
{
    TempDir dir;
    writeFile(dir.file("two.dist"), "# two values\n  # indented comment\n-8192\t8192\n\n");
    // The variable holds for the whole process, so it has to be unset again or later tests would
    // look for their tables in this temporary folder. The checks up to that point are EXPECTs,
    // which do not leave the test early.
    setenv("TC_LIB_DIR", dir.path.c_str(), 1);
    std::vector<int16_t> table;
    EXPECT_TRUE(loadDistributionTable("two", table));
    EXPECT_EQ(table, (std::vector<int16_t>{-8192, 8192}));
    EXPECT_EQ(tableFolders(), std::vector<std::string>{dir.path});
    EXPECT_FALSE(loadDistributionTable("normal", table)); // only the folder TC_LIB_DIR names
    unsetenv("TC_LIB_DIR");
    EXPECT_EQ(tableFolders().front(), TABLE_FOLDER);
}

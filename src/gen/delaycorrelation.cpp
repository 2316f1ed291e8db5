#include "gen/delaycorrelation.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gen/normal.h"

namespace delayline {

namespace {

const double PI = 3.14159265358979323846;

// Phi^-1(p) for p in (0, 1) by Newton's method from `start` (a nearby
// quantile converges in a few steps), kept inside a bracket of the root:
// a step that would leave it halves the bracket instead.
double normalQuantile(double p, double start)
{
    double low = -8.5, high = 8.5, t = start;
    for (int i = 0; i < 200; ++i) {
        double miss = normalCdf(t) - p;
        if (miss < 0.0)
            low = t;
        else
            high = t;
        double next = t - miss / normalDensity(t);
        if (!(next > low && next < high))
            next = 0.5 * (low + high);
        double step = next - t;
        t = next;
        if (std::fabs(step) < 1e-13 || high - low < 1e-13)
            break;
    }
    return t;
}

// (3 / pi) binom(2k, k) 16^-k / (2k + 1) at order 2k + 1, for the uniform jitter.
void uniformShares(std::vector<double>& share)
{
    double b = 1.0;
    for (int k = 0; 2 * k + 1 <= HERMITE_TERMS; ++k) {
        if (k > 0)
            b = b * (2 * k - 1) / (8.0 * k);
        share[2 * k + 1] = 3.0 / PI * b / (2 * k + 1);
    }
}

// A table's shares; false for a constant table.
bool tableShares(const std::vector<int16_t>& v, std::vector<double>& share)
{
    int64_t size = static_cast<int64_t>(v.size()), sum = 0, squares = 0;
    for (int16_t x : v) {
        sum += x;
        squares += static_cast<int64_t>(x) * x;
    }
    int64_t spread = size * squares - sum * sum; // size^2 Var g, exactly
    if (spread == 0)
        return false;
    double variance = static_cast<double>(spread) / (static_cast<double>(size) * static_cast<double>(size));
    // Each jump's place t_j and weight (v_j - v_(j-1)) phi(t_j), in LANES
    // columns padded with weight 0 (which adds nothing).
    const int LANES = 8;
    std::vector<double> place, weight;
    double t = 0.0;
    for (int64_t j = 1; j < size; ++j) {
        if (v[j] == v[j - 1])
            continue;
        t = normalQuantile(static_cast<double>(j) / static_cast<double>(size), t);
        place.push_back(t);
        weight.push_back((v[j] - v[j - 1]) * normalDensity(t));
    }
    while (place.size() % LANES != 0) {
        place.push_back(0.0);
        weight.push_back(0.0);
    }
    const int terms = HERMITE_TERMS;
    std::vector<double> root(terms + 1), inverseRoot(terms + 1);
    for (int n = 1; n <= terms; ++n) {
        root[n] = std::sqrt(static_cast<double>(n));
        inverseRoot[n] = 1.0 / root[n];
    }
    // c[n] = sum_j weight_j h_(n-1)(t_j) / sqrt(n), with h_m = He_m / sqrt(m!):
    // h_(m+1) = (t h_m - sqrt(m) h_(m-1)) / sqrt(m + 1). The jumps are added
    // to each c[n] in their order, LANES recurrences run side by side.
    std::vector<double> c(terms + 1, 0.0);
    for (size_t first = 0; first < place.size(); first += LANES) {
        double previous[LANES], h[LANES];
        for (int l = 0; l < LANES; ++l) {
            previous[l] = 0.0;
            h[l] = 1.0;
        }
        for (int n = 1; n <= terms; ++n) {
            for (int l = 0; l < LANES; ++l)
                c[n] += weight[first + l] * h[l];
            for (int l = 0; l < LANES; ++l) {
                double next = (place[first + l] * h[l] - root[n - 1] * previous[l]) * inverseRoot[n];
                previous[l] = h[l];
                h[l] = next;
            }
        }
    }
    for (int n = 1; n <= terms; ++n) {
        double cn = c[n] * inverseRoot[n];
        share[n] = cn * cn / variance;
    }
    return true;
}

// Share of Var g carried by each order n from 1 to HERMITE_TERMS (index
// n), and at HERMITE_TERMS + 1 the rest, so that they sum to 1; empty for a
// constant table.
std::vector<double> hermiteShares(const DelayModel& model)
{
    std::vector<double> share(HERMITE_TERMS + 2, 0.0);
    if (model.table.empty())
        uniformShares(share);
    else if (!tableShares(model.table, share))
        return {};
    double kept = 0.0;
    for (int n = 1; n <= HERMITE_TERMS; ++n)
        kept += share[n];
    share[HERMITE_TERMS + 1] = kept < 1.0 ? 1.0 - kept : 0.0;
    return share;
}

// The part of the rest that counts at r: the terms past HERMITE_TERMS
// taken to fall as n^-3/2, as those of a jump do, and their sum from
// m = HERMITE_TERMS + 1/2 on as an integral: with lambda = -log r and
// z = lambda m,
//   int_m^inf x^-3/2 r^x dx / int_m^inf x^-3/2 dx = e^-z - sqrt(pi z) erfc(sqrt z),
// from 1 at r = 1 down to 0.
double restAt(double r)
{
    if (!(r > 0.0))
        return 0.0;
    if (r >= 1.0)
        return 1.0;
    double z = -portableLog(r) * (HERMITE_TERMS + 0.5);
    double erfc = 2.0 * normalCdf(-std::sqrt(2.0 * z));
    double part = portableExp(-z) - std::sqrt(PI * z) * erfc;
    return part < 0.0 ? 0.0 : part > 1.0 ? 1.0 : part;
}

// rho(r): sum_n share[n] r^n by Horner's rule, and the rest.
double seriesAt(const std::vector<double>& share, double r)
{
    double sum = 0.0;
    for (int n = HERMITE_TERMS; n >= 1; --n)
        sum = (sum + share[n]) * r;
    return sum + share[HERMITE_TERMS + 1] * restAt(r);
}

} // namespace

bool isConstantTable(const DelayModel& model)
{
    for (int16_t x : model.table)
        if (x != model.table.front())
            return false;
    return !model.table.empty();
}

double delayCorrelationAt(const DelayModel& model, double r)
{
    std::vector<double> share = hermiteShares(model);
    return share.empty() ? 0.0 : seriesAt(share, r);
}

double delaySourceCorrelation(const DelayModel& model)
{
    double wanted = model.correlation;
    if (!(wanted > 0.0))
        return 0.0;
    if (wanted >= 1.0)
        return 1.0;
    std::vector<double> share = hermiteShares(model);
    if (share.empty())
        return 0.0;
    // rho(0) = 0 < wanted < 1 = rho(1), rho climbing in between.
    double low = 0.0, high = 1.0;
    while (high - low > 1e-9) {
        double middle = 0.5 * (low + high);
        if (seriesAt(share, middle) < wanted)
            low = middle;
        else
            high = middle;
    }
    return 0.5 * (low + high);
}

bool checkDelayCorrelation(const DelayModel& model, const std::string& tablePath, const char* tool)
{
    if (model.correlation > 0.0 && isConstantTable(model)) {
        std::fprintf(stderr, "%s: delay: every value of %s is the same: a constant delay has no correlation to give\n",
                     tool, tablePath.c_str());
        return false;
    }
    return true;
}

} // namespace delayline

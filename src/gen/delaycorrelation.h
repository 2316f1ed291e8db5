// The parameter of the Gaussian AR(1) source that gives the delays the
// lag-1 correlation asked for. A slot's delay is d(z) = TIME + JITTER g(z),
// z standard normal: g(z) = 2 Phi(z) - 1 for the uniform jitter, the table
// entry floor(Phi(z) size) / TABLE_SCALE with a table. For two slots whose
// z have correlation r, the Hermite (Mehler) expansion gives
//   rho(r) = sum_n c_n^2 r^n / Var g,   c_n = E[g(Z) He_n(Z)] / sqrt(n!),
// a series of coefficients at least 0 from rho(0) = 0 to rho(1) = 1, so
// rho climbs with r and bisection finds the r with rho(r) = C.
//
// Uniform jitter: c_(2k+1)^2 / Var g = (3 / pi) binom(2k, k) 16^-k / (2k + 1)
// (the series of (6 / pi) asin(r / 2)), even terms 0.
// A table is a step function of z, jumping by v_j - v_(j-1) at
// t_j = Phi^-1(j / size), so c_n = sum_j (v_j - v_(j-1)) phi(t_j)
// He_(n-1)(t_j) / sqrt(n!). The series is kept to HERMITE_TERMS terms; what
// they leave of Var g (a table's jumps, whose terms fall as n^-3/2) is
// spread past them as n^-3/2, so that rho(1) stays 1.
//
// Everything is computed with + - * /, sqrt, and the portable exp, log and
// Phi of gen/normal.h and gen/random.h, so every platform finds the same
// parameter.
#pragma once

#include <string>

#include "gen/delaytable.h"

namespace delayline {

constexpr int HERMITE_TERMS = 2048;

// The lag-1 correlation of the delays (before rounding) when the source's z
// have correlation r, from 0 to 1. 0 for a constant table.
double delayCorrelationAt(const DelayModel& model, double r);

// The source's correlation r, from 0 to 1, whose delays have lag-1
// correlation model.correlation: 0 for 0 (and for a constant table), 1 for
// 1, else found by bisection on [0, 1] to within 1e-9.
double delaySourceCorrelation(const DelayModel& model);

// Whether every value of the model's table is the same.
bool isConstantTable(const DelayModel& model);

// A constant table has no correlation to give: with a correlation above 0,
// prints "TOOL: delay: ..." naming `tablePath` and returns false.
[[nodiscard]] bool checkDelayCorrelation(const DelayModel& model, const std::string& tablePath, const char* tool);

} // namespace delayline

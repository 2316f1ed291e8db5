/*
 * Turns a call's delay, loss and codec figures into a rating R, and R into a MOS. Both ratings
 * start from a signal-to-noise ratio and subtract impairments for echo, delay and loss. The
 * narrowband one computes that ratio from the default noise levels and also subtracts the
 * simultaneous impairments, while the wideband one starts from a constant 129. The functions share
 * no state beyond the constants.
 */
#include "analysis/emodel.h"

#include <cmath>

namespace delayline {

namespace {

// G.107 default values.
constexpr double SLR = 8, RLR = 2, STMR = 15, LSTR = 18, DS = 3, TELR = 65, WEPL = 110, QDU = 1;
constexpr double NC = -70, NFOR = -64, PS = 35, PR = 35, A = 0, MT = 100;

double lg(double x)
{
    return std::log10(x);
}

// The sum of noise powers at the receive side, dB.
double noiseFloor()
{
    const double olr = SLR + RLR;
    double nos = PS - SLR - DS - 100 + 0.004 * std::pow(PS - olr - DS - 14, 2);
    double pre = PR + 10 * lg(1 + std::pow(10, (10 - LSTR) / 10));
    double nor = RLR - 121 + pre + 0.008 * std::pow(pre - 35, 2);
    double nfo = NFOR + RLR;
    // Levels in dB cannot be added directly, so each becomes a power first; the defaults give
    // about -61.2.
    return 10 * lg(std::pow(10, NC / 10) + std::pow(10, nos / 10) + std::pow(10, nor / 10) + std::pow(10, nfo / 10));
}

double basicRatio(double no)
{
    return 15 - 1.5 * (SLR + no);
}

double simultaneous(double ro, double no, double t)
{
    const double olr = SLR + RLR;
    double xolr = olr + 0.2 * (64 + no - RLR);
    double iolr = 20 * (std::pow(1 + std::pow(xolr / 8, 8), 1.0 / 8) - xolr / 8);
    // The echo adds to the sidetone only at short delays: exp(-t / 4) fades within some tens of ms
    // and leaves STMR alone.
    double stmro = -10 * lg(std::pow(10, -STMR / 10) + std::exp(-t / 4) * std::pow(10, -TELR / 10));
    double ist = 12 * std::pow(1 + std::pow((stmro - 13) / 6, 8), 1.0 / 8) -
                 28 * std::pow(1 + std::pow((stmro + 1) / 19.4, 35), 1.0 / 35) -
                 13 * std::pow(1 + std::pow((stmro - 3) / 33, 13), 1.0 / 13) + 29;
    double q = 37 - 15 * lg(QDU);
    double g = 1.07 + 0.258 * q + 0.0602 * q * q;
    double y = (ro - 100) / 15 + 46 / 8.4 - g / 9;
    double z = 46.0 / 30 - g / 40;
    double iq = 15 * lg(1 + std::pow(10, y) + std::pow(10, z));
    return iolr + ist + iq;
}

// The talker echo term from the echo loss ratios; 0 below 1 ms (sidetone).
double talkerEcho(double roe, double re, double t)
{
    if (t < 1)
        return 0;
    return ((roe - re) / 2 + std::sqrt(std::pow(roe - re, 2) / 4 + 100) - 1) * (1 - std::exp(-t));
}

double echoLossTerm(double t)
{
    return -40 * lg((1 + t / 10) / (1 + t / 150)) + 6 * std::exp(-0.3 * t * t);
}

double listenerEcho(double ro, double tr)
{
    // The + 1 keeps the negative power finite when the round trip is 0.
    double rle = 10.5 * (WEPL + 7) * std::pow(tr + 1, -0.25);
    return (ro - rle) / 2 + std::sqrt(std::pow(ro - rle, 2) / 4 + 169);
}

double absoluteDelay(double ta)
{
    if (ta <= MT)
        return 0;
    // x counts the doublings beyond MT: 200 ms gives x = 1 and an impairment of about 3.
    double x = lg(ta / MT) / lg(2);
    return 25 * (std::pow(1 + std::pow(x, 6), 1.0 / 6) - 3 * std::pow(1 + std::pow(x / 3, 6), 1.0 / 6) + 2);
}

double effectiveImpairment(const CallFigures& call)
{
    double ppl = call.lossPercent;
    if (ppl <= 0)
        return call.ie;
    // Burstier loss shrinks the divisor and so costs more. With ie 0, bpl 4.3 and random loss of 1
    // %, this is 95 / 5.3, about 17.9.
    return call.ie + (95 - call.ie) * ppl / (ppl / call.burstRatio + call.bpl);
}

} // namespace

double rFactor(const CallFigures& call)
{
    double t = call.mouthToEar;
    double no = noiseFloor();
    double ro = basicRatio(no);
    double is = simultaneous(ro, no, t);
    double roe = -1.5 * (no - RLR);
    double re = 80 + 2.5 * (TELR + echoLossTerm(t) - 14);
    // Only the listener echo takes the round trip, hence 2 * t.
    double id = talkerEcho(roe, re, t) + listenerEcho(ro, 2 * t) + absoluteDelay(t);
    return ro - is - id - effectiveImpairment(call) + A;
}

double widebandRFactor(const CallFigures& call)
{
    double t = call.mouthToEar;
    // The two branches meet at 100 ms, where 0.08 * 100 + 10 is 18.
    double k = t < 100 ? 0.08 * t + 10 : 18;
    double roe = -1.5 * (-69 - RLR);
    double re = 80 + 3 * (TELR + k + echoLossTerm(t) - 14);
    double id = talkerEcho(roe, re, t) + listenerEcho(129, 2 * t) + 1.29 * absoluteDelay(t);
    return 129 - id - effectiveImpairment(call);
}

double mosOfR(double r)
{
    if (r < 0)
        return 1;
    if (r > 100)
        return 4.5;
    // Gives 1 at r = 0 and 4.5 at r = 100, so the limits above join without a step.
    return 1 + 0.035 * r + r * (r - 60) * (100 - r) * 7e-6;
}

} // namespace delayline

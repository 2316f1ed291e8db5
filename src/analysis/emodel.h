// Call quality by the E-model (ITU-T G.107, narrowband, its default values
// for every parameter but the delays and the loss), with an optional
// wideband rating after G.107.1.
#pragma once

namespace delayline {

// What a call supplies to the model.
struct CallFigures {
    double mouthToEar = 0; // Ta, ms; the echo delay T is Ta and the round trip Tr is 2 Ta
    double lossPercent = 0; // Ppl
    double burstRatio = 1;  // BurstR, 1 for random loss
    double ie = 0;          // equipment impairment of the codec
    double bpl = 4.3;       // its robustness against packet loss
};

// The rating R (narrowband, 0 to 100 in use).
double rFactor(const CallFigures& call);
// The wideband rating R (0 to 129 in use).
double widebandRFactor(const CallFigures& call);
// The MOS of a narrowband R (G.107 Annex B).
double mosOfR(double r);

} // namespace delayline

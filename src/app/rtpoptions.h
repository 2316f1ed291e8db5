// The RTP options that delayline-capture, delayline-play and delayline-record
// share, with the same defaults and refusals.
#pragma once

#include <cstdint>

#include "analysis/captureprofile.h"
#include "app/cli.h"

namespace delayline {

// --clock-rate HZ: a multiple of 1000 from 1000 to 192000.
Option clockRateOption(uint32_t& clockRate);

// --payload-type PT: 0 to 127 but not 72 to 76, which RTCP takes.
Option payloadTypeOption(uint8_t& payloadType);

// --skew none|auto|PPM: the clock skew taken out of a stream's transits.
Option skewOption(SkewChoice& choice, double& ppm);

// --speed F: a play's speed, above 0 up to 1000.
Option speedOption(double& speed);

} // namespace delayline

// The RTP options that delayline-capture export and delayline-play share,
// with the same defaults and refusals.
#pragma once

#include <cstdint>

#include "app/cli.h"

namespace delayline {

// --clock-rate HZ: a multiple of 1000 from 1000 to 192000.
Option clockRateOption(uint32_t& clockRate);

// --payload-type PT: 0 to 127 but not 72 to 76, which RTCP takes.
Option payloadTypeOption(uint8_t& payloadType);

} // namespace delayline

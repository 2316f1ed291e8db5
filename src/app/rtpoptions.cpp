/*
 * Builds two command-line options whose handlers check the text and store the value only once it
 * has passed, so a refused value leaves the caller's variable as it was. Each handler keeps a
 * reference to that variable, which must therefore outlive the returned Option.
 */
#include "app/rtpoptions.h"

#include <string>

#include "net/rtp.h"

namespace delayline {

Option clockRateOption(uint32_t& clockRate)
{
    return Option{"--clock-rate", true, [&clockRate](const char* tool, const char* text) {
                      uint64_t v = 0;
                      // The multiple of 1000 keeps clock rate / 1000, the ticks per ms, whole:
                      // 44100 is refused.
                      if (!parseWhole(text, 1000, 192000, v) || v % 1000 != 0)
                          return fault(tool, "--clock-rate takes a multiple of 1000 from 1000 to 192000, not '" +
                                                 std::string(text) + "'");
                      clockRate = static_cast<uint32_t>(v);
                      return true;
                  }};
}

Option payloadTypeOption(uint8_t& payloadType)
{
    return Option{"--payload-type", true, [&payloadType](const char* tool, const char* text) {
                      uint64_t v = 0;
                      if (!wholeOption("--payload-type", 0, 127, v).take(tool, text))
                          return false;
                      // Checked after the range, so the cast to 8 bits loses nothing.
                      if (isRtcpPayloadType(static_cast<uint8_t>(v)))
                          return fault(tool, "--payload-type " + std::string(text) +
                                                 " would be taken for RTCP: use one outside 72 to 76");
                      payloadType = static_cast<uint8_t>(v);
                      return true;
                  }};
}

} // namespace delayline

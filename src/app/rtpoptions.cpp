/*
 * Builds command-line options for RTP settings, each an Option whose callback parses the text and
 * stores the result in a variable of the caller. The callbacks hold that variable by reference, so
 * it has to outlive the Option. Clock rate, payload type and speed are parsed into a local first,
 * so a refused text leaves the caller's value as it was.
 */
#include "app/rtpoptions.h"

#include <cstring>
#include <string>

#include "net/rtp.h"

namespace delayline {

Option clockRateOption(uint32_t& clockRate)
{
    return Option{"--clock-rate", true, [&clockRate](const char* tool, const char* text) {
                      uint64_t v = 0;
                      // A multiple of 1000 makes one millisecond a whole number of ticks: 16000
                      // gives 16, while 44100 would give 44.1 and is refused.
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
                      // With the marker bit set, types 72 to 76 make the second header byte 200 to
                      // 204, which are RTCP packet types.
                      if (isRtcpPayloadType(static_cast<uint8_t>(v)))
                          return fault(tool, "--payload-type " + std::string(text) +
                                                 " would be taken for RTCP: use one outside 72 to 76");
                      payloadType = static_cast<uint8_t>(v);
                      return true;
                  }};
}

Option skewOption(SkewChoice& choice, double& ppm)
{
    return Option{"--skew", true, [&choice, &ppm](const char* tool, const char* text) {
                      if (std::strcmp(text, "none") == 0 || std::strcmp(text, "auto") == 0) {
                          // Neither word touches ppm, which is written only when a number is
                          // given.
                          choice = std::strcmp(text, "none") == 0 ? SkewChoice::None : SkewChoice::Auto;
                          return true;
                      }
                      if (!parseReal(text, -10000, 10000, ppm))
                          return fault(tool, "--skew takes none, auto or a number of ppm from -10000 to 10000, not '" +
                                                 std::string(text) + "'");
                      // Set only after the number has parsed, so a refused text leaves the choice
                      // unchanged.
                      choice = SkewChoice::Stated;
                      return true;
                  }};
}

Option speedOption(double& speed)
{
    return Option{"--speed", true, [&speed](const char* tool, const char* text) {
                      double v = 0;
                      if (!realOption("--speed", 0, 1000, "above 0 up to 1000", v).take(tool, text))
                          return false;
                      // The lower bound handed to realOption is 0, so 0 itself is refused here;
                      // the negated comparison would refuse a NaN too.
                      if (!(v > 0))
                          return fault(tool, "--speed takes a number above 0 up to 1000, not '" + std::string(text) +
                                                 "'");
                      speed = v;
                      return true;
                  }};
}

} // namespace delayline

#include "app/rtpoptions.h"

#include <string>

namespace delayline {

Option clockRateOption(uint32_t& clockRate)
{
    return Option{"--clock-rate", true, [&clockRate](const char* text) {
                      uint64_t v = 0;
                      std::string what = wholeOption("--clock-rate", 1000, 192000, v).take(text);
                      if (what.empty() && v % 1000 != 0)
                          what = "x";
                      if (!what.empty())
                          return "--clock-rate takes a multiple of 1000 from 1000 to 192000, not '" + std::string(text) +
                                 "'";
                      clockRate = static_cast<uint32_t>(v);
                      return std::string();
                  }};
}

Option payloadTypeOption(uint8_t& payloadType)
{
    return Option{"--payload-type", true, [&payloadType](const char* text) {
                      uint64_t v = 0;
                      std::string what = wholeOption("--payload-type", 0, 127, v).take(text);
                      if (what.empty() && v >= 72 && v <= 76)
                          what = "--payload-type " + std::string(text) + " would be taken for RTCP: use one outside "
                                                                         "72 to 76";
                      if (what.empty())
                          payloadType = static_cast<uint8_t>(v);
                      return what;
                  }};
}

} // namespace delayline

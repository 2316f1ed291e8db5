// The look of a run's picture, in one place: sizes and margins in pixels,
// colours, and the style sheet the SVG carries.
#pragma once

namespace delayline {

namespace style {

constexpr int WIDTH = 960;
constexpr int HEIGHT = 760;
constexpr double MARGIN_LEFT = 72;
constexpr double MARGIN_RIGHT = 28;
constexpr double SUMMARY_Y = 26;              // baseline of the header line
constexpr double UPPER_TOP = 70, UPPER_BOTTOM = 390;
constexpr double LOWER_TOP = 470, LOWER_BOTTOM = 710;
constexpr double TICK_LENGTH = 5;
constexpr double POINT_RADIUS = 1.8;
constexpr double LOSS_MARK = 7;               // side of a loss marker
constexpr double LOSS_RANGE_HEIGHT = 24;      // a column all of whose frames are lost
constexpr int MAX_TICKS = 8;

constexpr const char* SHEET =
    "text{font-family:sans-serif;font-size:12px;fill:#222}"
    ".summary{font-size:13px}"
    ".title{font-size:14px;font-weight:bold}"
    ".axis{stroke:#444;stroke-width:1}"
    ".grid{stroke:#ececec;stroke-width:1}"
    ".frame{fill:#1f5fa8}"
    ".frame-range{fill:#1f5fa8;fill-opacity:0.55}"
    ".loss{fill:#d62728}"
    ".loss-range{fill:#d62728;fill-opacity:0.8}"
    ".curve{fill:none;stroke:#1f5fa8;stroke-width:1.6}"
    ".level{stroke:#999;stroke-width:1;stroke-dasharray:4 3}"
    ".cross{stroke:#e07b00;stroke-width:1.2;stroke-dasharray:5 3}"
    ".cross-point{fill:#e07b00}"
    ".note{fill:#555}"
    ".empty{font-size:16px;fill:#555}";

} // namespace style

} // namespace delayline

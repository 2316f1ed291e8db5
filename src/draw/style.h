// The look of the pictures of runs, in one place: sizes and margins in
// pixels, colours, and the style sheet the SVG carries.
#pragma once

namespace delayline {

namespace style {

constexpr int WIDTH = 960;
constexpr double MARGIN_LEFT = 72;
constexpr double MARGIN_RIGHT = 28;
constexpr double RUN_MARGIN_RIGHT = 44;  // a run's panels: room for the "5 %" label of the level line
constexpr double HEADER_LEFT = 16;
constexpr double TITLE_Y = 24;           // baseline of the title line
constexpr double TITLE_SIZE = 15;        // bold
constexpr double SUMMARY_Y = 26;         // baseline of a one-line header (the playout picture)
constexpr double RUN_SUMMARY_Y = 45;     // baseline of a run's first summary line, under its title
constexpr double SUMMARY_STEP = 17;      // between summary lines
constexpr double SUMMARY_SIZE = 13;      // shrunk down to MIN_SUMMARY_SIZE to fit the width
constexpr double MIN_SUMMARY_SIZE = 9;
constexpr double LABEL_SHARE = 0.3;      // of the width, at most, for a run's label in its summary line
constexpr double PANEL_GAP = 48;         // from the header's last line to a panel's title
constexpr double PANEL_TITLE_GAP = 12;   // from a panel's title to its top

// One run: the delay panel, the loss strip under it, the late-loss panel.
constexpr double DELAY_HEIGHT = 260;
constexpr double STRIP_GAP = 8, STRIP_HEIGHT = 28;
constexpr double CURVE_HEIGHT = 220;
constexpr double AXIS_LABELS = 40;       // tick labels and the axis label under a panel
constexpr double NOTES = 28;             // the row of crossing notes under the late-loss panel

// Several runs: one late-loss panel and the legend under it.
constexpr double CURVES_HEIGHT = 340;
constexpr double LEGEND_STEP = 18;
constexpr double LEGEND_SAMPLE = 28;     // length of a legend's line sample
constexpr double BOTTOM = 16;

constexpr double TICK_LENGTH = 5;
constexpr double POINT_RADIUS = 1.8;
constexpr double LOSS_TICK = 2;          // width of a lost frame's tick in the loss strip
constexpr int MAX_TICKS = 8;

// Colours of several runs: their grey values (luma) take eight even steps
// from 0 to 0.72, so that grey-scale print keeps them apart, in an order that
// puts the first three far apart in grey (0, 0.55, 0.31) and hue (black,
// orange, green); past the eight the colours come again with dash patterns.
constexpr const char* PALETTE[] = {"#000000", "#f17406", "#117622", "#50b8da",
                                   "#871d1d", "#d53ad5", "#031b66", "#dfc206"};
constexpr const char* DASHES[] = {"", "7 4", "2 3", "9 3 2 3"};

constexpr const char* SHEET =
    "text{font-family:sans-serif;font-size:12px;fill:#222}"
    ".title{font-size:15px;font-weight:bold}"
    ".summary{font-size:13px}"
    ".panel-title{font-size:13px;font-weight:bold}"
    ".axis{stroke:#444;stroke-width:1}"
    ".grid{stroke:#ececec;stroke-width:1}"
    ".minor{stroke:#f5f5f5;stroke-width:1}"
    ".frame{fill:#1f5fa8}"
    ".frame-band,.key-band{fill:#8aaedb}"
    ".frame-median,.key-median{fill:none;stroke:#0b2f5e;stroke-width:1.5}"
    ".frame-range,.key-range{stroke:#b4b4b4;stroke-width:1}"
    ".strip{fill:#fdf0f0;stroke:#e8caca;stroke-width:1}"
    ".loss{fill:#d62728}"
    ".loss-range{fill:#d62728;fill-opacity:0.85}"
    ".curve{fill:none;stroke:#1f5fa8;stroke-width:2}"
    ".level{stroke:#888;stroke-width:1;stroke-dasharray:4 3}"
    ".cross{stroke:#e07b00;stroke-width:1.2;stroke-dasharray:5 3}"
    ".cross-point{fill:#e07b00}"
    ".note{fill:#444}"
    ".empty{font-size:16px;fill:#555}";

} // namespace style

} // namespace delayline

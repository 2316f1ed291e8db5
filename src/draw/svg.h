// A small SVG writer: elements appended to a text, coordinates with one
// decimal, text escaped for XML. No script, no external font or stylesheet.
#pragma once

#include <string>

namespace delayline {

struct Svg {
    std::string text;
};

// Starts the document: its size in pixels and a style sheet inside it.
void beginSvg(Svg& svg, int width, int height, const std::string& style);
void endSvg(Svg& svg);

// `attributes` is added inside the element as it stands ("class=\"grid\"").
void line(Svg& svg, double x1, double y1, double x2, double y2, const std::string& attributes);
void rect(Svg& svg, double x, double y, double width, double height, const std::string& attributes,
          const std::string& title = "");
void circle(Svg& svg, double cx, double cy, double r, const std::string& attributes);
// A polyline through the points "x,y x,y ...".
void polyline(Svg& svg, const std::string& points, const std::string& attributes);
void text(Svg& svg, double x, double y, const std::string& content, const std::string& attributes);
// A text showing `shown` whose whole `full` text is its <title> (a tooltip).
void titledText(Svg& svg, double x, double y, const std::string& shown, const std::string& full,
                const std::string& attributes);
// A group <g ATTRIBUTES> ... </g>.
void beginGroup(Svg& svg, const std::string& attributes);
void endGroup(Svg& svg);
// A path of the commands "M x,y L x,y ...".
void path(Svg& svg, const std::string& commands, const std::string& attributes);

// `s` as characters XML allows, in UTF-8: every byte that does not begin a
// well-formed UTF-8 sequence of an allowed character (a control character
// other than tab and line breaks, U+FFFE, U+FFFF) becomes U+FFFD.
std::string cleanUtf8(const std::string& s);
// `s` cleaned, with &, <, >, " and ' escaped.
std::string escapeXml(const std::string& s);

// The width of clean text `s` in a sans-serif font of `size` px, estimated
// on the wide side from the kind of each character.
double textWidth(const std::string& s, double size);
// `s` (clean) cut at a character so that it and a closing "…" fit `width`
// px; `s` itself when it fits.
std::string fitText(const std::string& s, double size, double width);
// A coordinate with one decimal at most.
std::string coordinate(double v);

} // namespace delayline

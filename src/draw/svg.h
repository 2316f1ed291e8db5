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
// A polygon or polyline through the points "x,y x,y ...".
void polygon(Svg& svg, const std::string& points, const std::string& attributes);
void polyline(Svg& svg, const std::string& points, const std::string& attributes);
void text(Svg& svg, double x, double y, const std::string& content, const std::string& attributes);

// `s` with &, <, >, " and ' escaped.
std::string escapeXml(const std::string& s);
// A coordinate with one decimal at most.
std::string coordinate(double v);

} // namespace delayline

#include "draw/svg.h"

#include <cmath>
#include <cstdio>

namespace delayline {

std::string escapeXml(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters other than tab and line breaks are not allowed in XML.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
    }
    return out;
}

std::string coordinate(double v)
{
    char text[32];
    double rounded = std::round(v * 10) / 10;
    if (rounded == std::floor(rounded))
        std::snprintf(text, sizeof text, "%.0f", rounded);
    else
        std::snprintf(text, sizeof text, "%.1f", rounded);
    return text;
}

void beginSvg(Svg& svg, int width, int height, const std::string& style)
{
    svg.text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                "\">\n<style>" + style + "</style>\n";
}

void endSvg(Svg& svg)
{
    svg.text += "</svg>\n";
}

void line(Svg& svg, double x1, double y1, double x2, double y2, const std::string& attributes)
{
    svg.text += "<line x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) + "\" x2=\"" + coordinate(x2) +
                "\" y2=\"" + coordinate(y2) + "\" " + attributes + "/>\n";
}

void rect(Svg& svg, double x, double y, double width, double height, const std::string& attributes,
          const std::string& title)
{
    svg.text += "<rect x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" width=\"" + coordinate(width) +
                "\" height=\"" + coordinate(height) + "\" " + attributes;
    svg.text += title.empty() ? "/>\n" : "><title>" + escapeXml(title) + "</title></rect>\n";
}

void circle(Svg& svg, double cx, double cy, double r, const std::string& attributes)
{
    svg.text += "<circle cx=\"" + coordinate(cx) + "\" cy=\"" + coordinate(cy) + "\" r=\"" + coordinate(r) + "\" " +
                attributes + "/>\n";
}

void polygon(Svg& svg, const std::string& points, const std::string& attributes)
{
    svg.text += "<polygon points=\"" + points + "\" " + attributes + "/>\n";
}

void polyline(Svg& svg, const std::string& points, const std::string& attributes)
{
    svg.text += "<polyline points=\"" + points + "\" " + attributes + "/>\n";
}

void text(Svg& svg, double x, double y, const std::string& content, const std::string& attributes)
{
    svg.text += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" " + attributes + ">" +
                escapeXml(content) + "</text>\n";
}

} // namespace delayline

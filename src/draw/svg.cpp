/*
 * Builds SVG by appending elements to the string in Svg, so the order of calls is the painting
 * order and nothing written is revisited. Numbers pass through coordinate and displayed text
 * through escapeXml, which first has cleanUtf8 replace what XML forbids. Attributes, point lists,
 * path commands and the style sheet go in unescaped, so callers must pass them ready for XML. The
 * width estimates work on UTF-8 bytes without a font and let callers shorten a text before writing
 * it.
 */
#include "draw/svg.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace delayline {

namespace {

const char* REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed UTF-8 sequence of an allowed character at
// s[i], or 0.
size_t allowedSequence(const std::string& s, size_t i)
{
    // Reads past the end give 0, which is no continuation byte, so a sequence cut off by the end
    // of the string fails the check below.
    auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    unsigned lead = byte(i);
    if (lead < 0x80)
        return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    // C0 and C1 could begin only overlong forms, and F5 upwards only codes past U+10FFFF, so none
    // of them counts as a lead byte.
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0)
        return 0;
    // The mask keeps the lead byte's payload bits: E2 80 A6 starts with 2, becomes 0x80 after the
    // second byte and 0x2026 after the third.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // A code that would fit a shorter sequence is refused, such as E0 80 80 for zero. Two-byte
    // forms need no test, as their lead bytes start at C2.
    bool shortest = (length == 3 && code >= 0x800) || (length == 4 && code >= 0x10000) || length == 2;
    bool allowed = code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) && code != 0xFFFE && code != 0xFFFF;
    return shortest && allowed ? length : 0;
}

// Em widths of a sans-serif face by kind of character, a little wide.
double characterWidth(unsigned char c)
{
    // The tests run from special to general: I, M and W must be caught before the range of
    // capitals.
    if (c >= 0x80)
        return 1.0;
    if (std::strchr(" il.,:;'|!", c) != nullptr)
        return 0.33;
    if (std::strchr("fjtrI()[]{}-/\"", c) != nullptr)
        return 0.4;
    if (c == 'm' || c == 'w' || c == 'M' || c == 'W' || c == '@' || c == '%')
        return 0.92;
    if (c >= 'A' && c <= 'Z')
        return 0.72;
    if (c >= '0' && c <= '9')
        return 0.64;
    return 0.6;
}

} // namespace

std::string cleanUtf8(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t length = allowedSequence(s, i);
        if (length == 0) {
            out += REPLACEMENT;
            // Going on by a single byte finds a good character right after a bad byte. A cut-off
            // E2 80 therefore gives two replacement characters.
            ++i;
        } else {
            out.append(s, i, length);
            i += length;
        }
    }
    return out;
}

std::string escapeXml(const std::string& s)
{
    std::string out;
    // Going byte by byte is enough: the bytes of a multi-byte character are all 0x80 or more and
    // cannot match a case.
    for (char c : cleanUtf8(s)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

double textWidth(const std::string& s, double size)
{
    double em = 0;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u & 0xC0) != 0x80) // one per character: continuation bytes add nothing
            em += characterWidth(u);
    }
    return em * size;
}

std::string fitText(const std::string& s, double size, double width)
{
    if (textWidth(s, size) <= width)
        return s;
    const std::string ellipsis = "\xE2\x80\xA6"; // …
    // The ellipsis counts one em. At size 10 and width 30 the room is 20 px: "abcdeg" needs 36 px,
    // its letters take 6 px each, and "abc…" remains.
    double room = width - textWidth(ellipsis, size);
    double used = 0;
    size_t cut = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(s[i]);
        if ((u & 0xC0) == 0x80)
            continue;
        used += characterWidth(u) * size;
        // If not even the first character fits, the cut stays at 0 and the ellipsis stands alone.
        if (used > room)
            break;
        // The cut moves past the continuation bytes, so that no character is split.
        cut = i + 1;
        while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
            ++cut;
    }
    return s.substr(0, cut) + ellipsis;
}

std::string coordinate(double v)
{
    char text[32];
    // Rounding comes before the test for a whole number, so 12.04 is written as 12 and 12.06 as
    // 12.1.
    double rounded = std::round(v * 10) / 10;
    if (rounded == std::floor(rounded))
        std::snprintf(text, sizeof text, "%.0f", rounded);
    else
        std::snprintf(text, sizeof text, "%.1f", rounded);
    return text;
}

// The viewBox equals the size, so one unit of the coordinates is one pixel at natural size. The
// sheet must hold no < or &.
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
    // A title becomes a child element, which browsers show as a tooltip; without one the element
    // closes itself.
    svg.text += title.empty() ? "/>\n" : "><title>" + escapeXml(title) + "</title></rect>\n";
}

void circle(Svg& svg, double cx, double cy, double r, const std::string& attributes)
{
    svg.text += "<circle cx=\"" + coordinate(cx) + "\" cy=\"" + coordinate(cy) + "\" r=\"" + coordinate(r) + "\" " +
                attributes + "/>\n";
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

void titledText(Svg& svg, double x, double y, const std::string& shown, const std::string& full,
                const std::string& attributes)
{
    svg.text += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" " + attributes + ">" +
                escapeXml(shown) + "<title>" + escapeXml(full) + "</title></text>\n";
}

void path(Svg& svg, const std::string& commands, const std::string& attributes)
{
    svg.text += "<path d=\"" + commands + "\" " + attributes + "/>\n";
}

// Svg keeps no count of open groups, so a missing endGroup leaves the document malformed.
void beginGroup(Svg& svg, const std::string& attributes)
{
    svg.text += "<g " + attributes + ">\n";
}

void endGroup(Svg& svg)
{
    svg.text += "</g>\n";
}

} // namespace delayline

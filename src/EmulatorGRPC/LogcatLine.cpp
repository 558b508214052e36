#include "EmulatorGRPC/LogcatLine.h"

#include "EmulatorGRPC/TextScan.h"
#include "Runtime/Text.h"

#include "Runtime/Graphemes.h"

#include <cmath>
#include <vector>

namespace obrisk {

namespace {

// The C library skips leading white space ("\t", "\n", "\v", "\f", "\r", " ") before a number.
std::string_view withoutLeadingCSpace(std::string_view text) {
    while (!text.empty() && (text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r'))) {
        text.remove_prefix(1);
    }
    return text;
}

} // namespace

std::optional<LogcatLine> LogcatLine::parse(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (pieces.size() < 5) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        if (i >= line.size()) {
            return std::nullopt;
        }
        auto end = line.find(' ', i);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        pieces.push_back(line.substr(i, end - i));
        i = end;
    }
    // The rest starts after the single space that ends the level column.
    if (i + 1 >= line.size()) {
        return std::nullopt;
    }
    auto rest = line.substr(i + 1);

    auto seconds = textscan::parseDouble(withoutLeadingCSpace(pieces[0]));
    if (!seconds) {
        return std::nullopt;
    }
    auto pid = textscan::parseDecimal(pieces[2]);
    if (!pid) {
        return std::nullopt;
    }
    // One character as a person sees it, whatever its bytes.
    if (!textscan::isValidUTF8(pieces[4]) || graphemes(pieces[4]).size() != 1) {
        return std::nullopt;
    }

    // A time that does not fit 64-bit milliseconds cannot be placed in the log: refuse it.
    double milliseconds = std::round(*seconds * 1000.0);
    if (!std::isfinite(milliseconds) || milliseconds < -9.2233720368547758e18 ||
        milliseconds >= 9.2233720368547758e18) {
        return std::nullopt;
    }

    auto separator = rest.find(": ");
    std::size_t separatorSize = 2;
    if (separator == std::string_view::npos) {
        separator = rest.find(':');
        separatorSize = 1;
    }
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }

    LogcatLine result;
    result.milliseconds = static_cast<std::int64_t>(milliseconds);
    result.uid = std::string(pieces[1]);
    result.pid = *pid;
    result.level = std::string(pieces[4]);
    result.tag = std::string(text::trimUnicode(rest.substr(0, separator), text::UnicodeSpace::horizontal));
    result.message = std::string(rest.substr(separator + separatorSize));
    return result;
}

} // namespace obrisk

// The accessibility worker's line protocol, both ways: the first byte picks the worker's reading
// of a query line or the app's reading of a reply line, the rest is the line. Each is refused with
// JSONDecodeError or read, and what was read, written and read again writes the same line; a reply
// that passes its checks names only readings inside its list.
#include "Devices/Simulator/Accessibility/SimAccessibilityQuery.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityReply.h"
#include "FuzzCheck.h"
#include "Runtime/JSONCoding.h"

#include <stdexcept>

namespace {

void query(std::string_view text) {
    using namespace obrisk;
    SimAccessibilityQuery read = SimAccessibilityQuery::decode(text);
    std::string line = read.line();
    fuzz::check(line.back() == '\n' && line.find('\n') == line.size() - 1, "a query is one line");
    SimAccessibilityQuery again =
        SimAccessibilityQuery::decode(std::string_view(line).substr(0, line.size() - 1));
    fuzz::check(again == read, "a query written back reads the same");
}

void reply(std::string_view text) {
    using namespace obrisk;
    SimAccessibilityReply read = SimAccessibilityReply::decode(text);
    try {
        read.check(read.id);
        fuzz::check(read.readings.size() <= SimAccessibilityReply::maxReadings,
                    "a checked reply is within the limit");
        for (const auto& reading : read.readings) {
            for (auto child : reading.children) {
                fuzz::check(child >= 0 && static_cast<std::size_t>(child) < read.readings.size(),
                            "a checked reply's children are inside its list");
            }
        }
    } catch (const ControlError&) { }
    std::string line;
    try {
        line = read.line();
    } catch (const std::domain_error&) {
        return; // a frame that is not finite is refused when written
    }
    fuzz::check(line.back() == '\n' && line.find('\n') == line.size() - 1, "a reply is one line");
    SimAccessibilityReply again =
        SimAccessibilityReply::decode(std::string_view(line).substr(0, line.size() - 1));
    fuzz::check(again.line() == line, "a reply written back reads to the same line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    if (size == 0) {
        return 0;
    }
    std::string_view text = fuzz::text(data + 1, size - 1);
    try {
        if (data[0] % 2 == 0) {
            query(text);
        } else {
            reply(text);
        }
    } catch (const JSONDecodeError&) { }
    return 0;
}

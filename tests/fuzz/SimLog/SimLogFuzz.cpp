// The simulator's log stream: its bytes kept as whole record lines however they arrive, and each
// line either refused or read as a row; choosing rows gives at most the limit.
#include "Devices/Simulator/Controller/SimLogs.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    if (size == 0) {
        return 0;
    }
    std::string_view stream = fuzz::text(data + 1, size - 1);
    auto whole = SimLogs::make("UDID", "/nonexistent/simctl", {});
    whole->take(stream);
    auto pieces = SimLogs::make("UDID", "/nonexistent/simctl", {});
    for (std::size_t at = 0, step = 1 + data[0] % 17; at < stream.size(); at += step) {
        pieces->take(stream.substr(at, step));
    }
    auto lines = whole->buffered();
    fuzz::check(lines == pieces->buffered(), "the lines kept do not depend on how the bytes arrive");
    for (const auto& line : lines) {
        fuzz::check(!line.empty() && line.front() == '{' && line.find('\n') == std::string::npos,
                    "a kept line is one record line");
        (void)SimLogs::parse(line);
    }
    int limit = data[0] % 8;
    auto rows = SimLogs::select(lines, std::nullopt, std::nullopt, limit);
    fuzz::check(rows.size() <= static_cast<std::size_t>(limit), "no more rows than the limit");
    if (!lines.empty()) {
        fuzz::check(SimLogs::predicate(lines.front()).starts_with("processImagePath BEGINSWITH \""),
                    "a predicate names the image path");
    }
    return 0;
}

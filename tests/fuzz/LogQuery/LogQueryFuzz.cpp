// The log query language: any text gives a query (its pattern within the length limit) that
// matches a log line without harm; the line is taken from the input's second half.
#include "DeviceControl/Session/LogQuery.h"
#include "FuzzCheck.h"
#include "Runtime/Graphemes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    std::string_view input = fuzz::text(data, size);
    std::size_t cut = input.find('\n');
    std::string_view query = input.substr(0, cut);
    std::string_view message = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    LogQuery parsed(query);
    if (parsed.pattern()) {
        fuzz::check(graphemes(*parsed.pattern()).size() <= LogQuery::maxPatternLength * 4,
                    "the pattern is bounded");
    }
    ControlLogLine line;
    line.message = std::string(message);
    line.process = std::string(message.substr(0, message.find(' ')));
    line.level = static_cast<ControlLogLevel>(size % 5);
    (void)parsed.matches(line);
    (void)parsed.isEmpty();
    return 0;
}

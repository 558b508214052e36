// The times records keep as text: the first byte picks the feedback report's ISO 8601 time (whole
// seconds or milliseconds) or the build history's internet date-time, the rest is the text. A
// time read is the one its text names: written again in the same form, it is the same text.
#include "App/Feedback/FeedbackReport.h"
#include "DeviceManagement/BuildRecord.h"
#include "FuzzCheck.h"

namespace {

using namespace obrisk;
using fuzz::check;

void isoTime(std::string_view text) {
    const auto time = parseISOTime(text);
    if (!time) {
        return;
    }
    check(text.size() == 20 || text.size() == 24, "whole seconds or milliseconds");
    // A leap second reads as the first second after it.
    if (text.substr(17, 2) == "60") {
        return;
    }
    check((text.size() == 20 ? isoSeconds(*time) : isoMilliseconds(*time)) == text,
          "a time written again is its text");
}

void internetDate(std::string_view text) {
    if (const auto date = parseInternetDate(text)) {
        check(internetDateText(*date) == text, "a date written again is its text");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrisk::fuzz::pick(data, size, {isoTime, internetDate});
    return 0;
}

#include "DeviceManagement/BuildRecord.h"

#include "DeviceManagement/CaseNames.h"
#include "Runtime/JSONCoding.h"

#include <fmt/core.h>

#include <array>
#include <cmath>
#include <stdexcept>

namespace obrisk {

namespace buildRecordDetail {

constexpr std::array<std::string_view, 3> outcomeNames{"succeeded", "failed", "cancelled"};

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

double finiteSeconds(double seconds) {
    if (!std::isfinite(seconds)) {
        throw std::invalid_argument("A build duration is not a finite number.");
    }
    return seconds;
}

} // namespace buildRecordDetail

std::string_view rawValue(BuildRecord::Outcome outcome) noexcept {
    return buildRecordDetail::outcomeNames[static_cast<std::size_t>(outcome)];
}

std::string internetDateText(BuildRecord::Date date) {
    using namespace std::chrono;
    const sys_days day = floor<days>(date);
    const year_month_day ymd(day);
    const hh_mm_ss<seconds> time(date - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::optional<BuildRecord::Date> parseInternetDate(std::string_view text) {
    using namespace std::chrono;
    using buildRecordDetail::digits;
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) {
        return std::nullopt;
    }
    const year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    return sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*s);
}

JSONValue BuildRecord::toJSON() const {
    return JSONValue::object({{"id", JSONValue(id.upperText())},
                              {"project", JSONValue(project)},
                              {"selection", JSONValue(selection)},
                              {"tool", JSONValue(tool)},
                              {"device", JSONValue(device)},
                              {"finishedAt", JSONValue(internetDateText(finishedAt))},
                              {"buildSeconds", JSONValue(buildRecordDetail::finiteSeconds(buildSeconds))},
                              {"totalSeconds", JSONValue(buildRecordDetail::finiteSeconds(totalSeconds))},
                              {"outcome", JSONValue(rawValue(outcome))}});
}

BuildRecord BuildRecord::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    BuildRecord record;
    auto id = UUID::parse(reader.string("id"));
    if (!id) {
        throw JSONDecodeError("id: not a UUID");
    }
    record.id = *id;
    record.project = reader.string("project");
    record.selection = reader.string("selection");
    record.tool = reader.string("tool");
    record.device = reader.string("device");
    auto finished = parseInternetDate(reader.string("finishedAt"));
    if (!finished) {
        throw JSONDecodeError("finishedAt: not an internet date-time");
    }
    record.finishedAt = *finished;
    record.buildSeconds = reader.number("buildSeconds");
    record.totalSeconds = reader.number("totalSeconds");
    auto outcome = caseNamed<Outcome>(buildRecordDetail::outcomeNames, reader.string("outcome"));
    if (!outcome) {
        throw JSONDecodeError("outcome: not an outcome");
    }
    record.outcome = *outcome;
    return record;
}

} // namespace obrisk

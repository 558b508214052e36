/*
 * Turns a device's JSON replies into reports, and a report's text and name into what is filtered,
 * shown and offered for saving. A reply of the wrong shape gives an empty optional instead of an
 * exception, and a malformed element is dropped without losing the rest of its list. For the
 * preview the raw text is cut first and indented afterwards. The functions share no state.
 */
#include "App/Panels/Crashes/CrashReports.h"

#include "DeviceControl/Screen/ScreenText.h"
#include "Runtime/Graphemes.h"
#include "Runtime/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace obrisk {

namespace crashreports_detail {

// Null both for a missing key and for a value that is no string. The pointer leads into `object`,
// so it must not outlive it.
const std::string* member(const JSONObject& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : found->second.asString();
}

std::optional<CrashReport> report(const JSONValue& element) {
    const JSONObject* object = element.asObject();
    if (object == nullptr) {
        return std::nullopt;
    }
    const std::string* id = member(*object, "id");
    const std::string* name = member(*object, "name");
    const std::string* app = member(*object, "app");
    // Only absence rejects an element: an empty string, as in an "app" of "", passes.
    if (id == nullptr || name == nullptr || app == nullptr) {
        return std::nullopt;
    }
    // Filled by position, so the order must follow the struct's fields: id, name, app, format,
    // date.
    CrashReport read{*id, *name, *app, std::nullopt, std::nullopt};
    if (const std::string* format = member(*object, "format")) {
        read.format = *format;
    }
    if (const std::string* date = member(*object, "date")) {
        read.date = *date;
    }
    return read;
}

// Tests the scalar's Unicode category, so letters and digits of every script pass. Marks are
// included so that an accent written as a separate scalar stays with its letter.
bool keptInName(UChar32 scalar) {
    constexpr std::uint32_t alphanumerics = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return scalar == '-' || scalar == '_' || scalar == ' ' || (U_GET_GC_MASK(scalar) & alphanumerics) != 0;
}

} // namespace crashreports_detail

using namespace crashreports_detail;

std::optional<CrashReportList> CrashReportList::read(const JSONValue& reply) {
    const JSONObject* object = reply.asObject();
    if (object == nullptr) {
        return std::nullopt;
    }
    auto reports = object->find("reports");
    if (reports == object->end() || reports->second.asArray() == nullptr) {
        return std::nullopt;
    }
    CrashReportList list;
    const JSONArray& elements = *reports->second.asArray();
    // The limit counts elements read, not reports kept: of 600 elements with 10 malformed among
    // the first 512, the list holds 502.
    std::size_t read = std::min(elements.size(), limit);
    for (std::size_t index = 0; index < read; ++index) {
        if (std::optional<CrashReport> one = report(elements[index])) {
            list.reports.push_back(std::move(*one));
        }
    }
    if (const std::string* coverage = member(*object, "coverage")) {
        list.coverage = *coverage;
    }
    return list;
}

namespace crashes {

std::optional<std::string> reportText(const JSONValue& reply) {
    const JSONObject* object = reply.asObject();
    const std::string* report = object == nullptr ? nullptr : member(*object, "report");
    return report == nullptr ? std::nullopt : std::optional<std::string>(*report);
}

std::vector<CrashReport> matching(const std::vector<CrashReport>& reports, std::string_view search) {
    std::string_view wanted = text::trimUnicode(search, text::UnicodeSpace::whiteSpace);
    if (wanted.empty()) {
        return reports;
    }
    std::vector<CrashReport> found;
    for (const CrashReport& report : reports) {
        // An empty app never matches, since `wanted` has at least one character here.
        if (screentext::containsIgnoringCase(report.name, wanted) ||
            screentext::containsIgnoringCase(report.app, wanted)) {
            found.push_back(report);
        }
    }
    return found;
}

// The limit counts characters, but `kept` is a length in bytes: 64,000 two-byte letters give
// 128,000 and no cut. The returned text is a view into `report`, which must outlive it.
Preview preview(std::string_view report) {
    std::size_t kept = graphemePrefix(report, previewLimit);
    return {report.substr(0, kept), kept < report.size()};
}

namespace {

// Appends `value` to `out`, whose current line is already indented, and calls itself one level
// deeper for each member. Empty objects and arrays take the last branch and stay on one line as {}
// or [].
void writeIndented(const JSONValue& value, int depth, std::string& out) {
    auto newline = [&out](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    if (const JSONObject* object = value.asObject(); object && !object->empty()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : *object) {
            out += first ? "" : ",";
            first = false;
            newline(depth + 1);
            // Encoding the key as a JSON value adds its quotes and escapes.
            out += JSONValue(key).encoded();
            out += ": ";
            writeIndented(member, depth + 1, out);
        }
        newline(depth);
        out += '}';
    } else if (const JSONArray* array = value.asArray(); array && !array->empty()) {
        out += '[';
        for (std::size_t i = 0; i < array->size(); ++i) {
            out += i == 0 ? "" : ",";
            newline(depth + 1);
            writeIndented((*array)[i], depth + 1, out);
        }
        newline(depth);
        out += ']';
    } else {
        out += value.encoded();
    }
}

} // namespace

std::string readable(std::string_view report) {
    std::string out;
    out.reserve(report.size() + report.size() / 4);
    std::size_t at = 0;
    // `at` may equal the size: after "a\n" a last pass finds an empty line, adds nothing and
    // leaves through the break, so the final newline is kept and none is added.
    while (at <= report.size()) {
        std::size_t end = report.find('\n', at);
        std::string_view line =
            report.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        std::string_view trimmed = text::trim(line);
        bool written = false;
        // A bare number or quoted string is valid JSON too, but such a line is left as it was.
        if (!trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[')) {
            try {
                // The whole line is parsed before anything is written, so a parse error leaves
                // `out` untouched and the original line can still be appended below.
                writeIndented(JSONValue::parse(trimmed), 0, out);
                written = true;
            } catch (const JSONParseError&) { }
        }
        if (!written) {
            out.append(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        out += '\n';
        at = end + 1;
    }
    return out;
}

ShownPreview shownPreview(std::string_view report) {
    Preview cut = preview(report);
    // A cut inside a JSON line leaves that line incomplete, so it fails to parse and is shown as
    // it came, while the whole lines before it are still indented.
    return {readable(cut.text), cut.cut};
}

std::string suggestedName(const CrashReport& report) {
    std::string_view name = report.name;
    name = name.substr(0, graphemePrefix(name, nameLimit));
    std::string cleaned;
    cleaned.reserve(name.size());
    std::size_t at = 0;
    while (at < name.size()) {
        std::size_t start = at;
        UChar32 scalar = 0;
        // Moves `at` past one scalar and sets a negative value for malformed UTF-8, which
        // therefore becomes "_". Well-formed scalars that are kept are copied byte for byte from
        // `start`.
        U8_NEXT(name.data(), at, name.size(), scalar);
        if (scalar >= 0 && keptInName(scalar)) {
            cleaned.append(name.substr(start, at - start));
        } else {
            cleaned += '_';
        }
    }
    // Trimmed after the replacing, so a slash at either end stays as "_" while spaces there go: "
    // a/b/ " becomes "a_b_".
    std::string_view trimmed = text::trimUnicode(cleaned, text::UnicodeSpace::whiteSpace);
    std::string file = trimmed.empty() ? std::string("Crash Report") : std::string(trimmed);
    const std::optional<std::string>& format = report.format;
    // The device's format is used only when it is exactly one of these two; "IPS" or any other
    // text gives ".txt".
    file += format && (*format == "ips" || *format == "crash") ? "." + *format : std::string(".txt");
    return file;
}

} // namespace crashes

} // namespace obrisk

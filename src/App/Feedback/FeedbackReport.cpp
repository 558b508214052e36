#include "App/Feedback/FeedbackReport.h"

#include "App/Feedback/AppVersion.h"
#include "App/Feedback/BoundedReplace.h"
#include "App/Feedback/DiagnosticText.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <fmt/core.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>
#include <system_error>

namespace obrisk {

namespace {

namespace fs = std::filesystem;

void writePrettyJSON(const JSONValue& value, std::string& out, int depth) {
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    if (const auto* object = value.asObject()) {
        if (object->empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, member] : *object) {
            if (!first) {
                out += ',';
            }
            first = false;
            newline(depth + 1);
            JSONValue(key).write(out);
            out += " : ";
            writePrettyJSON(member, out, depth + 1);
        }
        newline(depth);
        out += '}';
        return;
    }
    if (const auto* array = value.asArray()) {
        if (array->empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t index = 0; index < array->size(); ++index) {
            if (index > 0) {
                out += ',';
            }
            newline(depth + 1);
            writePrettyJSON((*array)[index], out, depth + 1);
        }
        newline(depth);
        out += ']';
        return;
    }
    value.write(out);
}

std::int64_t countLines(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    return 1 + static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
}

JSONValue errorEntryJSON(const ErrorEntry& entry) {
    return JSONValue::object({{"time", isoSeconds(entry.time)},
                              {"source", std::string(ErrorEntry::rawValue(entry.source))},
                              {"text", entry.text}});
}

FeedbackTime timeMember(const JSONObjectReader& reader, std::string_view key) {
    auto text = reader.string(key);
    auto time = parseISOTime(text);
    if (!time) {
        throw JSONDecodeError(fmt::format("{} is not an ISO 8601 time", key));
    }
    return *time;
}

template <class T, class Read>
std::vector<T> arrayMember(const JSONObjectReader& reader, std::string_view key, Read read) {
    const auto* array = reader.required(key).asArray();
    if (!array) {
        throw JSONDecodeError(fmt::format("{} is not an array", key));
    }
    std::vector<T> items;
    for (std::size_t index = 0; index < array->size(); ++index) {
        try {
            items.push_back(read((*array)[index]));
        } catch (const JSONDecodeError& error) {
            throw error.within(fmt::format("{}[{}]", key, index));
        }
    }
    return items;
}

// A relative archive path may not climb out of the report folder.
void checkRelativePath(const std::string& path) {
    fs::path relative(path);
    bool bad = path.empty() || relative.is_absolute();
    for (const auto& part : relative) {
        bad = bad || part == "." || part == ".." || part.empty();
    }
    if (bad) {
        throw std::invalid_argument("report file path " + path + " is not a plain relative path");
    }
}

// The file system's own error where the archive writer had one, else the writer's message.
[[noreturn]] void throwZipFailure(const std::string& message, zip_error_t* error) {
    int systemError = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    zip_error_fini(error);
    if (systemError != 0) {
        throw std::system_error(systemError, std::generic_category(), message);
    }
    throw std::runtime_error(message);
}

// Zips `folder` (as the archive's top entry, with `paths` below it) into `archivePath`.
void zipFolder(const fs::path& folder, const std::string& top, const std::vector<std::string>& paths,
               const fs::path& archivePath) {
    int code = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        throwZipFailure("create " + archivePath.string() + ": " + zip_error_strerror(&error), &error);
    }
    auto fail = [&](const std::string& what) {
        std::string message = what + ": " + zip_strerror(archive);
        zip_error_t error;
        zip_error_init(&error);
        zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)),
                      zip_error_code_system(zip_get_error(archive)));
        zip_discard(archive);
        throwZipFailure(message, &error);
    };
    std::set<std::string> folders;
    auto addFolder = [&](const std::string& name) {
        if (folders.insert(name).second && zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
            fail("add folder " + name);
        }
    };
    addFolder(top);
    std::set<std::string> added;
    for (const auto& path : paths) {
        if (!added.insert(path).second) {
            continue;
        }
        fs::path relative(path);
        std::string inner = top;
        for (auto part = relative.begin(); std::next(part) != relative.end(); ++part) {
            inner += "/" + part->string();
            addFolder(inner);
        }
        std::string name = top + "/" + path;
        zip_source_t* source = zip_source_file(archive, (folder / relative).c_str(), 0, -1);
        if (!source) {
            fail("read " + path);
        }
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail("add " + path);
        }
        // Pictures are compressed already.
        if (relative.extension() == ".png") {
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
    }
    if (zip_close(archive) < 0) {
        fail("write " + archivePath.string());
    }
}

} // namespace

FeedbackSummary::AgentCall FeedbackSummary::AgentCall::make(std::string tool, FeedbackTime started,
                                                            std::optional<double> durationSeconds,
                                                            bool failed,
                                                            std::optional<std::string> errorText) {
    AgentCall call{std::move(tool), started, std::nullopt, "Running"};
    if (durationSeconds) {
        call.durationMs = std::llround(*durationSeconds * 1000.0);
        call.outcome = !failed ? "Complete" : errorText.value_or("Error");
    }
    return call;
}

FeedbackSummary FeedbackSummary::forHost(FeedbackTime now) {
    FeedbackSummary summary;
    summary.created = now;
    summary.version = AppVersion::shortVersion() + " alpha";
    summary.build = AppVersion::build();
    summary.macOS = AppVersion::osVersion();
    summary.macModel = AppVersion::sysctl("hw.model").value_or("unavailable");
    summary.chip = DiagnosticText::chip();
    summary.windowMode = "compact";
    return summary;
}

FeedbackSummary FeedbackSummary::redacted(const ReportRedaction& redaction) const {
    FeedbackSummary copy = *this;
    for (auto& device : copy.devices) {
        device.model = redaction.apply(device.model);
        if (device.name) {
            device.name = redaction.apply(*device.name);
        }
    }
    for (auto& entry : copy.errors) {
        entry.text = redaction.apply(entry.text);
    }
    for (auto& name : copy.crashReports) {
        name = redaction.apply(name);
    }
    // A failed call's outcome is its error text, which the error log keeps redacted as well: it may
    // name the person's folders, a device's name or a secret the call was given.
    for (auto& call : copy.agentCalls) {
        call.outcome = redaction.apply(call.outcome);
    }
    return copy;
}

JSONValue FeedbackSummary::toJSON() const {
    JSONArray deviceValues;
    for (const auto& device : devices) {
        JSONObject object{{"kind", device.kind}, {"model", device.model}, {"live", device.live}};
        if (device.name) {
            object.insert_or_assign("name", *device.name);
        }
        deviceValues.emplace_back(std::move(object));
    }
    JSONArray errorValues;
    for (const auto& entry : errors) {
        errorValues.push_back(errorEntryJSON(entry));
    }
    JSONArray callValues;
    for (const auto& call : agentCalls) {
        JSONObject object{
            {"tool", call.tool}, {"started", isoSeconds(call.started)}, {"outcome", call.outcome}};
        if (call.durationMs) {
            object.insert_or_assign("durationMs", *call.durationMs);
        }
        callValues.emplace_back(std::move(object));
    }
    JSONArray crashValues(crashReports.begin(), crashReports.end());
    return JSONValue::object({
        {"created", isoSeconds(created)},
        {"version", version},
        {"build", build},
        {"macOS", macOS},
        {"macModel", macModel},
        {"chip", chip},
        {"windowMode", windowMode},
        {"developerMode", developerMode},
        {"devices", std::move(deviceValues)},
        {"liveCount", liveCount},
        {"errors", std::move(errorValues)},
        {"agentCalls", std::move(callValues)},
        {"crashReports", std::move(crashValues)},
        {"logLines", logLines},
        {"includesScreenshot", includesScreenshot},
    });
}

FeedbackSummary FeedbackSummary::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    FeedbackSummary summary;
    summary.created = timeMember(reader, "created");
    summary.version = reader.string("version");
    summary.build = reader.string("build");
    summary.macOS = reader.string("macOS");
    summary.macModel = reader.string("macModel");
    summary.chip = reader.string("chip");
    summary.windowMode = reader.string("windowMode");
    summary.developerMode = reader.boolean("developerMode");
    summary.devices = arrayMember<Device>(reader, "devices", [](const JSONValue& item) {
        JSONObjectReader device(item);
        return Device{device.string("kind"), device.string("model"), device.optionalString("name"),
                      device.boolean("live")};
    });
    summary.liveCount = reader.integer("liveCount");
    summary.errors = arrayMember<ErrorEntry>(reader, "errors", [](const JSONValue& item) {
        JSONObjectReader entry(item);
        auto source = ErrorEntry::sourceFrom(entry.string("source"));
        if (!source) {
            throw JSONDecodeError("source is not a known source");
        }
        return ErrorEntry{timeMember(entry, "time"), *source, entry.string("text")};
    });
    summary.agentCalls = arrayMember<AgentCall>(reader, "agentCalls", [](const JSONValue& item) {
        JSONObjectReader call(item);
        return AgentCall{call.string("tool"), timeMember(call, "started"), call.optionalInteger("durationMs"),
                         call.string("outcome")};
    });
    summary.crashReports = arrayMember<std::string>(reader, "crashReports", [](const JSONValue& item) {
        if (!item.asString()) {
            throw JSONDecodeError("is not a string");
        }
        return *item.asString();
    });
    summary.logLines = reader.integer("logLines");
    summary.includesScreenshot = reader.boolean("includesScreenshot");
    return summary;
}

FeedbackReport::FeedbackReport(FeedbackSummary summary, ReportRedaction redaction)
    : summary(std::move(summary)), redaction_(std::move(redaction)) { }

std::string FeedbackReport::title(FeedbackTime at) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d at %H.%M.%S", &local);
    return std::string("Obrisk Devices report ") + text;
}

std::vector<FeedbackReport::File> FeedbackReport::files() const {
    FeedbackSummary facts = summary;
    facts.crashReports.clear();
    for (const auto& crash : crashes) {
        facts.crashReports.push_back(crash.name);
    }
    facts.logLines = countLines(logs);
    facts.includesScreenshot = screenshot.has_value();

    std::vector<File> files;
    files.emplace_back("report.json", prettyJSON(facts.redacted(redaction_).toJSON()));
    // Any white space or line break at the ends goes, not only the ASCII ones: a note of full-width
    // or no-break spaces is no note.
    std::string typed(text::trimUnicode(note, text::UnicodeSpace::whiteSpace));
    files.emplace_back("note.txt", redaction_.apply(typed.empty() ? std::string("No note.") : typed));
    files.emplace_back("logs.txt", redaction_.apply(logs.empty() ? std::string("No log entries.") : logs));
    for (const auto& crash : crashes) {
        std::string name = redaction_.apply(crash.name);
        std::replace(name.begin(), name.end(), '/', '-');
        files.emplace_back("crashes/" + name, redaction_.apply(crash.text));
    }
    if (screenshot) {
        files.emplace_back("screenshot.png", *screenshot);
    }
    return files;
}

void FeedbackReport::writeZip(const fs::path& destination, const std::string& title,
                              const fs::path& temporaryRoot) const {
    if (title.empty() || title.find('/') != std::string::npos || title == "." || title == "..") {
        throw std::invalid_argument("report title " + title + " cannot name a folder");
    }
    PrivateFolder work("feedback", temporaryRoot);
    fs::path folder = work.path() / title;
    ensureFolder(folder, 0700);
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : files()) {
        checkRelativePath(path);
        fs::path file = folder / path;
        ensureFolder(file.parent_path(), 0700);
        writeFileAtomically(file, bytes, 0600);
        paths.push_back(path);
    }
    fs::path archive = work.path() / "report.zip";
    zipFolder(folder, title, paths, archive);
    auto bytes = readWholeFile(archive);
    if (!bytes) {
        throw std::system_error(ENOENT, std::generic_category(), "read " + archive.string());
    }
    writeFileAtomically(destination, *bytes, 0600);
}

std::string prettyJSON(const JSONValue& value) {
    std::string out;
    writePrettyJSON(value, out, 0);
    return out;
}

std::string isoSeconds(FeedbackTime time) {
    std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string isoMilliseconds(FeedbackTime time) {
    auto whole = std::chrono::floor<std::chrono::seconds>(time);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - whole).count();
    std::string text = isoSeconds(whole);
    text.pop_back();
    return fmt::format("{}.{:03d}Z", text, millis);
}

std::optional<FeedbackTime> parseISOTime(std::string_view text) {
    using namespace std::chrono;
    // Digits exactly where the writer puts them: no blanks, signs or short fields, and a date the
    // calendar has (a stored "02-31" is no time at all, not the third of March).
    const bool withMilliseconds = text.size() == 24;
    if ((text.size() != 20 && !withMilliseconds) || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text.back() != 'Z' || (withMilliseconds && text[19] != '.')) {
        return std::nullopt;
    }
    auto digits = [text](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (char digit : text.substr(at, count)) {
            if (digit < '0' || digit > '9') {
                return std::nullopt;
            }
            value = value * 10 + (digit - '0');
        }
        return value;
    };
    auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2);
    auto h = digits(11, 2), mi = digits(14, 2), s = digits(17, 2);
    auto ms = withMilliseconds ? digits(20, 3) : std::optional(0);
    // A leap second (60) reads as the first second after it.
    if (!y || !mo || !d || !h || !mi || !s || !ms || *h > 23 || *mi > 59 || *s > 60) {
        return std::nullopt;
    }
    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    if (!date.ok()) {
        return std::nullopt;
    }
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970; a time outside
    // them is none it can hold.
    const sys_seconds whole = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
    constexpr auto earliest = ceil<seconds>(FeedbackTime::min().time_since_epoch());
    constexpr auto latest = floor<seconds>(FeedbackTime::max().time_since_epoch()) - seconds(1);
    if (whole.time_since_epoch() < earliest || whole.time_since_epoch() > latest) {
        return std::nullopt;
    }
    return FeedbackTime(whole) + milliseconds(*ms);
}

} // namespace obrisk

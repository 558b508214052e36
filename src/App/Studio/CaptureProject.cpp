/*
 * Converts a clip's record to and from JSON, writes it into the clip's folder, and names that
 * folder. Reading is strict: a malformed identifier or a folder that is not a file URL throws
 * instead of giving a half-filled record. The folder must exist before a save, which is what
 * making a new folder first provides.
 */
#include "App/Studio/CaptureProject.h"

#include "App/Feedback/FeedbackReport.h"
#include "DeviceManagement/AppsService.h"
#include "Devices/Common/Screenshots.h"
#include "Runtime/Graphemes.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <cmath>
#include <stdexcept>

namespace obrisk {

namespace {

// Walks lists and objects recursively and stops at the first bad number. Only floating values can
// be infinite or NaN, so other plain values pass.
bool allFinite(const JSONValue& value) {
    if (value.kind() == JSONValue::Kind::floating) {
        return std::isfinite(*value.asDouble());
    }
    if (const JSONArray* list = value.asArray()) {
        for (const JSONValue& item : *list) {
            if (!allFinite(item)) {
                return false;
            }
        }
    }
    if (const JSONObject* object = value.asObject()) {
        for (const auto& [key, item] : *object) {
            if (!allFinite(item)) {
                return false;
            }
        }
    }
    return true;
}

std::filesystem::path folderFromURL(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        throw JSONDecodeError("folder: not a file URL");
    }
    std::string path;
    for (std::size_t i = scheme.size(); i < url.size(); ++i) {
        // A percent sign with fewer than two characters after it is copied as it stands.
        if (url[i] == '%' && i + 2 < url.size()) {
            path.push_back(static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            path.push_back(url[i]);
        }
    }
    return path;
}

} // namespace

JSONValue CaptureProject::toJSON() const {
    JSONObject object{{"id", id.upperText()},
                      {"name", name},
                      {"folder", fileURL(folder)},
                      {"kind", std::string(rawValue(kind))},
                      {"metrics", metrics.toJSON()},
                      {"visibleWidth", visibleWidth},
                      {"visibleHeight", visibleHeight},
                      {"start", start},
                      {"end", end},
                      {"touches", touches.toJSON()},
                      {"style", style.toJSON()},
                      {"trimStart", trimStart},
                      {"trimEnd", trimEnd},
                      {"counts", counts.toJSON()}};
    // The key is left out when there is no reframe, and fromJSON accepts its absence. The other
    // keys are always written.
    if (reframe) {
        object["reframe"] = reframe->toJSON();
    }
    return JSONValue(std::move(object));
}

CaptureProject CaptureProject::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    CaptureProject project;
    auto id = UUID::parse(reader.string("id"));
    if (!id) {
        throw JSONDecodeError("id: not an identifier");
    }
    project.id = *id;
    project.name = reader.string("name");
    project.folder = folderFromURL(reader.string("folder"));
    project.kind = reader.decode<ControlDeviceKind>("kind");
    project.metrics = reader.decode<studio::ScreenMetrics>("metrics");
    project.visibleWidth = reader.integer("visibleWidth");
    project.visibleHeight = reader.integer("visibleHeight");
    project.start = reader.number("start");
    project.end = reader.number("end");
    project.touches = reader.decode<TouchTrack>("touches");
    project.style = reader.decode<FrameStyle>("style");
    project.trimStart = reader.number("trimStart");
    project.trimEnd = reader.number("trimEnd");
    if (reader.optional("reframe")) {
        project.reframe = reader.decode<UnitRect>("reframe");
    }
    project.counts = reader.decode<RawWriter::Counts>("counts");
    return project;
}

void CaptureProject::save() const {
    JSONValue json = toJSON();
    // JSON has no form for infinity or NaN. Checking the whole value first means a bad number
    // leaves the record already on disk untouched.
    if (!allFinite(json)) {
        throw std::invalid_argument("The capture record holds a number that is not finite.");
    }
    writeFileAtomically(folder / "project.json", prettyJSON(json), 0644);
}

std::filesystem::path CaptureProject::root(const Paths& paths) {
    return paths.applicationSupport() / "Captures";
}

std::filesystem::path CaptureProject::newFolder(std::string_view name, const std::filesystem::path& parent,
                                                std::chrono::system_clock::time_point now) {
    std::filesystem::path folder = parent / (safeName(name) + " " + Screenshots::stamp(now));
    // A folder that already exists is not an error here, so the same name and stamp lead to the
    // same folder.
    std::filesystem::create_directories(folder);
    return folder;
}

// The order of steps matters: separators are replaced first, then blanks are trimmed, which brings
// leading dots to the front, and the length is cut last. For example, " ..a/b:c " becomes
// "..a-b-c" and then "a-b-c".
std::string CaptureProject::safeName(std::string_view name) {
    std::string text(name);
    for (char& c : text) {
        if (c == '/' || c == ':' || c == '\\' || c == '\0') {
            c = '-';
        }
    }
    // Every kind of white space and line break a person's name may carry, not only ASCII's.
    text = std::string(text::trimUnicode(text, text::UnicodeSpace::whiteSpace));
    std::size_t dots = 0;
    // A leading dot would hide the folder on Unix systems, and a name of dots alone could mean the
    // current or parent folder.
    while (dots < text.size() && text[dots] == '.') {
        ++dots;
    }
    text.erase(0, dots);
    if (text.empty()) {
        return "Capture";
    }
    // Counting graphemes rather than bytes keeps the cut from splitting an accented letter or a
    // joined emoji.
    auto characters = graphemes(text);
    if (characters.size() <= 80) {
        return text;
    }
    std::string cut;
    for (std::size_t i = 0; i < 80; ++i) {
        cut.append(characters[i]);
    }
    return cut;
}

} // namespace obrisk

/*
 * Finds the testbed phone's folder and keeps its identity there, so the same phone comes back on
 * later runs. load() returns the stored record when it has both ids; otherwise it makes new ids,
 * writes the record and reads it back. Two marker files in the same folder switch conditions of
 * the phone on by merely existing.
 */
#include "TestbedIPhoneRecord.h"

#include "Runtime/JSONValue.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace obrisk::testbed {

namespace {

std::string hex(std::mt19937_64& random, int digits) {
    static constexpr char alphabet[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < digits; ++i) {
        out.push_back(alphabet[random() % 16]);
    }
    return out;
}

std::string text(const JSONValue& object, const char* key, std::string fallback) {
    const JSONValue* value = object[key];
    return value && value->asString() ? *value->asString() : fallback;
}

} // namespace

std::filesystem::path TestbedIPhoneRecord::home() {
    // An empty variable counts as unset here and for XDG_DATA_HOME. The first is used as it
    // stands, while the others get subfolders: XDG_DATA_HOME=/data gives
    // /data/obrisk-testbed/iphone.
    if (const char* set = std::getenv("OBRISK_TESTBED_IPHONE_HOME"); set && *set) {
        return set;
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        return std::filesystem::path(data) / "obrisk-testbed" / "iphone";
    }
    const char* user = std::getenv("HOME");
    return std::filesystem::path(user ? user : "/tmp") / ".local" / "share" / "obrisk-testbed" / "iphone";
}

bool TestbedIPhoneRecord::unplugged(const std::filesystem::path& folder) {
    std::error_code error;
    // Only the file's presence counts, not its content, and an error while looking reads as not
    // there.
    return std::filesystem::exists(folder / "unplugged", error);
}

bool TestbedIPhoneRecord::developerModeOff(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::exists(folder / "developer-mode-off", error);
}

std::optional<TestbedIPhoneRecord> TestbedIPhoneRecord::load(const std::filesystem::path& folder) {
    TestbedIPhoneRecord record;
    const auto file = folder / "record.json";
    std::ifstream in(file);
    if (in) {
        std::stringstream content;
        content << in.rdbuf();
        JSONValue object;
        try {
            // Text that does not parse leaves object at its default, so no ids are found and a new
            // record replaces the file.
            object = JSONValue::parse(content.str());
        } catch (const JSONParseError&) { }
        {
            // The ids fall back to empty, which the check below takes as incomplete. The other
            // fields fall back to the values a new record starts with.
            record.udid = text(object, "udid", "");
            record.identifier = text(object, "identifier", "");
            record.name = text(object, "name", record.name);
            record.productType = text(object, "productType", record.productType);
            record.modelName = text(object, "modelName", record.modelName);
            record.osVersion = text(object, "osVersion", record.osVersion);
        }
    }
    // Both ids are needed. If either is missing both are made anew, but a name or model already
    // read is kept and written back.
    if (!record.udid.empty() && !record.identifier.empty()) {
        return record;
    }
    std::error_code error;
    // A failure here is not checked, because opening the file below then fails and gives none.
    std::filesystem::create_directories(folder, error);
    std::mt19937_64 random(std::random_device{}());
    record.udid = "00008110-" + hex(random, 16);
    record.identifier = hex(random, 8) + "-" + hex(random, 4) + "-" + hex(random, 4) + "-" + hex(random, 4) +
                        "-" + hex(random, 12);
    const JSONValue object = JSONValue::object({{"udid", record.udid},
                                                {"identifier", record.identifier},
                                                {"name", record.name},
                                                {"productType", record.productType},
                                                {"modelName", record.modelName},
                                                {"osVersion", record.osVersion}});
    // Written beside and renamed, so a reader never sees half a record.
    const auto partial = folder / ("record.json." + hex(random, 8));
    {
        // The inner block closes the stream, so the text is flushed before the rename. The random
        // suffix keeps two processes starting together from writing to the same partial file.
        std::ofstream out(partial);
        out << object.encoded() << "\n";
        if (!out) {
            return std::nullopt;
        }
    }
    std::filesystem::rename(partial, file, error);
    if (error) {
        return std::nullopt;
    }
    return load(folder); // a racing first use keeps whichever record landed last
}

} // namespace obrisk::testbed

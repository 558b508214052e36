// The Cursor registration: the member "obrisk" of "mcpServers" in Cursor's mcp.json.

#include "CLI/Installer.h"

#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"

#include <sys/stat.h>

namespace obrisk {

namespace fs = std::filesystem;

namespace cursorjson {

// Indented two blanks a level, members in ascending key order, a line feed at the end.
void writeIndented(const JSONValue& value, std::string& out, int depth) {
    const std::string inner(std::size_t(depth + 1) * 2, ' ');
    const std::string outer(std::size_t(depth) * 2, ' ');
    if (const JSONObject* object = value.asObject(); object && !object->empty()) {
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : *object) {
            out += first ? "" : ",\n";
            first = false;
            out += inner;
            JSONValue(key).write(out);
            out += ": ";
            writeIndented(member, out, depth + 1);
        }
        out += "\n" + outer + "}";
    } else if (const JSONArray* array = value.asArray(); array && !array->empty()) {
        out += "[\n";
        for (std::size_t i = 0; i < array->size(); ++i) {
            out += (i ? ",\n" : "") + inner;
            writeIndented((*array)[i], out, depth + 1);
        }
        out += "\n" + outer + "]";
    } else {
        value.write(out);
    }
}

std::optional<std::string> stringAt(const JSONObject& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->second.asString()) {
        return std::nullopt;
    }
    return *found->second.asString();
}

bool isLegacyEntry(const JSONValue* value) {
    const JSONObject* entry = value ? value->asObject() : nullptr;
    if (!entry) {
        return false;
    }
    for (const auto& [key, member] : *entry) {
        if (key != "command" && key != "args") {
            return false;
        }
    }
    std::vector<std::string> arguments;
    if (auto args = entry->find("args"); args != entry->end() && args->second.asArray()) {
        for (const JSONValue& argument : *args->second.asArray()) {
            if (!argument.asString()) {
                arguments.clear();
                break;
            }
            arguments.push_back(*argument.asString());
        }
    }
    return Installer::isLegacyCommand(stringAt(*entry, "command"), arguments);
}

} // namespace cursorjson

std::string Installer::registerCursor() const {
    using namespace cursorjson;
    const fs::path folder = cursorFolder();
    const fs::path file = cursorFile();
    for (const fs::path& path : {folder, file}) {
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(path, error))) {
            throw InstallFailure("Cursor: symbolic links are not supported at " + path.string() + ".");
        }
    }

    JSONValue document = JSONObject{};
    if (auto text = readWholeFile(file)) {
        try {
            document = JSONValue::parse(*text);
        } catch (const JSONParseError& error) {
            throw InstallFailure("Cursor: " + file.string() + " isn't valid JSON (" + error.what() + ").");
        }
        if (!document.asObject()) {
            throw InstallFailure("Cursor: expected a JSON object in " + file.string() + ".");
        }
    }
    JSONObject& root = *document.asObject();
    const bool hadServers = root.contains("mcpServers");
    JSONValue& servers = root["mcpServers"];
    if (!hadServers) {
        servers = JSONObject{};
    }
    if (!servers.asObject()) {
        throw InstallFailure("Cursor: mcpServers must be an object in " + file.string() + ".");
    }
    JSONObject& entries = *servers.asObject();
    const bool legacy = isLegacyEntry(servers["obrisk-devices"]);
    const std::string server = toolServer().string();

    const JSONValue* existing = servers["obrisk"];
    const JSONObject* existingEntry = existing ? existing->asObject() : nullptr;
    // The earlier form of our own entry is rewritten; any other entry named "obrisk" is the
    // person's (their own wrapper, another build) and stays as it is.
    const bool earlierForm =
        existingEntry && existingEntry->size() == 1 && stringAt(*existingEntry, "command") == server;
    const bool kept = existing && !earlierForm;
    if (kept && !legacy) {
        return "Cursor: already registered in " + file.string();
    }
    if (isDryRun) {
        return (legacy ? "Cursor: would replace obrisk-devices with obrisk in "
                       : "Cursor: would add obrisk in ") +
               file.string();
    }

    if (!kept) {
        entries.insert_or_assign(
            "obrisk", JSONValue::object({{"command", "/usr/bin/env"}, {"args", JSONArray{server}}}));
    }
    if (legacy) {
        entries.erase("obrisk-devices");
    }
    std::string text;
    writeIndented(document, text, 0);
    text += '\n';
    mode_t mode = 0644;
    if (struct stat info; ::stat(file.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    }
    fs::create_directories(folder);
    writeFileAtomically(file, text, mode);
    return "Cursor: registered in " + file.string() + (legacy ? ", replaced obrisk-devices" : "");
}

} // namespace obrisk

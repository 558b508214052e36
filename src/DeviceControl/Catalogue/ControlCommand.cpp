#include "DeviceControl/Catalogue/ControlCommand.h"

#include "DeviceControl/Catalogue/ControlTools.h"

#include <array>

namespace obrisk {

namespace {

// Tools that manage devices or leases themselves rather than acting on an opened device.
constexpr std::array<std::string_view, 16> leaseFreeTools = {
    "device_select",   "device_list",       "device_capabilities", "device_boot",
    "device_shutdown", "device_erase",      "perfprobe",           "perfprobe_fleet",
    "device_open",     "device_close",      "device_lease",        "device_release",
    "device_batch",    "device_pair_start", "device_pair_stop",    "device_pair_call",
};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// `tap` and `pair-start` are shorthands; full names and the performance tools pass unchanged, and
// the command line's `performance` words name the performance tools.
std::string toolName(const std::string& word) {
    if (startsWith(word, "device_") || word == "perfprobe" || word == "perfprobe_fleet") {
        return word;
    }
    if (word == "performance") {
        return "perfprobe";
    }
    if (word == "performance-fleet") {
        return "perfprobe_fleet";
    }
    std::string name = "device_" + word;
    for (char& c : name) {
        if (c == '-') {
            c = '_';
        }
    }
    return name;
}

// A value word is JSON when the whole word reads as one JSON value; otherwise it is plain text.
JSONValue valueOf(const std::string& word) {
    try {
        return JSONValue::parse(word);
    } catch (const JSONParseError&) {
        return JSONValue(word);
    }
}

std::vector<std::string> pathOf(std::string_view option) {
    std::vector<std::string> pieces;
    std::string_view rest = option.substr(2);
    while (!rest.empty()) {
        const size_t dot = rest.find('.');
        std::string_view piece = rest.substr(0, dot);
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    return pieces;
}

void store(JSONObject& params, const std::vector<std::string>& path, JSONValue value) {
    JSONObject* object = &params;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        JSONValue& member = (*object)[path[i]];
        if (!member.asObject()) {
            member = JSONObject{};
        }
        object = member.asObject();
    }
    (*object)[path.back()] = std::move(value);
}

} // namespace

ControlCommand::ParseFailure::ParseFailure(Kind kind, std::string word)
    : kind_(kind), word_(std::move(word)) {
    switch (kind_) {
    case Kind::unknownTool:
        message_ = word_ + " is not a tool. obrisk-devices tools lists them.";
        break;
    case Kind::stray:
        message_ = "Unexpected word: " + word_;
        break;
    case Kind::noCommand:
        message_ = "No command given.";
        break;
    }
}

ControlCommand ControlCommand::parse(const std::vector<std::string>& words) {
    return parse(words, [](std::string_view name) { return ControlTools::names().contains(name); });
}

ControlCommand ControlCommand::parse(const std::vector<std::string>& words, ToolCheck isTool) {
    if (words.empty()) {
        throw ParseFailure::noCommand();
    }
    ControlCommand command;
    command.tool = toolName(words.front());
    if (!isTool(command.tool)) {
        throw ParseFailure::unknownTool(words.front());
    }

    const std::string positional = command.tool == "device_lease" ? "platform" : "deviceId";
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!startsWith(word, "--")) {
            if (command.params.contains(positional)) {
                throw ParseFailure::stray(word);
            }
            command.params[positional] = JSONValue(word);
            continue;
        }
        JSONValue value(true);
        if (i + 1 < words.size() && !startsWith(words[i + 1], "--")) {
            const std::string& next = words[++i];
            // Snapshot names are free text even when they look like numbers.
            value = command.tool == "device_boot" && word == "--snapshot" ? JSONValue(next) : valueOf(next);
        }
        const std::vector<std::string> path = pathOf(word);
        if (!path.empty()) {
            store(command.params, path, std::move(value));
        }
    }
    return command;
}

std::vector<std::string> ControlCommand::words(std::string_view line) {
    std::vector<std::string> result;
    std::string current;
    bool inProgress = false;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else {
                current += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            inProgress = true;
        } else if (c == ' ' || c == '\t') {
            if (inProgress) {
                result.push_back(std::move(current));
                current.clear();
                inProgress = false;
            }
        } else {
            current += c;
            inProgress = true;
        }
    }
    if (inProgress) {
        result.push_back(std::move(current));
    }
    return result;
}

bool ControlCommand::needsLease() const {
    for (std::string_view name : leaseFreeTools) {
        if (name == tool) {
            return false;
        }
    }
    return true;
}

} // namespace obrisk

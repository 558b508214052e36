#include "App/Control/AgentPanel.h"

#include "Runtime/Text.h"

#include <cstdio>

#include <unistd.h>

namespace obrisk {

namespace agentpanel_detail {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return;
    }
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace agentpanel_detail

AgentPanel::AgentPanel(std::string server, std::string installer)
    : server_(std::move(server)), installer_(std::move(installer)) { }

std::string AgentPanel::shipped(std::string_view name, std::optional<std::filesystem::path> executable) {
    std::error_code error;
    std::filesystem::path self =
        executable ? *executable : std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        return std::string(name);
    }
    std::filesystem::path beside = self.parent_path() / std::string(name);
    if (std::filesystem::is_regular_file(beside, error) && ::access(beside.c_str(), X_OK) == 0) {
        return text::shellQuoted(beside.string());
    }
    return std::string(name);
}

std::vector<AgentPanel::Option> AgentPanel::options() const {
    return {
        {"All agents", "square.stack.3d.up",
         "Installs the skill and the command line tool for Claude Code and Codex",
         installer_ + " install --global"},
        {"Claude Code", "terminal", "Adds the server to Claude Code only",
         "claude mcp add obrisk -- " + server_},
        {"Codex", "chevron.left.forwardslash.chevron.right", "Adds the server to Codex only",
         "codex mcp add obrisk -- " + server_},
        {"All agents and Cursor", "cursorarrow.rays", "Installs for Claude Code, Codex and Cursor",
         installer_ + " install --global --cursor"},
    };
}

std::string AgentPanel::shortened(std::string_view command) const {
    std::string shown(command);
    agentpanel_detail::replaceAll(shown, server_, "mcp");
    agentpanel_detail::replaceAll(shown, installer_, "obrisk-devices");
    return shown;
}

std::vector<std::string> AgentPanel::lines(std::string_view command, std::size_t columns) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < command.size()) {
        std::size_t end = command.find(' ', at);
        std::string_view word = command.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? command.size() : end + 1;
        if (word.empty()) {
            continue;
        }
        if (!line.empty() && line.size() + 1 + word.size() > columns) {
            lines.push_back(std::move(line));
            line.clear();
        }
        if (!line.empty()) {
            line += ' ';
        }
        line += word;
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

AgentPanel::CallStatus AgentPanel::status(const AgentCallRecord& call) {
    if (!call.duration) {
        return {"Running", false};
    }
    std::string outcome = call.failed ? call.error.value_or("Error") : "Complete";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", *call.duration);
    return {outcome + " \u00b7 " + seconds + " s", call.failed};
}

} // namespace obrisk

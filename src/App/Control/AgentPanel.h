#pragma once

// The agents panel: four ready-made terminal commands that connect an AI coding agent (each with a
// copy button), then the agents' recent calls. These are its commands and texts; the Qt view
// (Views/AgentPanelView) draws them over the agent presence.
//
//   AgentPanel panel(AgentPanel::shipped("mcp"), AgentPanel::shipped("obrisk-devices"));
//   for (const AgentPanel::Option& option : panel.options()) show(option.title,
//   panel.shortened(option.command));
//
// Light header.

#include "App/Control/AgentCallRecord.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class AgentPanel {
public:
    struct Option {
        std::string title;
        std::string symbol; // the pictogram's name
        std::string help; // the title's tooltip
        std::string command; // what the copy button copies
    };

    // One line of the recent calls.
    struct CallStatus {
        std::string text; // "Running", or "<outcome> · <seconds with two decimals> s"
        bool failed = false; // drawn in red
    };

    static constexpr std::string_view title = "Connect an agent";
    static constexpr std::string_view explanation =
        "Paste one command in Terminal. You approve the agent before it drives a device.";
    static constexpr std::string_view recentTitle = "Recent calls";
    static constexpr std::string_view noCalls = "No calls yet.";
    static constexpr std::string_view copyHelp = "Copy full command";
    static constexpr std::string_view copiedHelp = "Copied";

    // `server` and `installer` are shell words for the tool server and the command-line tool.
    AgentPanel(std::string server, std::string installer);

    // The shell word for a tool shipped beside the app's executable: its path quoted for a POSIX
    // shell when an executable file is there, else the bare name (found on the search path).
    // `executable` defaults to this process's own.
    static std::string shipped(std::string_view name,
                               std::optional<std::filesystem::path> executable = std::nullopt);

    std::vector<Option> options() const;
    // The command as shown: the tools' paths replaced by their bare names.
    std::string shortened(std::string_view command) const;
    // A shown command in lines of at most `columns` characters, broken only at spaces (an option
    // such as --global stays whole); a word longer than a line has a line of its own.
    static std::vector<std::string> lines(std::string_view command, std::size_t columns);
    static CallStatus status(const AgentCallRecord& call);

    const std::string& server() const noexcept { return server_; }
    const std::string& installer() const noexcept { return installer_; }

private:
    std::string server_;
    std::string installer_;
};

} // namespace obrisk

// Lease and shell sessions: one device stays leased while commands arrive one per line.

#include "CLI/CLIClient.h"
#include "CLI/ToolCatalogue.h"

#include <istream>
#include <ostream>

namespace obrisk {

namespace {

const std::string* deviceOf(const ControlCommand& command) {
    auto found = command.params.find("deviceId");
    return found == command.params.end() ? nullptr : found->second.asString();
}

} // namespace

int CLIClient::session(const std::string& device, bool pooled) {
    std::string current = device;
    bool failed = false;
    std::string line;
    while (std::getline(streams_.in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::vector<std::string> words = ControlCommand::words(line);
        if (words.empty()) {
            continue;
        }
        ControlCommand command;
        try {
            command = ControlCommand::parse(words, ToolCatalogue::isTool);
        } catch (const ControlCommand::ParseFailure&) {
            streams_.err << "Not a tool: " << line << '\n';
            failed = true;
            continue;
        }
        if (command.tool == "device_lease") {
            streams_.err << "Start a separate lease session for another pool device.\n";
            failed = true;
            continue;
        }
        if (!command.params.contains("deviceId")) {
            command.params["deviceId"] = current;
        }
        const std::string* target = deviceOf(command);
        const std::optional<std::string> addressed = target ? std::optional(*target) : std::nullopt;
        const std::string tool = command.tool;
        const bool succeeded = perform(std::move(command));
        // Each answer is out before the next line is read, so a driving program can react to it.
        streams_.out.flush();
        if (!succeeded) {
            failed = true;
            continue;
        }
        if (tool == "device_select" && addressed) {
            current = *addressed;
        }
        if ((tool == "device_release" || tool == "device_close") && addressed == device) {
            // The lease is already given back.
            return failed ? 1 : 0;
        }
    }

    Outcome released = run(pooled ? "device_release" : "device_close", JSONObject{{"deviceId", device}});
    if (!released.succeeded) {
        streams_.err << released.failure << '\n';
        failed = true;
    }
    return failed ? 1 : 0;
}

} // namespace obrisk

#include "Devices/Android/Link/AgentOutput.h"

#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/ChildProcess.h"

namespace obrisk {

namespace {

constexpr std::string_view agentReadyPrefix = "obrisk-agent ready";
constexpr std::string_view agentErrorPrefix = "obrisk-agent error";
constexpr std::string_view agentRestored = "obrisk-agent restored";

} // namespace

void AgentOutput::scan(Scan& state, std::string_view bytes, const OneShot<std::optional<std::string>>& ready,
                       bool atEnd) {
    state.buffer.append(bytes);
    std::string text = decodeUtf8Lossy(state.buffer);
    if (!state.settled) {
        // Lines end at line feeds only: that is how the agent ends them.
        std::string_view rest = text;
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.starts_with(agentReadyPrefix) || line.starts_with(agentErrorPrefix)) {
                // A line still being written is read again whole on the next read (an error line
                // cut by a read would otherwise be reported cut).
                if (end == std::string_view::npos && !atEnd) {
                    break;
                }
                ready.settle(std::string(line));
                state.settled = true;
                break;
            }
        }
    }
    if (text.find(agentRestored) != std::string::npos) {
        state.restored = true;
    }
    if (state.settled && state.buffer.size() > keptAfterReady) {
        state.buffer.erase(0, state.buffer.size() - keptAfterReady);
    }
}

AgentOutput::AgentOutput(OwnedDescriptor output) {
    // The reader holds the pipe and copies of the two latches: it may outlive this object, and ends
    // when the shell's output ends.
    auto state = std::make_shared<Scan>();
    ChildProcess::readAll(std::move(output), [state, ready = ready, ended = ended](std::string_view bytes) {
        if (!bytes.empty()) {
            scan(*state, bytes, ready);
            return;
        }
        scan(*state, {}, ready, true);
        ready.settle(std::nullopt);
        ended.settle(state->restored);
    });
}

boost::asio::awaitable<void> AgentOutput::waitForReady(Clock& clock) const {
    std::optional<std::optional<std::string>> line = co_await ready.value(readyWait, clock);
    if (!line) {
        throw BackendFailure::unavailable("The Android agent didn't start in time.");
    }
    if (!*line) {
        throw BackendFailure::unavailable("The Android agent exited before it was ready.");
    }
    if (!(*line)->starts_with(agentReadyPrefix)) {
        const std::string& error = **line;
        throw BackendFailure::unavailable(error.size() > agentErrorPrefix.size() + 1
                                              ? error.substr(agentErrorPrefix.size() + 1)
                                              : std::string());
    }
}

} // namespace obrisk

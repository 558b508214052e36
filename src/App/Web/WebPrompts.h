#pragma once

// Point-and-prompt's hand-over to agents: each prompt becomes one JSON line appended to the
// prompt inbox, a file in the person's library folder that agent-side tools read on their own.
// The file is owner-only (0600 in a 0700 folder), never followed through a symbolic link, and
// capped at 16 MiB. Agent statuses for the page come from a WebAgentLink; WebNoAgents, the only
// one, never reports any.
//
//   WebPromptInbox inbox(WebPromptInbox::defaultFile(Paths::process().applicationSupport()));
//   co_await inbox.deliver(prompt);     // throws ControlError (failed, busy) or std::system_error
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Web/WebMessages.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

struct WebPointPrompt {
    struct Element {
        std::string role;
        std::optional<std::string> label;
        UnitRect frame;
    };

    std::string id; // upper-case UUID
    std::chrono::system_clock::time_point at;
    std::string device;
    std::optional<ControlSelector> selector;
    std::optional<Element> element;
    UnitPoint point;
    std::string request;

    // One line of the inbox, without its line feed: keys sorted at every level.
    std::string line() const;
};

class WebPromptChannel {
public:
    virtual ~WebPromptChannel() = default;
    virtual boost::asio::awaitable<void> deliver(WebPointPrompt prompt) = 0;
};

class WebPromptInbox final : public WebPromptChannel {
public:
    static constexpr std::int64_t capacity = 16 * 1024 * 1024;

    explicit WebPromptInbox(std::filesystem::path file);

    boost::asio::awaitable<void> deliver(WebPointPrompt prompt) override;
    // The same, on the calling thread.
    void append(const WebPointPrompt& prompt);

    // "device-prompts.jsonl" in the app's data folder (Paths::applicationSupport()), where agent-side
    // tools look for it.
    static std::filesystem::path defaultFile(const std::filesystem::path& supportFolder);

private:
    std::filesystem::path file_;
    std::mutex writing_; // one delivery at a time, so lines never interleave
};

class WebAgentLink {
public:
    virtual ~WebAgentLink() = default;
    // Receives the whole current list whenever it changes; set on the main executor.
    std::function<void(std::vector<WebAgentStatus>)> onChange;
};

// The system's agent link: no agent status ever reaches a page.
class WebNoAgents final : public WebAgentLink { };

} // namespace obrisk

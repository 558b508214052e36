#pragma once

// Where every page's session meets, on the main executor: it hands out viewer ids, remembers
// which viewer drives which device (one at most), tells the viewers named in each change, forwards
// agent statuses, and notices the person at this machine using a device's picture, which takes
// control back from the browser. It carries the four services the sessions use.
//
//   auto hub = std::make_shared<WebHub>(main, clock, viewerExecutor, directory, grants, agents, prompts);
//   hub->takeOver("A1", 2);     // viewer 2 drives A1; the previous driver hears "other"
//
// Moderately heavy: pulls Executors.h.

#include "App/Web/WebDeviceDirectory.h"
#include "App/Web/WebGrants.h"
#include "App/Web/WebMessages.h"
#include "App/Web/WebPrompts.h"
#include "Runtime/Executors.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class Clock;
class MainExecutor;

// An input event in one of the app's own windows, as the hub's monitor sees it.
struct WebWindowEvent {
    enum class Kind { mouseDown, rightMouseDown, keyDown, scroll };
    Kind kind = Kind::mouseDown;
    const void* window = nullptr; // the window the event landed in
    const void* target = nullptr; // the widget under the event (the focused one for keys)
};

class WebHub : public std::enable_shared_from_this<WebHub> {
public:
    struct Listener {
        std::function<void(std::string device, std::string driver)> onDriverChange;
        std::function<void(std::vector<WebAgentStatus>)> onAgents;
    };
    // Installs an application-wide monitor of the four event kinds and returns its remover. The
    // monitor passes each event on unchanged.
    using InstallMonitor = std::function<std::function<void()>(std::function<void(const WebWindowEvent&)>)>;

    WebHub(MainExecutor& main, Clock& clock, Executor viewers, std::shared_ptr<WebDeviceDirectory> directory,
           std::shared_ptr<WebGrantAsking> grants, std::shared_ptr<WebAgentLink> agents,
           std::shared_ptr<WebPromptChannel> prompts);
    ~WebHub();

    // The agent link reports to every viewer from now on.
    void start();

    void takeOver(const std::string& device, std::uint64_t viewer);
    void release(const std::string& device, std::uint64_t viewer);
    std::string driver(const std::string& device, std::uint64_t viewer) const;
    void remove(std::uint64_t viewer);
    void personAtWindow(const std::string& device);
    void updateMonitor();

    MainExecutor& main() const { return main_; }
    Clock& clock() const { return clock_; }
    const Executor& viewerExecutor() const { return viewers_; }
    WebDeviceDirectory& directory() const { return *directory_; }
    WebGrantAsking& grants() const { return *grants_; }
    WebPromptChannel& prompts() const { return *prompts_; }

    std::map<std::uint64_t, Listener> listeners;
    // Set on the main executor when the preview that made the hub goes: work the viewers posted to
    // the main executor before then finds the app's model gone and does nothing.
    bool closed = false;
    std::map<std::string, std::uint64_t> drivers;
    std::uint64_t nextViewer = 1;
    std::function<std::optional<std::string>(const WebWindowEvent&)> windowDevice =
        [](const WebWindowEvent&) { return std::optional<std::string>(); };
    InstallMonitor installMonitor;
    bool hasMonitor() const { return static_cast<bool>(removeMonitor_); }

private:
    void tell(std::uint64_t viewer, const std::string& device, const std::string& driver);

    MainExecutor& main_;
    Clock& clock_;
    Executor viewers_;
    std::shared_ptr<WebDeviceDirectory> directory_;
    std::shared_ptr<WebGrantAsking> grants_;
    std::shared_ptr<WebAgentLink> agents_;
    std::shared_ptr<WebPromptChannel> prompts_;
    std::function<void()> removeMonitor_;
};

} // namespace obrisk

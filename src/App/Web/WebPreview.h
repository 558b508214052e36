#pragma once

// The browser viewer in the app: the one hub every page's session meets in, the loopback server
// that "Open in Browser" starts on first use (and keeps for the app's life), and the server on
// the local network that exists exactly while the person shares. Main executor only.
//
//   WebPreview preview(main, directory, asker, installMonitor, home);
//   if (auto url = preview.link()) copy(*url);                     // the same link every time
//   if (auto page = preview.forwardingPage()) open(*page);          // a one-shot link behind a private page
//   if (auto address = WebPreview::networkAddress()) preview.share(*address);   // a new token
//   preview.stopSharing();
//
// Moderately heavy: pulls WebHub.h.

#include "App/Web/WebHub.h"
#include "App/Web/WebServer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class ExecutorPool;

class WebPreview {
public:
    struct InterfaceAddress {
        std::string name; // "enp3s0", "wlan0", ...
        bool isIPv4 = false;
        bool isUp = false;
        std::string address; // numeric
    };

    WebPreview(MainExecutor& main, std::shared_ptr<WebDeviceDirectory> directory, WindowGrants::Asker asker,
               WebHub::InstallMonitor installMonitor, const std::filesystem::path& supportFolder);
    ~WebPreview();

    const std::shared_ptr<WebHub>& hub() const { return hub_; }

    // The loopback link; starts the server on first use. Nothing when it cannot start (the next
    // call tries afresh).
    std::optional<std::string> link();
    // What "Open in Browser" hands the desktop's opener: a private page (mode 0600, in the user's
    // runtime folder, or a private folder of its own without one) that forwards to a one-shot link,
    // so that no link that opens the viewer ever stands in a process's arguments, which every
    // account on the machine can read. The page made before is removed. Nothing when the server
    // cannot start or the page cannot be written.
    std::optional<std::filesystem::path> forwardingPage();
    // Starts sharing on `address` and gives the shared link; nothing when the server cannot start.
    std::optional<std::string> share(const std::string& address);
    void stopSharing();
    bool isSharing() const { return shared_ != nullptr; }

    // The address to share on: the first up IPv4 address of a wired or wireless interface.
    static std::optional<std::string> networkAddress();
    static std::optional<std::string> pickShareAddress(const std::vector<InterfaceAddress>& interfaces);

private:
    std::unique_ptr<WebServer> makeServer(WebServer::Reach reach);

    std::unique_ptr<ExecutorPool> pool_;
    std::shared_ptr<WebHub> hub_;
    std::unique_ptr<WebServer> local_;
    std::uint16_t localPort_ = 0;
    std::optional<std::filesystem::path> forwarding_;
    // The private folder made for forwarding pages where there is no runtime folder; it goes with
    // the preview.
    std::optional<std::filesystem::path> madeFolder_;
    std::unique_ptr<WebServer> shared_;
};

} // namespace obrisk

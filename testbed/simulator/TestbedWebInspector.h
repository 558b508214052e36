#pragma once

// The web inspector daemon of a running testbed device: a Unix socket in a private folder that
// speaks the simulator inspector's wire (4-byte big-endian length, binary property list
// {"__selector", "__argument"}) to any number of clients.
//
//   TestbedWebInspector inspector("27.2");
//   inspector.start();                       // the socket exists from here on
//   inspector.socketPath();                  // what "simctl getenv <udid> RWI_LISTEN_SOCKET" prints
//   inspector.openInSafari("https://shop.test/");
//
// It reports two applications with web content: Safari, whose one page follows the addresses the
// device opens (a page appears with the first), and Notes, whose help web view announces its
// inspector targets and, once its console is first on and its document loaded, moves to a signed-in
// document in a new process (a provisional target committed, the old one destroyed), and whose
// second web view another inspector client already holds. A real headless Chromium tab shows
// Safari's page and the help web view (Notes answers its own addresses): the title and address a
// listing reports, and the console messages, are the tab's. That Chromium starts when a client first
// speaks to the inspector and ends with it. A page that is read replays its document's console
// messages when its console is switched on and sends later ones as they happen. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace obrisk::testbed {

class TestbedWebInspector {
public:
    static constexpr const char* safariID = "PID:4101";
    static constexpr const char* notesID = "PID:4202";
    // The connection identifier of the other inspector that holds Notes' second page.
    static constexpr const char* otherClient = "0D4C3B2A-1F0E-4D9C-8B7A-6F5E4D3C2B1A";

    explicit TestbedWebInspector(std::string productVersion);
    ~TestbedWebInspector();
    TestbedWebInspector(const TestbedWebInspector&) = delete;
    TestbedWebInspector& operator=(const TestbedWebInspector&) = delete;

    // Makes the socket and starts serving; false when the socket cannot be made.
    bool start();
    std::filesystem::path socketPath() const;
    // Safari's page loads `url` (the first address opens the page).
    void openInSafari(const std::string& url);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk::testbed

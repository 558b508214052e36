#pragma once

// The tabs of one real headless Chromium behind a testbed device's web pages: each page the device
// numbers gets a tab of its own when it is first shown, and what the tab does comes back as the
// device's page: the address its main frame committed, its document's title, and its console
// messages in the form the simulator's inspector protocol carries them.
//
//   TestbedWebTabs tabs(events, {{"https://help.notes.test/start", "<title>Help</title>"}});
//   tabs.show(1, "http://127.0.0.1:8080/");   // Chromium starts with the first call; returns at once
//
// Addresses in `bundled` are answered by the device itself with the given document (an app's own
// pages), and any other address of their origins as not found: nothing of theirs is fetched. The events come
// on the tabs' own threads, in each tab's order; after the destructor none comes. When there is no Chromium
// here, or it does not start, pages stay as the device last set them. Thread-safe.

#include "Runtime/JSONValue.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk::testbed {

class TestbedWebTabs {
public:
    struct Events {
        // The main frame committed `url`: a new document, whose console starts empty.
        std::function<void(int tab, std::string url)> navigated;
        // The document was parsed: its title (empty without one).
        std::function<void(int tab, std::string title)> loaded;
        // One console message, as the inspector protocol's Console.messageAdded carries it.
        std::function<void(int tab, JSONValue message)> console;
    };

    TestbedWebTabs(Events events, std::map<std::string, std::string> bundled);
    ~TestbedWebTabs(); // ends Chromium
    TestbedWebTabs(const TestbedWebTabs&) = delete;
    TestbedWebTabs& operator=(const TestbedWebTabs&) = delete;

    // Navigates tab `tab` to `url`, making the tab (and starting Chromium) first when needed.
    void show(int tab, std::string url);

    // A DevTools console event (Runtime.consoleAPICalled, Log.entryAdded) as the inspector protocol's
    // console message; nothing for any other event or one without its text.
    static std::optional<JSONValue> wireConsole(std::string_view method, const JSONValue& params);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace obrisk::testbed

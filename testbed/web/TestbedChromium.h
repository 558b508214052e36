#pragma once

// A real headless Chromium of this machine, as the testbed devices put one behind a browser or a web
// view: its DevTools server on a loopback port it chose itself, its profile in a private folder.
//
//   auto chromium = TestbedChromium::launch("about:blank");   // once its DevTools server listens
//   auto body = TestbedChromium::request(chromium->port, "PUT", "/json/new?about:blank");
//   TestbedChromium::end(*chromium);                           // the process and its profile go
//
// Blocking: launch() waits for the server (a loaded machine takes seconds); end() waits for the
// process a few seconds before killing it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace obrisk::testbed {

struct TestbedChromium {
    static constexpr const char* program = "/usr/bin/chromium";

    pid_t pid = -1;
    std::uint16_t port = 0;
    std::filesystem::path profile;

    // A Chromium showing `url`; nothing when there is none here, it could not start, or `stop` was set
    // while it started (then it is ended again).
    static std::optional<TestbedChromium> launch(const std::string& url,
                                                 const std::atomic<bool>* stop = nullptr);
    static void end(TestbedChromium& ending);
    // A connected socket to the loopback port; -1 when nothing listens.
    static int connectLoopback(std::uint16_t port);
    // One HTTP request to a DevTools server; the answer's body when it was 200, read by its length.
    static std::optional<std::string> request(std::uint16_t port, const std::string& method,
                                              const std::string& target);
    // The address as the query of DevTools' /json/new, which unescapes it: "%", "#", spaces and
    // control or non-ASCII bytes escaped, so the whole address reaches the new tab.
    static std::string escapedForQuery(std::string_view url);
};

} // namespace obrisk::testbed

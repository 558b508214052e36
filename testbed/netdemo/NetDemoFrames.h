#pragma once

// What the network demo's capture SDK says on the bridge: its hello and one frame per exchange, as
// the companion product's SDK writes them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk::testbed {

struct NetDemoIdentity {
    std::string bundleID;
    std::string appName;
    std::string platform; // "android" or "ios"
    bool isSimulator = false;
    std::string deviceModel;
};

// One HTTP exchange the app made.
struct NetDemoExchange {
    int number = 0;
    std::string url;
    double startTime = 0; // milliseconds since 1970
    double durationMs = 0;
    std::optional<int> status;
    std::vector<std::pair<std::string, std::string>> requestHeaders, responseHeaders;
    std::string responseBody;
    std::optional<double> connectMs, ttfbMs, downloadMs;
    std::optional<std::string> error;
};

std::string netDemoHelloFrame(const NetDemoIdentity& identity);
std::string netDemoRequestFrame(const NetDemoIdentity& identity, const NetDemoExchange& exchange);
// The body the app's own server answers `target` with.
std::string netDemoResponseBody(const std::string& target);

} // namespace obrisk::testbed

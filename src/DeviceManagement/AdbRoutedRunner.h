#pragma once

// A runner that reaches each Android phone through the bridge transport it is on now: a command line
// of the debug bridge that begins "-s <serial>" runs with the serial's current token (a phone on
// Wi-Fi or TCP is known to the bridge as "192.168.1.20:5555", not by the serial the system names it
// by); every other request goes to the inner runner as it is.
//
//   auto runner = std::make_shared<AdbRoutedRunner>(std::make_shared<SystemProcessRunner>(), tools.adb);
//
// Safe to share between threads, as the inner runner and the routes are.

#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/ProcessRunner.h"

#include <filesystem>
#include <memory>

namespace obrisk {

class AdbRoutedRunner final : public ProcessRunner {
public:
    AdbRoutedRunner(std::shared_ptr<ProcessRunner> inner, std::filesystem::path adb,
                    const AdbRoutes& routes = AdbRoutes::shared());
    // Child processes of this process, with the bridge's commands on the shared routes.
    static std::shared_ptr<ProcessRunner> system(std::filesystem::path adb);

    boost::asio::awaitable<ProcessOutput> run(ProcessRequest request, LineCallback onLine = {},
                                              std::stop_token stop = {}) override;

    // The request as it runs: the bridge's "-s <serial>" on the serial's current token.
    ProcessRequest routed(ProcessRequest request) const;

private:
    std::shared_ptr<ProcessRunner> inner_;
    std::string adb_;
    const AdbRoutes& routes_;
};

} // namespace obrisk

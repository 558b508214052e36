#pragma once

// A real headless Chromium with its DevTools server on a loopback port of its own choosing, in a
// private profile folder that goes with it. It is ready once its first page answers the protocol
// (firstPage(), "" when it never did): the product's short limits meet a started page, not a
// starting one. Its temporary folder lies in the profile too, so nothing of it stays behind.

#include "AnsweringPage.h"
#include "BoundedWait.h"
#include "Runtime/ProcessSweep.h"
#include "SpawnedChild.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace obrisk::testing {

class HeadlessChromium {
public:
    static constexpr const char* program = "/usr/bin/chromium";

    HeadlessChromium() {
        char folder[] = "/tmp/obrisk-chromium-XXXXXX";
        profile_ = ::mkdtemp(folder) ? folder : "";
        child_ = std::make_unique<SpawnedChild>(
            program,
            std::vector<std::string>{"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                     "--remote-debugging-port=0", "--user-data-dir=" + profile_,
                                     "about:blank"},
            SpawnedChild::Options{
                .environment = profile_.empty() ? std::nullopt : std::optional(chromiumEnvironment(profile_)),
                .errorFile = profile_ + "-stderr"});
        // Chromium writes the port it took into the profile once its server listens.
        eventually([&] {
            std::ifstream in(profile_ + "/DevToolsActivePort");
            int value = 0;
            if (in >> value && value > 0) {
                port_ = static_cast<std::uint16_t>(value);
            }
            return port_ != 0;
        });
        if (port_ != 0) {
            firstPage_ = firstAnsweringPage(port_);
        }
    }
    ~HeadlessChromium() {
        child_.reset();
        // The browser's end leaves its helpers ending on their own time, writing into the profile.
        if (!profile_.empty()) {
            endProcessesWith("TMPDIR=" + (std::filesystem::path(profile_) / "tmp").string(),
                             std::chrono::seconds(5));
        }
        std::error_code ignored;
        std::filesystem::remove_all(profile_, ignored);
        std::filesystem::remove(profile_ + "-stderr", ignored);
    }
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    static bool available() { return std::filesystem::exists(program); }
    std::uint16_t port() const noexcept { return port_; }
    const std::string& firstPage() const noexcept { return firstPage_; }

private:
    std::string profile_;
    std::unique_ptr<SpawnedChild> child_;
    std::uint16_t port_ = 0;
    std::string firstPage_;
};

} // namespace obrisk::testing

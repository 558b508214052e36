#include "Devices/Android/Link/AndroidShell.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/ProcessRunner.h"
#include "DeviceManagement/TextRules.h"
#include "Devices/Android/Link/AndroidDeviceText.h"
#include "Devices/Common/Tools.h"
#include "Platform/Image/ImageDecoder.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Text.h"

#include <system_error>

namespace obrisk {

namespace androidshell_detail {

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace androidshell_detail

AndroidShell::AndroidShell(std::string serial) : AndroidShell(std::move(serial), Tools::shared()) { }

AndroidShell::AndroidShell(std::string serial, const Tools& tools, const AdbRoutes& routes)
    : serial_(std::move(serial)), tools_(&tools), routes_(&routes) { }

boost::asio::awaitable<std::string> AndroidShell::runBridge(std::vector<std::string> arguments,
                                                            Clock::Duration timeout,
                                                            std::stop_token stop) const {
    // An argument ends at its first NUL on the way to the bridge: a cut line must not run.
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos) {
            throw ControlError::failed(std::string(nulRefusalText));
        }
    }
    std::string output;
    try {
        output = co_await tools_->run(tools_->adb(), std::move(arguments), timeout, std::nullopt, stop);
    } catch (const Tools::Failure& failure) {
        // A bridge ended for a caller that left is that caller's cancellation, not the device's failure.
        throwIfCancelled(stop);
        throw ControlError::failed(decodeUtf8Lossy(text::trim(failure.output())));
    } catch (const BackendFailure& failure) {
        throw ControlError::unavailable(failure.message());
    } catch (const std::system_error& failure) {
        throw ControlError::unavailable(failure.what());
    }
    co_return output;
}

boost::asio::awaitable<std::string> AndroidShell::run(std::string line, Clock::Duration timeout,
                                                      std::stop_token stop) const {
    std::vector<std::string> arguments{"-s", serial_, "shell", std::move(line)};
    std::string output = co_await runBridge(std::move(arguments), timeout, std::move(stop));
    co_return decodeUtf8Lossy(output);
}

boost::asio::awaitable<std::string> AndroidShell::adb(std::vector<std::string> arguments,
                                                      Clock::Duration timeout, std::stop_token stop) const {
    arguments.insert(arguments.begin(), {"-s", serial_});
    std::string output = co_await runBridge(std::move(arguments), timeout, std::move(stop));
    co_return decodeUtf8Lossy(output);
}

boost::asio::awaitable<BGRAImage> AndroidShell::screenshot(std::stop_token stop) const {
    // The picture's bytes as they come (the tool runner keeps text only), read whole before the
    // child is reaped; the bridge is given the serial's current route itself.
    std::string token = serial_;
    if (auto route = routes_->route(serial_)) {
        token = route->token;
    }
    ProcessRequest request(tools_->adb().string(), {"-s", token, "exec-out", "screencap", "-p"},
                           std::chrono::duration<double>(screenshotLimit).count(), screenshotBytes);
    SystemProcessRunner runner(tools_->clock());
    ProcessOutput output = co_await runner.run(std::move(request), {}, std::move(stop));
    std::optional<BGRAImage> image = ImageDecoder::decode(output.standardOutput);
    if (!image) {
        throw BackendFailure::unavailable(std::string(noScreenshotText));
    }
    co_return std::move(*image);
}

std::string AndroidShell::quote(std::string_view text) {
    return text::shellQuoted(text);
}

bool AndroidShell::isPackageName(std::string_view name) noexcept {
    std::size_t pieces = 0;
    for (;;) {
        std::size_t dot = name.find('.');
        std::string_view piece = name.substr(0, dot);
        if (piece.empty() || !androidshell_detail::isAsciiLetter(piece.front())) {
            return false;
        }
        for (char c : piece) {
            if (!androidshell_detail::isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '_') {
                return false;
            }
        }
        ++pieces;
        if (dot == std::string_view::npos) {
            return pieces >= 2;
        }
        name.remove_prefix(dot + 1);
    }
}

void AndroidShell::checkPackage(std::string_view name) {
    if (!isPackageName(name)) {
        throw ControlError::notFound(std::string(name) + " isn't an Android package name.");
    }
}

} // namespace obrisk

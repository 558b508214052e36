#include "Devices/Android/Network/ADBReverse.h"

#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/TextRules.h"
#include "Devices/Common/Tools.h"

#include <charconv>

namespace obrisk {
namespace {

const std::string deviceEnd = "tcp:" + std::to_string(ADBReverse::devicePort);

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
    };
    while (at < line.size()) {
        while (at < line.size() && space(line[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < line.size() && !space(line[at])) {
            ++at;
        }
        if (at > start) {
            out.push_back(line.substr(start, at - start));
        }
    }
    return out;
}

} // namespace

ADBReverse::ADBReverse(const Executor& executor, std::string serial, Runner adb)
    : Actor(executor), serial_(std::move(serial)), adb_(std::move(adb)) { }

ADBReverse::Runner ADBReverse::live(const Tools& tools) {
    return [&tools](std::vector<std::string> arguments) -> boost::asio::awaitable<std::string> {
        // Tools routes the serial after "-s" through the phone's current transport.
        co_return co_await tools.run(tools.adb(), std::move(arguments), commandLimit);
    };
}

std::optional<std::uint16_t> ADBReverse::parseBridgeTarget(std::string_view listing) {
    const std::string text = decodeUtf8Lossy(listing);
    for (std::string_view line : nonEmptyLines(text)) {
        const auto pieces = words(line);
        if (pieces.size() < 2) {
            continue;
        }
        const std::string_view local = pieces[pieces.size() - 2];
        const std::string_view host = pieces.back();
        if (local != deviceEnd || !host.starts_with("tcp:")) {
            continue;
        }
        const std::string_view digits = host.substr(4);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || value > 65535) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(value);
    }
    return std::nullopt;
}

boost::asio::awaitable<void> ADBReverse::install(std::uint16_t relayPort) {
    return run(installOnStrand(relayPort));
}

boost::asio::awaitable<void> ADBReverse::remove() {
    return run(removeOnStrand());
}

boost::asio::awaitable<void> ADBReverse::sweepLeftover() {
    return run(sweepOnStrand());
}

boost::asio::awaitable<std::optional<std::uint16_t>> ADBReverse::currentTarget() {
    std::vector<std::string> arguments{"-s", serial_, "reverse", "--list"};
    co_return parseBridgeTarget(co_await adb_(std::move(arguments)));
}

boost::asio::awaitable<void> ADBReverse::setReverse(std::uint16_t hostPort) {
    std::vector<std::string> arguments{"-s", serial_, "reverse", deviceEnd,
                                       "tcp:" + std::to_string(hostPort)};
    co_await adb_(std::move(arguments));
}

boost::asio::awaitable<void> ADBReverse::installOnStrand(std::uint16_t relayPort) {
    if (const auto current = co_await currentTarget(); current && !isRelayPort(*current)) {
        previous_ = current;
    }
    co_await setReverse(relayPort);
    if (co_await currentTarget() != relayPort) {
        throw BackendFailure::unavailable("adb reverse didn't take effect on " + serial_ + ".");
    }
}

boost::asio::awaitable<bool> ADBReverse::removeAndConfirm() {
    if (previous_) {
        co_await setReverse(*previous_);
    } else if (co_await currentTarget()) {
        std::vector<std::string> arguments{"-s", serial_, "reverse", "--remove", deviceEnd};
        co_await adb_(std::move(arguments));
    }
    co_return co_await currentTarget() == previous_;
}

boost::asio::awaitable<void> ADBReverse::removeOnStrand() {
    bool confirmed = false;
    try {
        confirmed = co_await removeAndConfirm();
    } catch (...) {
        // What went wrong matters less than whether the device is still there to hold the reverse.
    }
    if (confirmed || co_await isGone()) {
        co_return;
    }
    throw BackendFailure::cleanupUnconfirmed("adb reverse on " + serial_ + " couldn't be confirmed removed.");
}

boost::asio::awaitable<bool> ADBReverse::isGone() {
    std::string listing;
    try {
        std::vector<std::string> arguments{"devices"};
        listing = decodeUtf8Lossy(co_await adb_(std::move(arguments)));
    } catch (...) {
        co_return false; // unknown: not gone
    }
    co_return !AdbRoutes::shared().lists(serial_, nonEmptyLines(listing), '\t');
}

boost::asio::awaitable<void> ADBReverse::sweepOnStrand() {
    std::optional<std::uint16_t> current;
    try {
        current = co_await currentTarget();
    } catch (...) {
        co_return; // an unreadable listing leaves nothing known to sweep
    }
    if (current && isRelayPort(*current)) {
        co_await removeOnStrand();
    }
}

} // namespace obrisk

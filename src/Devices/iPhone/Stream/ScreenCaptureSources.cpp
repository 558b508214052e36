/*
 * Polls a capture source until it lists a device or the tries run out, and separately finds a
 * device's index by name, refusing to choose between equal names.
 */
#include "Devices/iPhone/Stream/ScreenCaptureSources.h"

namespace obrisk::ScreenCaptureSources {

boost::asio::awaitable<std::vector<CaptureDevice>> devices(ScreenCaptureSource& source, Clock& clock,
                                                           std::stop_token stop) {
    source.allowScreenCaptureDevices();
    std::vector<CaptureDevice> found = source.devices();
    // The first query ran before the loop, so 20 queries mean at most 19 pauses, 2.85 s in all.
    for (int asked = 1; found.empty() && asked < queries; ++asked) {
        co_await clock.sleep(pause, stop);
        found = source.devices();
    }
    co_return found;
}

std::optional<std::size_t> match(std::string_view name, const std::vector<std::string>& names) {
    std::optional<std::size_t> found;
    for (std::size_t at = 0; at < names.size(); ++at) {
        if (names[at] != name) {
            continue;
        }
        if (found) {
            return std::nullopt;
        }
        found = at;
    }
    return found;
}

} // namespace obrisk::ScreenCaptureSources

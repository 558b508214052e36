#pragma once

// Finding the wired device whose screen to show: the capture devices present (asked again for a
// while, since a device appears some moments after the allowance is turned on), and the one that
// carries the name the person sees.
//
//   std::vector<CaptureDevice> found = co_await ScreenCaptureSources::devices(source, clock);
//   std::optional<std::size_t> at = ScreenCaptureSources::match("Ann's iPhone", names);
//
// Main thread. Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/iPhone/Stream/ScreenCaptureSource.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::ScreenCaptureSources {

constexpr int queries = 20;
constexpr auto pause = std::chrono::milliseconds(150);

// Turns the allowance on (every call), then asks for the devices up to 20 times, 150 ms apart on
// the clock, until some are there; the last answer, possibly empty. Fails only with Cancelled, once
// `stop` is requested.
boost::asio::awaitable<std::vector<CaptureDevice>> devices(ScreenCaptureSource& source, Clock& clock,
                                                           std::stop_token stop = {});

// The index of the one name equal to `name` (case and all); none when no name or several do.
std::optional<std::size_t> match(std::string_view name, const std::vector<std::string>& names);

} // namespace obrisk::ScreenCaptureSources

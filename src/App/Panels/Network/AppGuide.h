#pragma once

// The set-up help shown while a capture waits for an app: which stack the app in front uses and
// the text a person pastes into its build or code to send its traffic to the relay.
//
//   std::optional<AppGuide> guide = co_await AppGuide::forForeground(serial, adb);
//   std::optional<std::string> text = guide->snippet();
//
// forForeground asks the device for the app in front, lists its base.apk and looks for the stack's
// markers; every failure gives no guide. Names and paths from the device are checked to hold only
// plain characters before they go into a further device command, so a crafted name never reaches
// the device shell. Moderately heavy: pulls Boost.Asio's awaitable.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct AppGuide {
    enum class Stack : std::uint8_t { okHttp, androidOther, reactNative, expo, flutter, iOSSimulator };

    // Runs adb with these arguments (no executable) and answers its standard output; may throw.
    using Runner = std::function<boost::asio::awaitable<std::string>(std::vector<std::string> arguments)>;

    // Android: the package in front. Simulator: the simulator's UDID, for the attach command.
    std::string package;
    Stack stack = Stack::androidOther;
    // Only simulator guides carry the session's relay URL.
    std::optional<std::string> relayURL;

    // The guide for the app in front of an Android device, or none.
    static boost::asio::awaitable<std::optional<AppGuide>> forForeground(std::string serial, Runner adb);
    // The package of the resumed activity line, or none.
    static std::optional<std::string> foregroundPackage(std::string_view output);
    // The stack whose marker the package listing holds first (Flutter, Expo, React Native, OkHttp).
    static Stack stackOf(std::string_view listing);
    // Whether every scalar is an ASCII letter or digit, "." or "_", or one of `extra`.
    static bool isSafe(std::string_view text, std::string_view extra);

    // The text to paste; none for Flutter and for a simulator guide without a relay URL.
    std::optional<std::string> snippet() const;

    friend bool operator==(const AppGuide&, const AppGuide&) = default;
};

} // namespace obrisk

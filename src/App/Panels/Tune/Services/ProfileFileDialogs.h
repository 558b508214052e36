#pragma once

// The file dialogs of the simulator services section: one JSON file to import a profile from, and
// where to export one (the name proposed is `defaultName` with the JSON extension). The app shows the
// toolkit's dialogs; tests answer with files of their own.
//
//   std::optional<std::filesystem::path> chosen = co_await dialogs.chooseToOpen();   // none: cancelled
//
// A dialog that cannot be shown throws with its reason. Moderately heavy: pulls Boost.Asio's awaitable.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace obrisk {

class ProfileFileDialogs {
public:
    virtual ~ProfileFileDialogs() = default;

    virtual boost::asio::awaitable<std::optional<std::filesystem::path>> chooseToOpen() = 0;
    virtual boost::asio::awaitable<std::optional<std::filesystem::path>>
    chooseToSave(std::string defaultName) = 0;
};

} // namespace obrisk

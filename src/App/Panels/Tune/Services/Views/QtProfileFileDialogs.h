#pragma once

// The services section's profile dialogs, shown by the toolkit: an open dialog for one existing JSON
// file, and a save dialog that proposes the default name with the JSON extension (added when the
// person leaves it out). Each is a window of its own and goes once answered.
//
//   auto dialogs = std::make_shared<QtProfileFileDialogs>();
//
// Main thread only, with a QApplication running.

#include "App/Panels/Tune/Services/ProfileFileDialogs.h"

namespace obrisk {

class QtProfileFileDialogs final : public ProfileFileDialogs {
public:
    boost::asio::awaitable<std::optional<std::filesystem::path>> chooseToOpen() override;
    boost::asio::awaitable<std::optional<std::filesystem::path>>
    chooseToSave(std::string defaultName) override;
};

} // namespace obrisk

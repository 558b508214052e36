#pragma once

// The folder chooser of the external recovery section: one folder, for a new archive or an archive
// made earlier. The app shows the toolkit's dialog; tests answer with folders of their own.
//
//   std::optional<std::filesystem::path> folder = co_await chooser.chooseFolder();   // none: dismissed
//
// A chooser that cannot be shown throws with its reason. Moderately heavy: pulls Boost.Asio's awaitable.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>

namespace obrisk {

class StorageArchiveFolderChooser {
public:
    virtual ~StorageArchiveFolderChooser() = default;
    virtual boost::asio::awaitable<std::optional<std::filesystem::path>> chooseFolder() = 0;
};

} // namespace obrisk

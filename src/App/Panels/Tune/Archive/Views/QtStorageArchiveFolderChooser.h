#pragma once

// The toolkit's folder dialog for the external recovery section: folders only, one choice, the
// dialog's own title and starting folder. Main thread only.

#include "App/Panels/Tune/Archive/StorageArchiveFolderChooser.h"

namespace obrisk {

class QtStorageArchiveFolderChooser final : public StorageArchiveFolderChooser {
public:
    boost::asio::awaitable<std::optional<std::filesystem::path>> chooseFolder() override;
};

} // namespace obrisk

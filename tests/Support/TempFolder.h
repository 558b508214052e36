#pragma once

#include "Runtime/Paths.h"

#include <string>

namespace obrisk::testing {

// A private folder (mode 0700), removed with everything in it at the end of the test; its paths
// are built as text since socket paths are measured in bytes.
class TempFolder {
public:
    std::string path() const { return folder_.path().string(); }
    std::string operator/(const std::string& name) const { return path() + "/" + name; }

private:
    PrivateFolder folder_{"control"};
};

} // namespace obrisk::testing

#include "Devices/Common/LocalPaths.h"

namespace obrisk {

std::filesystem::path withoutTrailingSlashes(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

} // namespace obrisk

#include "CLI/ToolCatalogue.h"

#include <algorithm>
#include <cstdlib>

namespace obrisk::ToolCatalogue {

bool isTool(std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

JSONValue mcpList() {
    // getenv is safe here: nothing in this process sets the environment once threads run.
    const char* profile = std::getenv("OBRISK_DEVICES_TOOLS");
    return JSONValue::parse(profile && std::string_view(profile) == "core" ? coreListing : allListing);
}

} // namespace obrisk::ToolCatalogue

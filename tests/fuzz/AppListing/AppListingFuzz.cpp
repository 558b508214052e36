// The app and process listings the device tools print, file URLs, and the archive listing of an
// app to install: the first byte picks the reader, the rest is its text. A listing is refused as
// a whole or gives apps whose identifiers are safe and distinct; a standardized path is absolute
// and stays the same when standardized again.
#include "DeviceManagement/AppParsing.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <set>

namespace {

void apps(const std::vector<obrisk::InstalledApp>& list) {
    using namespace obrisk;
    std::set<std::string> seen;
    for (const auto& app : list) {
        fuzz::check(checkedAppIdentifier(app.id) == app.id, "an app's identifier is safe");
        fuzz::check(seen.insert(app.id).second, "an app is listed once");
        fuzz::check(!app.name.empty(), "an app has a name");
    }
}

void path(const std::string& standardized) {
    using namespace obrisk;
    fuzz::check(standardized.starts_with('/'), "a standardized path is absolute");
    fuzz::check(standardizePath(standardized) == standardized, "standardizing a path twice changes nothing");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    if (size == 0) {
        return 0;
    }
    std::string_view text = fuzz::text(data + 1, size - 1);
    std::string_view firstLine = text.substr(0, text.find('\n'));
    std::string_view afterLine = firstLine.size() < text.size() ? text.substr(firstLine.size() + 1) : "";
    try {
        switch (data[0] % 7) {
        case 0:
            apps(AppParsing::simulator(text));
            break;
        case 1:
            (void)AppParsing::deviceApps(text);
            break;
        case 2:
            apps(AppParsing::iPhone(text));
            break;
        case 3:
            apps(AppParsing::android(text, data[0] & 0x80));
            break;
        case 4:
            for (auto pid : AppParsing::processIDs(afterLine, firstLine)) {
                fuzz::check(pid > 0, "a process identifier is positive");
            }
            break;
        case 5: {
            // Names and details both span lines: a NUL parts them.
            std::size_t cut = std::min(text.find('\0'), text.size());
            AppParsing::validateIPAEntries(text.substr(0, cut), text.substr(std::min(cut + 1, text.size())));
            break;
        }
        default:
            if (auto url = parseFileURL(text)) {
                if (url->path.starts_with('/')) {
                    path(url->standardizedPath());
                }
                (void)url->pathExtension();
            }
            if (auto local = localPath(text); local && local->starts_with('/')) {
                path(standardizePath(*local));
            }
        }
    } catch (const DeviceManagementError&) { }
    return 0;
}

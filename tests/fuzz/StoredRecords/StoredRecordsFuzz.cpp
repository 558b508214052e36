// Records the app reads back from its own files: the first byte picks the card layout beside the
// device picture, the saved links and notifications, or an emulator's ownership receipt, the rest
// is the file. Each gives what it can or is refused with its own error; what is read, written
// again, reads back the same and writes the same bytes.
#include "App/Panels/Saved/SavedItems.h"
#include "App/Panes/PaneCatalogue.h"
#include "App/Panes/PaneLayout.h"
#include "DeviceManagement/AVDProfileStore.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "FuzzCheck.h"
#include "Runtime/JSONCoding.h"

#include <set>

namespace {

using namespace obrisk;
using fuzz::check;

void paneLayout(std::string_view text) {
    static const std::set<std::string, std::less<>> known = [] {
        std::set<std::string, std::less<>> ids;
        for (PaneGroup group : allPaneGroups) {
            ids.emplace(rawValue(group));
        }
        return ids;
    }();
    const PaneLayout layout = PaneLayout::decode(text, known);
    std::set<std::string> seen;
    for (const PaneLayoutEntry& entry : layout.entries()) {
        check(known.contains(entry.id) && seen.insert(entry.id).second, "known cards, each once");
    }
    fuzz::writesBack(layout, [](std::string_view written) { return PaneLayout::decode(written, known); });
}

void savedItems(std::string_view bytes) {
    SavedItems items;
    try {
        items = SavedItems::decode(bytes);
    } catch (const JSONParseError&) {
        return;
    } catch (const JSONDecodeError&) {
        return;
    }
    fuzz::writesBack(items, SavedItems::decode);
}

void avdReceipt(std::string_view bytes) {
    AVDProfileStore::Receipt receipt;
    try {
        receipt = AVDProfileStore::Receipt::decode(bytes);
    } catch (const DeviceManagementError&) {
        return;
    }
    fuzz::writesBack(receipt, AVDProfileStore::Receipt::decode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrisk::fuzz::pick(data, size, {paneLayout, savedItems, avdReceipt});
    return 0;
}

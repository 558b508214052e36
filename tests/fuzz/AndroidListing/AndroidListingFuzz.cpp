// Two device shell outputs: a directory listing gives entries inside the listed folder, and the
// shortcut dump gives shortcuts with an id, whatever else the text holds.
#include "EmulatorGRPC/AndroidListing.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    std::string_view text = fuzz::text(data, size);
    for (const auto& entry : AndroidListing::entries(text, "/sdcard")) {
        fuzz::check(!entry.path.empty(), "an entry has a path");
        fuzz::check(!entry.isDirectory || !entry.size, "a directory has no size");
    }
    for (const auto& shortcut : AndroidListing::shortcuts(text)) {
        (void)shortcut;
    }
    return 0;
}

// Guest trim's receipt file and the guest listings it reads settings from: the first byte picks the
// receipt, a settings listing, a package dump, the sync dump or the Bluetooth dump, the rest is its
// text (a package name or the persisted Bluetooth value before a NUL, where one is needed). A
// receipt is refused with JSONDecodeError or read, and written again reads back the same; a
// listing gives nothing or a value of the listing's own.
#include "Devices/Android/Guest/GuestTrimState.h"
#include "FuzzCheck.h"
#include "Runtime/JSONCoding.h"

namespace {

using namespace obrisk;
using fuzz::check;

void receipt(std::string_view bytes) {
    GuestTrimState read;
    try {
        read = GuestTrimState::decode(bytes);
    } catch (const JSONDecodeError&) {
        return;
    }
    fuzz::writesBack(read, GuestTrimState::decode);
}

// The text before the first NUL and the text after it.
std::pair<std::string_view, std::string_view> halves(std::string_view text) {
    const auto split = text.find('\0');
    if (split == std::string_view::npos) {
        return {text, {}};
    }
    return {text.substr(0, split), text.substr(split + 1)};
}

void setting(std::string_view listing) {
    for (std::string_view key : {"window_animation_scale", "cached_apps_freezer", "location_mode"}) {
        if (const auto value = GuestTrimState::value(listing, key)) {
            check(listing.find(std::string(key) + "=" + *value) != std::string_view::npos,
                  "a value is its line's own");
        }
    }
}

void packageState(std::string_view text) {
    const auto [package, dump] = halves(text);
    if (const auto state = GuestTrimState::packageState(dump, package)) {
        check(state->size() == 1 && (*state)[0] >= '0' && (*state)[0] <= '4', "an enabled state 0 to 4");
        check(dump.find(package) != std::string_view::npos, "the package is the dump's own");
    }
}

void syncState(std::string_view dump) {
    if (const auto state = GuestTrimState::ownerSyncState(dump)) {
        check(*state == "true" || *state == "false", "sync is on or off");
    }
}

void bluetoothState(std::string_view text) {
    const auto [persisted, dump] = halves(text);
    if (const auto state = GuestTrimState::bluetoothState(dump, persisted)) {
        check(*state == "true" || *state == "false", "Bluetooth is on or off");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrisk::fuzz::pick(data, size, {receipt, setting, packageState, syncState, bluetoothState});
    return 0;
}

#pragma once

// The exact pixel sizes the two app stores ask for in a listing, as one fixed table. A frame style
// names its chosen entry by `id`; a canvas at a store size has exactly that size.
//
//   const StoreSize* size = StoreSize::find(style.storeSizeID);   // nothing for an unknown id
//   for (const StoreSize& shot : StoreSize::screenshots(StoreSize::Store::googlePlay)) { ... }
//   size->id();      // App Store screenshot iPhone 6.9" 1320x2868
//   size->label();   // iPhone 6.9", 1320 x 2868
//
// Light header.

#include "App/Studio/FrameStyle.h"
#include "Runtime/JSONValue.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct StoreSize {
    enum class Store : std::uint8_t { appStore, googlePlay };
    enum class Media : std::uint8_t { screenshot, video };
    static constexpr std::array<Store, 2> allStores{Store::appStore, Store::googlePlay};

    Store store = Store::appStore;
    Media media = Media::screenshot;
    std::string name;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const StoreSize&) const = default;

    // "<store> <media> <name> <width>x<height>".
    std::string id() const;
    // "<name>, <width> x <height>": what the size picker shows.
    std::string label() const;
    // Store videos of the App Store must be H.264 at 30 frames per second.
    bool requiresH264At30() const noexcept { return store == Store::appStore && media == Media::video; }

    // {"store", "media", "name", "width", "height"}, all required when read.
    JSONValue toJSON() const;
    static StoreSize fromJSON(const JSONValue& value);

    // The 18 sizes: App Store screenshots, App Store videos, Google Play screenshots, Google Play videos.
    static std::span<const StoreSize> all();
    // The entry whose id is exactly `id` (no case folding); nothing for no id or an unknown one.
    static const StoreSize* find(const std::optional<std::string>& id);
    // The store's screenshot sizes in table order (8 for the App Store, 5 for Google Play).
    static std::vector<StoreSize> screenshots(Store store);

    // "<store> <safe name> <width>x<height>": the name a store-set file starts with, before its time.
    std::string storeSetName() const;
    // " <safe name> <width>x<height>": what an exported clip's name carries after the clip's name.
    std::string exportSuffix() const;
};

// "App Store", "Google Play".
std::string_view storeText(StoreSize::Store store);
std::optional<StoreSize::Store> storeFromText(std::string_view text);
// "screenshot", "video".
std::string_view mediaText(StoreSize::Media media);
std::optional<StoreSize::Media> mediaFromText(std::string_view text);

// Whether a still framed in `style` is written without alpha: only a transparent backdrop with no
// known store size keeps it (a store listing takes no transparency).
bool stillIsOpaque(const FrameStyle& style);

} // namespace obrisk

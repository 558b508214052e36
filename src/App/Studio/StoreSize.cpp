/*
 * Holds the fixed table of listing sizes and turns its entries into ids, labels, file names and
 * JSON. Lookups go through `all`, which builds the table once; `find` compares freshly built ids,
 * so the text of `id` is the link between a saved frame style and its entry. Store and media are
 * read back from text by trying their values against the function that writes that text.
 */
#include "App/Studio/StoreSize.h"

#include "App/Studio/CaptureProject.h"
#include "Runtime/JSONCoding.h"

#include <fmt/core.h>

namespace obrisk {

namespace storeSizeDetail {

using Store = StoreSize::Store;
using Media = StoreSize::Media;

// Name, width and height are part of an entry's id: changing one here means `find` no longer knows
// ids made before the change. The order is the one `all` and `screenshots` return.
std::vector<StoreSize> makeTable() {
    return {
        {Store::appStore, Media::screenshot, "iPhone 6.9\"", 1320, 2868},
        {Store::appStore, Media::screenshot, "iPhone 6.9\" alt", 1290, 2796},
        {Store::appStore, Media::screenshot, "iPhone 6.5\"", 1284, 2778},
        {Store::appStore, Media::screenshot, "iPhone 6.3\"", 1206, 2622},
        {Store::appStore, Media::screenshot, "iPhone 6.1\"", 1170, 2532},
        {Store::appStore, Media::screenshot, "iPhone 5.5\"", 1242, 2208},
        {Store::appStore, Media::screenshot, "iPad 13\"", 2064, 2752},
        {Store::appStore, Media::screenshot, "iPad 12.9\"", 2048, 2732},
        {Store::appStore, Media::video, "iPhone preview", 886, 1920},
        {Store::appStore, Media::video, "iPhone 5.5\" preview", 1080, 1920},
        {Store::appStore, Media::video, "iPad preview", 1200, 1600},
        {Store::googlePlay, Media::screenshot, "Phone", 1080, 1920},
        {Store::googlePlay, Media::screenshot, "Phone landscape", 1920, 1080},
        {Store::googlePlay, Media::screenshot, "7\" tablet", 1200, 1920},
        {Store::googlePlay, Media::screenshot, "10\" tablet", 1600, 2560},
        {Store::googlePlay, Media::screenshot, "Feature graphic", 1024, 500},
        {Store::googlePlay, Media::video, "Promo portrait", 1080, 1920},
        {Store::googlePlay, Media::video, "Promo landscape", 1920, 1080},
    };
}

} // namespace storeSizeDetail

std::string_view storeText(StoreSize::Store store) {
    return store == StoreSize::Store::googlePlay ? "Google Play" : "App Store";
}

// Matches by producing each store's text, so reading cannot drift from writing. A store missing
// from `allStores` would not be recognised; case and spaces must agree exactly.
std::optional<StoreSize::Store> storeFromText(std::string_view text) {
    for (StoreSize::Store store : StoreSize::allStores) {
        if (storeText(store) == text) {
            return store;
        }
    }
    return std::nullopt;
}

std::string_view mediaText(StoreSize::Media media) {
    return media == StoreSize::Media::video ? "video" : "screenshot";
}

std::optional<StoreSize::Media> mediaFromText(std::string_view text) {
    for (StoreSize::Media media : {StoreSize::Media::screenshot, StoreSize::Media::video}) {
        if (mediaText(media) == text) {
            return media;
        }
    }
    return std::nullopt;
}

// A transparent backdrop with a store size id that `find` knows is opaque; with an id it does not
// know, the picture keeps its alpha.
bool stillIsOpaque(const FrameStyle& style) {
    return StoreSize::find(style.storeSizeID) != nullptr ||
           style.backdrop.kind != FrameStyle::Backdrop::Kind::transparent;
}

std::string StoreSize::id() const {
    return fmt::format("{} {} {} {}x{}", storeText(store), mediaText(media), name, width, height);
}

std::string StoreSize::label() const {
    return fmt::format("{}, {} x {}", name, width, height);
}

// Unlike in `id`, the name passes through `safeName`, because this text becomes part of a file
// name; it is not a key for `find`.
std::string StoreSize::storeSetName() const {
    return fmt::format("{} {} {}x{}", storeText(store), CaptureProject::safeName(name), width, height);
}

std::string StoreSize::exportSuffix() const {
    return fmt::format(" {} {}x{}", CaptureProject::safeName(name), width, height);
}

JSONValue StoreSize::toJSON() const {
    return JSONValue(JSONObject{{"store", std::string(storeText(store))},
                                {"media", std::string(mediaText(media))},
                                {"name", name},
                                {"width", width},
                                {"height", height}});
}

// Throws when the store or media text is unknown, naming the bad value. The result is not compared
// with the table, so it may be a size whose id `find` does not know.
StoreSize StoreSize::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    StoreSize size;
    std::string store = reader.string("store");
    auto parsedStore = storeFromText(store);
    if (!parsedStore) {
        throw JSONDecodeError("store: \"" + store + "\" is not a store");
    }
    size.store = *parsedStore;
    std::string media = reader.string("media");
    auto parsedMedia = mediaFromText(media);
    if (!parsedMedia) {
        throw JSONDecodeError("media: \"" + media + "\" is not a store media");
    }
    size.media = *parsedMedia;
    size.name = reader.string("name");
    size.width = reader.integer("width");
    size.height = reader.integer("height");
    return size;
}

std::span<const StoreSize> StoreSize::all() {
    static const std::vector<StoreSize> table = storeSizeDetail::makeTable();
    return table;
}

// The pointer leads into the static table, so callers neither own nor free it. A missing id is
// answered before any entry's id is built.
const StoreSize* StoreSize::find(const std::optional<std::string>& id) {
    if (!id) {
        return nullptr;
    }
    for (const StoreSize& size : all()) {
        if (size.id() == *id) {
            return &size;
        }
    }
    return nullptr;
}

std::vector<StoreSize> StoreSize::screenshots(Store store) {
    std::vector<StoreSize> sizes;
    for (const StoreSize& size : all()) {
        if (size.store == store && size.media == Media::screenshot) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

} // namespace obrisk

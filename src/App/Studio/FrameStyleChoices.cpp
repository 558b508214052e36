#include "App/Studio/FrameStyleChoices.h"

namespace obrisk {

const std::array<FrameStyle::Backdrop, 8>& backdropPresets() {
    using Backdrop = FrameStyle::Backdrop;
    static const std::array<Backdrop, 8> presets{
        Backdrop::transparent(),
        Backdrop::solid("#FFFFFF"),
        Backdrop::solid("#000000"),
        Backdrop::gradient("#1F2A44", "#0B0F1A"),
        Backdrop::gradient("#F4F1EA", "#D8D2C4"),
        Backdrop::gradient("#0E7C66", "#06352C"),
        Backdrop::gradient("#FF7A59", "#B5304B"),
        Backdrop::blurredScreen(),
    };
    return presets;
}

std::string swatchName(const FrameStyle::Backdrop& backdrop) {
    switch (backdrop.kind) {
    case FrameStyle::Backdrop::Kind::solid:
        return "Solid " + backdrop.first;
    case FrameStyle::Backdrop::Kind::gradient:
        return "Gradient " + backdrop.first + " to " + backdrop.second;
    case FrameStyle::Backdrop::Kind::transparent:
        return "Transparent";
    case FrameStyle::Backdrop::Kind::blurredScreen:
        return "Blurred screen";
    }
    return {};
}

std::vector<StoreSize> storeSizes(StoreSize::Media media) {
    std::vector<StoreSize> sizes;
    for (const StoreSize& size : StoreSize::all()) {
        if (size.media == media) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

std::string sizeMenuText(const std::optional<std::string>& storeSizeID, StoreSize::Media media) {
    if (const StoreSize* size = StoreSize::find(storeSizeID); size && size->media == media) {
        return size->label();
    }
    return "No store size";
}

} // namespace obrisk

#pragma once

// What the frame style controls offer: the eight background presets with their names, the store
// sizes of one media, and the size menu's value text.
//
//   for (const FrameStyle::Backdrop& preset : backdropPresets()) addSwatch(preset, swatchName(preset));
//   sizeMenuText(style.storeSizeID, StoreSize::Media::video);   // "No store size" for a screenshot id
//
// Light header.

#include "App/Studio/FrameStyle.h"
#include "App/Studio/StoreSize.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

// Transparent, white, black, four gradients (the default first among them), blurred screen.
const std::array<FrameStyle::Backdrop, 8>& backdropPresets();
// "Transparent", "Solid #FFFFFF", "Gradient #1F2A44 to #0B0F1A", "Blurred screen".
std::string swatchName(const FrameStyle::Backdrop& backdrop);
// The store sizes of `media`, in table order.
std::vector<StoreSize> storeSizes(StoreSize::Media media);
// The chosen size's label, or "No store size" (also for a size of the other media).
std::string sizeMenuText(const std::optional<std::string>& storeSizeID, StoreSize::Media media);

} // namespace obrisk

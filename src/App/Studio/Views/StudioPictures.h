#pragma once

// Pictures crossing between the Qt-free Studio rules (RasterImage, straight alpha) and the toolkit
// (QImage). Both copy.
//
//   RasterImage still = rasterOf(framed);       // any QImage format
//   QImage shown = imageOf(still);

#include "Platform/Image/RasterImage.h"

#include <QImage>

namespace obrisk {

RasterImage rasterOf(const QImage& image);
QImage imageOf(const RasterImage& picture);

} // namespace obrisk

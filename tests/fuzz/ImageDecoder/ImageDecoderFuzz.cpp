// A device's screenshots, PNG or JPEG: any bytes give nothing or a whole picture within the pixel
// limit, four bytes a pixel, every one opaque (a PNG's transparency is composed over black), and a
// picture encoded again as PNG (which keeps no transparency) reads back the same.
#include "FuzzCheck.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Image/ImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    using fuzz::check;
    const auto image = ImageDecoder::decode(fuzz::text(data, size));
    if (!image) {
        return 0;
    }
    check(image->width > 0 && image->height > 0 && image->width * image->height <= ImageDecoder::maxPixels,
          "a picture within the limit");
    check(image->pixels.size() == image->width * image->height * 4, "four bytes a pixel");
    for (std::size_t at = 3; at < image->pixels.size(); at += 4) {
        check(image->pixels[at] == 0xFF, "an opaque picture");
    }
    // Small pictures only: encoding a large one again would spend the run on the encoder.
    if (image->pixels.size() <= 64 * 1024) {
        const auto again = ImageDecoder::decode(ImageCodec::png(image->view()));
        check(again && again->width == image->width && again->height == image->height,
              "a picture written as PNG reads back whole");
        check(again->pixels == image->pixels, "the same picture");
    }
    return 0;
}

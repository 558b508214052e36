// The tools that read, find and tap text recognised on the screen picture.

#include "DeviceControl/Catalogue/ControlTools.h"

namespace obrisk::ControlTools {

// Builds the list on the first call and hands out the same vector afterwards. Both search tools
// merge the OCR options with the shared text query and add one argument of their own, limit or
// index, so a change in ocrOptions() reaches all three entries.
const std::vector<ControlTool>& ocr() {
    static const std::vector<ControlTool> tools = [] {
        return std::vector<ControlTool>{
            {"device_ocr",
             "Read visible text in reading order with normalized top-left boxes, confidence and centers.",
             reading(ocrOptions())},
            {"device_find_text",
             "Find visible text using OCR, ignoring case. Returns matching blocks and tap centers.",
             reading(unite(ocrOptions(), textQuery(),
                           Arguments{{"limit", number("Most matches to return. Default 50.")}}))},
            {"device_tap_text",
             "Tap the center of visible OCR text, ignoring case. Fails when no matching block exists.",
             acting(
                 unite(ocrOptions(), textQuery(),
                       Arguments{{"index", number("Which matching block in reading order. Default 0.")}}))},
        };
    }();
    // The static lives until program exit, so callers may keep the reference.
    return tools;
}

} // namespace obrisk::ControlTools

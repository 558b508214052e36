// The phone's "dumpsys display" output as the corner care reads it: display 0's information is a
// piece of the dump, every radius is a non-negative number, and a fraction comes only with a
// display 0 and lies in (0, 0.5].
#include "Devices/Android/Corners/CornerSetting.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    const std::string_view text = fuzz::text(data, size);
    auto display = CornerSetting::currentDisplay(text);
    if (display) {
        fuzz::check(text.find(*display) != std::string_view::npos,
                    "display 0's information is the dump's own");
    }
    for (std::int64_t radius : CornerSetting::radii(text)) {
        fuzz::check(radius >= 0, "a radius is never negative");
    }
    if (auto fraction = CornerSetting::radiusFraction(text)) {
        fuzz::check(display.has_value(), "a fraction only for a display 0");
        fuzz::check(*fraction > 0 && *fraction <= 0.5, "a fraction in (0, 0.5]");
    }
    return 0;
}

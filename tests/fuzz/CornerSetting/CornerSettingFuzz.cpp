// The phone's "settings list secure" output as the corner care reads it: the corner value, absent,
// or none when the text is no settings list; a value read keeps within its line and round-trips
// through the form it is saved in.
#include "Devices/Android/Corners/CornerSetting.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    const std::string_view text = fuzz::text(data, size);
    auto original = CornerSetting::read(text);
    if (original && original->value) {
        fuzz::check(original->value->find('\n') == std::string::npos, "a value is within one line");
        fuzz::check(text.find(*original->value) != std::string_view::npos, "a value is the list's own");
    }
    if (original) {
        fuzz::check(CornerOriginal::fromJSON(original->toJSON()) == *original, "the value round-trips");
    }
    return 0;
}

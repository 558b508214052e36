// The control protocol's JSON reader: any bytes either fail with JSONParseError or give a value
// that the writer writes back into text which reads again to the same value and writes the same.
#include "FuzzCheck.h"
#include "Runtime/JSONValue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    JSONValue value;
    try {
        value = JSONValue::parse(fuzz::text(data, size));
    } catch (const JSONParseError&) {
        return 0;
    }
    std::string written = value.encoded();
    JSONValue again = JSONValue::parse(written);
    fuzz::check(again == value, "written JSON reads back to the same value");
    fuzz::check(again.encoded() == written, "written JSON writes back the same");
    return 0;
}

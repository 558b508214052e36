// An app's shared preferences file: any bytes read without harm, and a value set into them
// (key, type and value taken from the input's front) reads back from the written file.
#include "EmulatorGRPC/AndroidPrefsXML.h"
#include "FuzzCheck.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto input = fuzz::bytes(data, size);
    (void)AndroidPrefsXML::entries(input);
    if (size < 3) {
        return 0;
    }
    static const char* const types[] = {"int", "long", "float", "bool", "boolean", "string"};
    std::string_view type = types[data[0] % 6];
    std::size_t keyLength = std::min<std::size_t>(data[1] % 16, size - 3);
    std::size_t valueLength = std::min<std::size_t>(data[2] % 16, size - 3 - keyLength);
    std::string_view rest = fuzz::text(data + 3, size - 3);
    std::string_view key = rest.substr(0, keyLength);
    std::string_view value = rest.substr(keyLength, valueLength);
    auto fileBytes = rest.substr(keyLength + valueLength);
    std::optional<WireBytes> file;
    if (!fileBytes.empty()) {
        file = WireBytes(fileBytes.begin(), fileBytes.end());
    }
    auto written = AndroidPrefsXML::setting(key, type, value, file);
    if (!written) {
        return 0;
    }
    auto entries = AndroidPrefsXML::entries(*written);
    bool found = std::any_of(entries.begin(), entries.end(),
                             [&](const AndroidPrefsXML::Entry& e) { return e.key == key; });
    fuzz::check(found, "a value set reads back from the written file");
    return 0;
}

// Property lists in all three forms (XML, binary, the OpenStep text): any bytes either give
// nothing or a well-formed value, whose dictionaries never hold a key twice.
#include "FuzzCheck.h"
#include "Platform/PropertyList.h"

#include <set>

namespace {

void wellFormed(const obrisk::PropertyList& list, int depth) {
    using obrisk::PropertyList;
    obrisk::fuzz::check(depth < 10000, "nesting is bounded");
    if (list.type() == PropertyList::Type::dictionary) {
        std::set<std::string_view> keys;
        for (const auto& [key, value] : list.entries()) {
            obrisk::fuzz::check(keys.insert(key).second, "dictionary keys are unique");
            obrisk::fuzz::check(list.find(key) == &value, "find gives the entry of its key");
            wellFormed(value, depth + 1);
        }
    } else {
        obrisk::fuzz::check(list.entries().empty(), "only a dictionary has entries");
    }
    if (list.type() == PropertyList::Type::array) {
        for (const auto& item : list.items()) {
            wellFormed(item, depth + 1);
        }
    } else {
        obrisk::fuzz::check(list.items().empty(), "only an array has items");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    std::string_view input = fuzz::text(data, size);
    if (auto list = parsePropertyList(input)) {
        wellFormed(*list, 0);
    }
    if (auto list = parseOpenStepPropertyList(input)) {
        wellFormed(*list, 0);
    }
    return 0;
}

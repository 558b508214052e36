// The records perfprobe reads back from disk: the first byte picks a storage recovery receipt,
// an archive manifest or a clone repair receipt, the rest is its text. Each is refused with a
// Failure or read, and what was read, written and read again writes the same text.
#include "FuzzCheck.h"
#include "ios_clone_repair.h"
#include "ios_storage_archive.h"
#include "ios_storage_recovery.h"

#include <functional>

namespace {

namespace pp = obrisk::perfprobe;
namespace json = obrisk::perfprobe::json;

template <class T, class Map, class Write>
void roundTrip(const std::string& text, Map map, Write write) {
    T record = json::read<T>(text, map);
    std::string written;
    try {
        written = write(record).compact();
    } catch (const pp::Failure&) {
        return; // a name that cannot be written (not UTF-8) is refused when written
    }
    T again = json::read<T>(written, map);
    obrisk::fuzz::check(write(again).compact() == written, "a record read back writes the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0:
            roundTrip<pp::ios_storage::recovery::Receipt>(text, pp::ios_storage::recovery::readReceipt,
                                                          pp::ios_storage::recovery::receiptJson);
            break;
        case 1:
            roundTrip<pp::ios_storage::archive::Manifest>(text, pp::ios_storage::archive::readManifest,
                                                          pp::ios_storage::archive::manifestJson);
            break;
        default:
            roundTrip<pp::ios_clone::repair::Receipt>(text, pp::ios_clone::repair::readReceipt,
                                                      pp::ios_clone::repair::receiptJson);
        }
    } catch (const pp::Failure&) { }
    return 0;
}

/*
 * Locates, reads and retires the JSON file that records one AVD's corner value. The constructor
 * derives the path from the AVD name, load() decodes what is there, and confirmRestored() compares
 * that record with a value read from the device and deletes the file on a match. The console
 * functions turn a serial's answer into an AVD name to hold against a journal. The record isn't
 * cached, so a change to the file shows at the next call.
 */
#include "Devices/Android/Corners/CornerJournal.h"

#include "Devices/Android/Link/AndroidShell.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Paths.h"

#include <algorithm>
#include <system_error>

namespace obrisk {

CornerFileError CornerFileError::foreign(const std::filesystem::path& file) {
    return CornerFileError("The file \"" + file.filename().string() +
                           "\" isn't in the correct format: it belongs to another AVD.");
}

CornerFileError CornerFileError::nothingToRead() {
    return CornerFileError("There is no recorded corner value to put back.");
}

CornerFileError CornerFileError::unconfirmed() {
    return CornerFileError("The device didn't show the recorded corner value afterwards.");
}

CornerJournal::Record CornerJournal::Record::fromJSON(const JSONValue& json) {
    JSONObjectReader reader(json);
    return Record{reader.string("avd"), reader.decode<CornerOriginal>("original")};
}

// avd_ is declared before file_ and so is initialised first; key(avd_) reads the member because
// the parameter has been moved from.
CornerJournal::CornerJournal(std::string avd, const std::filesystem::path& root)
    : avd_(std::move(avd)), file_(folder(root) / (key(avd_) + ".json")) { }

std::string CornerJournal::key(std::string_view avd) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(avd.size() * 2);
    for (char c : avd) {
        // Without the unsigned cast, a byte above 0x7F could give a negative index where char is
        // signed. 0xC3 becomes "c3".
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

std::filesystem::path CornerJournal::folder(const std::filesystem::path& root) {
    return root / "Devices" / "corners";
}

std::optional<std::string> CornerJournal::avdName(std::string_view output) {
    std::vector<std::string_view> kept;
    for (std::string_view line : CornerSetting::lines(output, false)) {
        line = CornerSetting::trimSpaces(line);
        if (!line.empty()) {
            kept.push_back(line);
        }
    }
    // "Pixel_8\r\nOK\r\n" leaves two lines and passes. A first line of "OK" is refused, so an AVD
    // of that name is never reported.
    if (kept.size() != 2 || kept[1] != "OK" || kept[0] == "OK") {
        return std::nullopt;
    }
    const bool plain = std::all_of(kept[0].begin(), kept[0].end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
    return plain ? std::optional<std::string>(kept[0]) : std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> CornerJournal::reportedAVD(const AndroidShell& shell) {
    std::vector<std::string> arguments{"emu", "avd", "name"};
    co_return avdName(co_await shell.adb(std::move(arguments), identityLimit));
}

std::optional<CornerJournal::Record> CornerJournal::load() const {
    std::optional<std::string> bytes = readWholeFile(file_);
    if (!bytes) {
        return std::nullopt;
    }
    return Record::fromJSON(JSONValue::parse(*bytes));
}

bool CornerJournal::confirmRestored(const std::optional<CornerOriginal>& current) const {
    // No value here means the settings output was unreadable. An absent setting is a
    // CornerOriginal without text, which can match a record.
    if (!current) {
        return false;
    }
    std::optional<Record> record = load();
    if (!record) {
        return false;
    }
    if (record->avd != avd_) {
        throw CornerFileError::foreign(file_);
    }
    if (!(record->original == *current)) {
        return false;
    }
    std::filesystem::remove(file_); // throws what keeps it
    return true;
}

} // namespace obrisk

#pragma once

// The journal of one AVD's rounded-corner value still to be put back: a JSON file in the app's
// data folder, Devices/corners/<hex of the AVD name>.json, holding {"avd": name, "original": value}.
// Nothing here writes a journal; one that is present is confirmed against the device and removed.
//
//   CornerJournal journal("Pixel_8", Paths::process().applicationSupport());
//   std::optional<std::string> avd = CornerJournal::avdName(consoleOutput);   // "name\r\nOK\r\n"
//   bool gone = journal.confirmRestored(CornerSetting::read(settingsList));  // deletes on a match
//
// The file errors (a journal for another AVD, no value to put back, a value the device did not
// confirm) are CornerFileError; a journal that is not valid JSON is the JSON reader's error.

#include "Devices/Android/Corners/CornerSetting.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace obrisk {

class AndroidShell;

class CornerFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // The record names another AVD than the file's.
    static CornerFileError foreign(const std::filesystem::path& file);
    // There is nothing recorded to put back.
    static CornerFileError nothingToRead();
    // The device did not show the recorded value afterwards.
    static CornerFileError unconfirmed();
};

class CornerJournal {
public:
    // How long the console may take to name its AVD.
    static constexpr auto identityLimit = std::chrono::seconds(10);

    struct Record {
        std::string avd;
        CornerOriginal original;

        static Record fromJSON(const JSONValue& json);
    };

    CornerJournal(std::string avd, const std::filesystem::path& root);

    const std::string& avd() const noexcept { return avd_; }
    const std::filesystem::path& file() const noexcept { return file_; }

    // The AVD name's UTF-8 bytes as lowercase hex ("abc" -> "616263"): the file names' key.
    static std::string key(std::string_view avd);
    // The folder of every AVD's corner files under `root`.
    static std::filesystem::path folder(const std::filesystem::path& root);
    // The AVD name in the output of the console's "avd name": exactly two non-blank lines, the
    // name (letters, digits, ".", "_", "-") and "OK"; none otherwise.
    static std::optional<std::string> avdName(std::string_view output);
    // The AVD name the console behind `shell`'s serial gives ("adb emu avd name"), or none. Throws
    // what the bridge throws.
    static boost::asio::awaitable<std::optional<std::string>> reportedAVD(const AndroidShell& shell);

    // The record in the file; none when there is no file. Read and decode errors are thrown.
    std::optional<Record> load() const;
    // True, and the file deleted, when the device's current value equals the recorded one; false
    // (the file kept) when there is no current value, no file or another value. Throws a read or
    // decode error, CornerFileError::foreign for another AVD's record, or a deletion error.
    bool confirmRestored(const std::optional<CornerOriginal>& current) const;

private:
    std::string avd_;
    std::filesystem::path file_;
};

} // namespace obrisk

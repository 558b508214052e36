#include "DeviceManagement/BuildHistory.h"

#include "DeviceManagement/ProjectFiles.h"
#include "Runtime/JSONCoding.h"
#include "Runtime/Log.h"
#include "Runtime/Paths.h"

#include <system_error>

namespace obrisk {

namespace buildHistoryDetail {

// A history of 500 records is far below this.
constexpr std::size_t fileCap = 16 << 20;

std::vector<BuildRecord> decode(const std::string& text) {
    const JSONValue document = JSONValue::parse(text);
    const JSONArray* list = document.asArray();
    if (!list) {
        throw JSONDecodeError("not an array");
    }
    std::vector<BuildRecord> records;
    records.reserve(list->size());
    for (const JSONValue& element : *list) {
        records.push_back(BuildRecord::fromJSON(element));
    }
    return records;
}

} // namespace buildHistoryDetail

std::filesystem::path BuildHistory::defaultFile(const Paths& paths) {
    return paths.applicationSupport() / "Devices" / "builds.json";
}

BuildHistory::BuildHistory(std::filesystem::path file, std::size_t limit)
    : file_(std::move(file)), limit_(limit) { }

void BuildHistory::loadLocked() {
    if (records_) {
        return;
    }
    records_.emplace();
    try {
        auto text = readProjectFile(file_, buildHistoryDetail::fileCap);
        if (!text) {
            return; // no history yet
        }
        *records_ = buildHistoryDetail::decode(*text);
        return;
    } catch (const std::exception& error) {
        Logger("builds").notice("The build history {} could not be read: {}", file_.string(), error.what());
    }
    unreadable_ = true;
    try {
        setAsideLocked();
    } catch (const std::system_error& error) {
        // Tried again before each append, so a cause that passes (a name freed, a folder made writable
        // again) does not keep the history from being written until the app starts anew.
        Logger("builds").notice("{}", error.what());
    }
}

// Someone's records may still be in the unreadable file: it is moved out of the way before anything
// is written in its place, and never written over.
void BuildHistory::setAsideLocked() {
    std::error_code error;
    (void)std::filesystem::symlink_status(file_, error);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        unreadable_ = false; // not there (gone by other hands): nothing of it is left to keep
        return;
    }
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::filesystem::path aside = file_;
        aside += attempt == 1 ? ".bad" : ".bad-" + std::to_string(attempt);
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, error))) {
            continue;
        }
        std::filesystem::rename(file_, aside, error);
        if (!error) {
            setAside_ = aside;
        } else if (error != std::errc::no_such_file_or_directory) {
            throw std::system_error(error, "The unreadable build history " + file_.string() +
                                               " could not be moved aside");
        }
        unreadable_ = false;
        return;
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "The unreadable build history " + file_.string() +
                                " could not be moved aside: every name beside it is taken");
}

std::vector<BuildRecord> BuildHistory::all() {
    std::lock_guard lock(mutex_);
    loadLocked();
    return *records_;
}

std::vector<BuildRecord> BuildHistory::append(BuildRecord record) {
    std::lock_guard lock(mutex_);
    loadLocked();
    records_->push_back(std::move(record));
    if (records_->size() > limit_) {
        records_->erase(records_->begin(), records_->end() - static_cast<std::ptrdiff_t>(limit_));
    }
    if (unreadable_) {
        setAsideLocked();
    }
    ensureFolder(file_.parent_path());
    JSONArray list;
    list.reserve(records_->size());
    for (const BuildRecord& kept : *records_) {
        list.push_back(kept.toJSON());
    }
    writeFileAtomically(file_, JSONValue(std::move(list)).encoded());
    return *records_;
}

std::optional<std::filesystem::path> BuildHistory::setAside() const {
    std::lock_guard lock(mutex_);
    return setAside_;
}

} // namespace obrisk

#include "Devices/Android/Corners/AndroidCorners.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/Log.h"

#include <exception>

namespace obrisk {

namespace androidcorners_detail {

constexpr auto inspectLimit = std::chrono::seconds(30);
constexpr auto settingLimit = std::chrono::seconds(10);

// The corners log under a subsystem of their own, apart from the rest of the app.
const Logger& cornersLog() {
    static const Logger logger("com.obrisk.devices", "connection");
    return logger;
}

} // namespace androidcorners_detail

AndroidCorners::AndroidCorners(const Executor& executor, Parts parts)
    : Actor(executor), parts_(std::move(parts)) { }

boost::asio::awaitable<std::optional<std::string>> AndroidCorners::recoverAndInspect() {
    return run(recoverAndInspectOnStrand());
}

boost::asio::awaitable<std::optional<std::string>> AndroidCorners::restore() {
    return run(restoreOnStrand());
}

boost::asio::awaitable<std::optional<double>> AndroidCorners::radiusFraction() {
    co_return CornerSetting::radiusFraction(co_await displayDump());
}

namespace androidcorners_detail {

boost::asio::awaitable<std::string> copyOf(const std::string* text) {
    co_return *text;
}

} // namespace androidcorners_detail

boost::asio::awaitable<std::string> AndroidCorners::status() {
    return run(androidcorners_detail::copyOf(&status_));
}

boost::asio::awaitable<std::string> AndroidCorners::displayDump() {
    return run(androidcorners_detail::copyOf(&displayDump_));
}

std::string AndroidCorners::warn(std::string text) {
    status_ = text;
    androidcorners_detail::cornersLog().error("{}", text);
    return text;
}

boost::asio::awaitable<std::optional<std::string>> AndroidCorners::recoverAndInspectOnStrand() {
    if (busy_) {
        co_return std::string(busyText);
    }
    busy_ = true;
    displayDump_.clear();
    std::exception_ptr failure;
    try {
        if (!parts_.isEmulator) {
            displayDump_ = co_await parts_.shell.run("dumpsys display", androidcorners_detail::inspectLimit);
            status_ = "Physical Android corner settings are unchanged. Visual corner behavior is unverified.";
            busy_ = false;
            co_return std::nullopt;
        }
        if (!journal_) {
            std::optional<std::string> avd = co_await CornerJournal::reportedAVD(parts_.shell);
            if (!avd) {
                std::string text =
                    warn("The emulator's actual AVD name is unknown; corner settings are unchanged.");
                busy_ = false;
                co_return text;
            }
            journal_.emplace(*avd, parts_.root);
            overlay_.emplace(parts_.shell, *avd, parts_.root);
        }
        co_await recoverSaved();
        std::string dump = co_await parts_.shell.run("dumpsys display", androidcorners_detail::inspectLimit);
        displayDump_ = std::move(dump);
        status_ =
            "Native display corner geometry inspected. Saved corner recovery, if present, is confirmed.";
        androidcorners_detail::cornersLog().info("{}", status_);
        busy_ = false;
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    displayDump_.clear();
    std::string text =
        warn("Rounded corner recovery or inspection could not be completed: " + errorText(failure));
    busy_ = false;
    co_return text;
}

boost::asio::awaitable<std::optional<std::string>> AndroidCorners::restoreOnStrand() {
    if (busy_) {
        co_return std::string(busyText);
    }
    busy_ = true;
    std::exception_ptr failure;
    try {
        co_await recoverSaved();
        status_ = "Saved rounded corner recovery is confirmed.";
        busy_ = false;
        co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string text =
        "Android's original rounded corner setting could not be restored: " + errorText(failure);
    if (journal_ && parts_.emulatorPresent) {
        bool present = true;
        try {
            present = co_await parts_.emulatorPresent();
        } catch (...) {
            present = true; // unknown: report the failure
        }
        if (!present) {
            status_ =
                "Emulator is confirmed absent. Corner restoration is deferred to its AVD journal until its "
                "next connection.";
            androidcorners_detail::cornersLog().info("{}", status_);
            busy_ = false;
            co_return std::nullopt;
        }
    }
    std::string warned = warn(text);
    busy_ = false;
    co_return warned;
}

boost::asio::awaitable<void> AndroidCorners::recoverSaved() {
    if (!journal_) {
        co_return;
    }
    if (!setting_.original) {
        if (std::optional<CornerJournal::Record> record = journal_->load()) {
            if (record->avd != journal_->avd()) {
                throw CornerFileError::foreign(journal_->file());
            }
            setting_.original = record->original;
            setting_.recoveryPending = true;
        }
    }
    if (setting_.original) {
        co_await restoreSaved();
    }
    if (overlay_) {
        co_await overlay_->restore();
    }
}

boost::asio::awaitable<void> AndroidCorners::restoreSaved() {
    if (!setting_.original || !journal_) {
        throw CornerFileError::nothingToRead();
    }
    const CornerOriginal wanted = *setting_.original;
    const std::string command = wanted.isAbsent()
                                    ? "settings delete secure " + std::string(CornerSetting::key)
                                    : "settings put secure " + std::string(CornerSetting::key) + " " +
                                          AndroidShell::quote(*wanted.value);
    const CornerJournal journal = *journal_;
    co_await requireIdentity(journal);
    co_await parts_.shell.run(command, androidcorners_detail::settingLimit);
    std::optional<CornerOriginal> current = CornerSetting::read(
        co_await parts_.shell.run("settings list secure", androidcorners_detail::settingLimit));
    co_await requireIdentity(journal);
    if (!journal.confirmRestored(current)) {
        throw CornerFileError::unconfirmed();
    }
    if (current && setting_.original == current) {
        setting_.original.reset();
        setting_.recoveryPending = false;
    }
}

boost::asio::awaitable<void> AndroidCorners::requireIdentity(const CornerJournal& journal) {
    if (co_await CornerJournal::reportedAVD(parts_.shell) != journal.avd()) {
        throw ControlError::failed(std::string(identityText));
    }
}

} // namespace obrisk

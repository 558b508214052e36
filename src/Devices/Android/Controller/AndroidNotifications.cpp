#include "Devices/Android/Controller/AndroidNotifications.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Link/AndroidDeviceText.h"
#include "Devices/Android/Link/AndroidHelper.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "EmulatorGRPC/AndroidPrefsXML.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <chrono>

namespace obrisk {

namespace androidnotifications_detail {

constexpr auto changeLimit = std::chrono::seconds(30);
constexpr auto restoreLimit = std::chrono::seconds(10);
constexpr auto removalLimit = std::chrono::seconds(10);

constexpr std::string_view readScript =
    R"(for f in shared_prefs/*.xml; do [ -f "$f" ] || continue; echo "@@$f"; base64 "$f"; done)";

bool isDomainCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// "shared_prefs/settings.xml" is the domain "settings".
std::string domainOf(std::string_view file) {
    std::size_t slash = file.rfind('/');
    std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return std::string(name);
}

} // namespace androidnotifications_detail

boost::asio::awaitable<void> AndroidNotifications::send(ControlNotification notification) {
    namespace detail = androidnotifications_detail;
    std::string tag = "obrisk-" + androiddevicetext::shortTag();
    {
        // Recorded before the post runs, so a post that failed half way is still removed.
        std::lock_guard lock(mutex_);
        posted_.insert(tag);
    }
    co_await shell_.run("cmd notification post -S bigtext -t " + AndroidShell::quote(notification.title) +
                            " " + tag + " " + AndroidShell::quote(notification.body),
                        detail::changeLimit);
    if (notification.data.empty()) {
        co_return;
    }
    // std::map keeps its keys in byte order, which is code-point order for UTF-8.
    std::string extras;
    for (const auto& [key, value] : notification.data) {
        if (!extras.empty()) {
            extras += ' ';
        }
        extras += "--es " + AndroidShell::quote(key) + " " + AndroidShell::quote(value);
    }
    co_await shell_.run("am broadcast -a " + std::string(broadcastAction) + " -p " + notification.app + " " +
                            extras,
                        detail::changeLimit);
}

boost::asio::awaitable<std::optional<std::string>> AndroidNotifications::restore() {
    std::set<std::string> tags = posted();
    for (const std::string& tag : tags) {
        WireBytes payload(tag.begin(), tag.end());
        bool removed = co_await androiddevicetext::succeeded(helper_.call(
            AndroidHelper::Op::notificationRemoval, payload, androidnotifications_detail::removalLimit));
        if (removed) {
            std::lock_guard lock(mutex_);
            posted_.erase(tag);
        }
    }
    std::lock_guard lock(mutex_);
    if (posted_.empty()) {
        co_return std::nullopt;
    }
    co_return std::string(restoreText);
}

std::set<std::string> AndroidNotifications::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::string AndroidPreferences::path(std::string_view domain) {
    if (domain.empty() ||
        !std::all_of(domain.begin(), domain.end(), androidnotifications_detail::isDomainCharacter)) {
        throw ControlError::failed(std::string(domain) + " isn't a preferences file name.");
    }
    return "shared_prefs/" + std::string(domain) + ".xml";
}

boost::asio::awaitable<std::vector<ControlPreference>> AndroidPreferences::read(std::string app) {
    namespace detail = androidnotifications_detail;
    std::string output = co_await shell_.run(
        "run-as " + app + " sh -c " + AndroidShell::quote(detail::readScript), detail::changeLimit);
    std::vector<ControlPreference> found;
    std::size_t at = output.find("@@");
    while (at != std::string::npos) {
        std::size_t next = output.find("@@", at + 2);
        std::string_view piece = std::string_view(output).substr(
            at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        at = next;
        std::size_t newline = piece.find('\n');
        if (newline == std::string_view::npos) {
            continue;
        }
        std::string domain = detail::domainOf(text::trim(piece.substr(0, newline), text::blanks));
        auto bytes = text::fromBase64(piece.substr(newline), text::Base64Input::lenient);
        if (!bytes) {
            continue;
        }
        for (AndroidPrefsXML::Entry& entry : AndroidPrefsXML::entries(*bytes)) {
            found.push_back({domain, std::move(entry.key), std::move(entry.type), std::move(entry.value)});
        }
    }
    co_return found;
}

boost::asio::awaitable<std::optional<WireBytes>> AndroidPreferences::contents(const std::string& app,
                                                                              const std::string& file) {
    namespace detail = androidnotifications_detail;
    bool exists = co_await androiddevicetext::succeeded(
        shell_.run("run-as " + app + " test -f " + file, detail::changeLimit));
    if (!exists) {
        co_return std::nullopt;
    }
    std::string output = co_await shell_.run("run-as " + app + " base64 " + file, detail::changeLimit);
    co_return text::fromBase64(output, text::Base64Input::lenient);
}

boost::asio::awaitable<void> AndroidPreferences::write(const WireBytes& bytes, const std::string& app,
                                                       const std::string& file) {
    std::string encoded = text::base64(bytes);
    if (encoded.size() > encodedLimit) {
        throw ControlError::failed(std::string(tooBigText));
    }
    co_await shell_.run("echo " + encoded + " | run-as " + app + " sh -c " +
                            AndroidShell::quote("mkdir -p shared_prefs && base64 -d > " + file),
                        androidnotifications_detail::changeLimit);
}

boost::asio::awaitable<void> AndroidPreferences::set(ControlPreference preference, std::string app) {
    namespace detail = androidnotifications_detail;
    std::string file = path(preference.domain);
    co_await shell_.run("am force-stop " + app, detail::changeLimit);
    std::optional<WireBytes> current = co_await contents(app, file);
    {
        std::lock_guard lock(mutex_);
        originals_[app].try_emplace(file, current);
    }
    std::optional<WireBytes> changed =
        AndroidPrefsXML::setting(preference.key, preference.type, preference.value, current);
    if (!changed) {
        throw ControlError::failed(preference.type +
                                   " isn't a preference type here: int, long, float, bool or string.");
    }
    co_await write(*changed, app, file);
}

boost::asio::awaitable<std::optional<std::string>> AndroidPreferences::restore() {
    namespace detail = androidnotifications_detail;
    bool failed = false;
    std::map<std::string, std::map<std::string, std::optional<WireBytes>>> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = originals_;
    }
    auto forget = [this](const std::string& app, const std::string& file) {
        std::lock_guard lock(mutex_);
        auto found = originals_.find(app);
        if (found != originals_.end()) {
            found->second.erase(file);
        }
    };
    for (auto& [app, files] : snapshot) {
        bool stopped =
            co_await androiddevicetext::succeeded(shell_.run("am force-stop " + app, detail::restoreLimit));
        if (!stopped) {
            failed = true;
            continue;
        }
        for (auto& [file, original] : files) {
            bool enterable = co_await androiddevicetext::succeeded(
                shell_.run("run-as " + app + " true", detail::restoreLimit));
            if (!enterable) {
                bool installed =
                    co_await androiddevicetext::succeeded(shell_.run("pm path " + app, detail::restoreLimit));
                if (!installed) {
                    forget(app, file); // the app is gone, and its files with it
                    continue;
                }
            }
            bool back = false;
            try {
                if (original) {
                    co_await write(*original, app, file);
                } else {
                    co_await shell_.run("run-as " + app + " rm -f " + file, detail::changeLimit);
                }
                back = true;
            } catch (...) { }
            if (back) {
                forget(app, file);
            } else {
                failed = true;
            }
        }
        std::lock_guard lock(mutex_);
        auto found = originals_.find(app);
        if (found != originals_.end() && found->second.empty()) {
            originals_.erase(found);
        }
    }
    if (failed) {
        co_return std::string(restoreText);
    }
    co_return std::nullopt;
}

} // namespace obrisk

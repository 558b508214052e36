#include "Devices/Android/Controller/AndroidEnvironment.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Android/Link/AndroidDeviceText.h"
#include "Devices/Android/Link/AndroidHelper.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "EmulatorGRPC/TextScan.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace obrisk {

namespace androidenvironment_detail {

constexpr auto changeLimit = std::chrono::seconds(30);
constexpr auto restoreLimit = std::chrono::seconds(10);
constexpr auto localeLimit = std::chrono::seconds(10);

constexpr std::array<std::pair<std::string_view, int>, 4> colorFilters{{
    {"grayscale", 0},
    {"protanomaly", 11},
    {"deuteranomaly", 12},
    {"tritanomaly", 13},
}};

std::optional<int> colorFilterValue(std::string_view name) {
    for (auto& [known, value] : colorFilters) {
        if (known == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool allOf(std::string_view text, std::string_view extra) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return isAsciiAlnum(c) || extra.find(c) != std::string_view::npos;
    });
}

bool within(double value, double low, double high) {
    return !std::isnan(value) && value >= low && value <= high;
}

// The host's time-zone database; a zone it names is taken even when it holds other characters.
// Only a compiled zone counts: the folder also holds tables and lists (zone.tab, tzdata.zi), which
// name no zone.
bool isKnownZone(const std::string& zone) {
    if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string::npos) {
        return false;
    }
    std::ifstream file(std::filesystem::path("/usr/share/zoneinfo") / zone, std::ios::binary);
    char magic[4] = {};
    return file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

std::string localeReply(const WireBytes& body) {
    return textscan::decodeUTF8Lossy(std::span<const std::uint8_t>(body.data(), body.size()));
}

} // namespace androidenvironment_detail

void AndroidEnvironment::check(const ControlEnvironment& environment) {
    namespace detail = androidenvironment_detail;
    if (environment.fontScale && !detail::within(*environment.fontScale, 0.25, 4)) {
        throw ControlError::failed("A font scale runs from 0.25 to 4.");
    }
    if (environment.displayDensity &&
        (*environment.displayDensity < 72 || *environment.displayDensity > 1000)) {
        throw ControlError::failed("A display density runs from 72 to 1000.");
    }
    if (environment.animationScale && !detail::within(*environment.animationScale, 0, 10)) {
        throw ControlError::failed("An animation scale runs from 0 to 10.");
    }
    if (environment.colorFilter) {
        std::string name = detail::lowered(*environment.colorFilter);
        if (name != "none" && !detail::colorFilterValue(name)) {
            throw ControlError::failed(
                name +
                " isn't a color filter here: none, deuteranomaly, protanomaly, tritanomaly or grayscale.");
        }
    }
    if (environment.locale && !detail::allOf(*environment.locale, "-")) {
        throw ControlError::failed(*environment.locale + " isn't a language tag.");
    }
    if (environment.timeZone && !detail::isKnownZone(*environment.timeZone) &&
        !detail::allOf(*environment.timeZone, "_+-/")) {
        throw ControlError::failed(*environment.timeZone + " isn't a time zone.");
    }
}

boost::asio::awaitable<void> AndroidEnvironment::set(ControlEnvironment environment) {
    namespace detail = androidenvironment_detail;
    using androiddevicetext::numberText;
    check(environment);
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    if (environment.fontScale) {
        co_await ledger_.put("system", "font_scale", numberText(*environment.fontScale), shell_);
    }
    if (environment.displayDensity) {
        co_await setDensity(*environment.displayDensity);
    }
    if (environment.boldText) {
        std::string weight = *environment.boldText ? "300" : "0";
        co_await ledger_.put("secure", "font_weight_adjustment", weight, shell_);
    }
    if (environment.invertColors) {
        co_await ledger_.put("secure", "accessibility_display_inversion_enabled",
                             flag(*environment.invertColors), shell_);
    }
    if (environment.highContrast) {
        co_await ledger_.put("secure", "high_text_contrast_enabled", flag(*environment.highContrast), shell_);
    }
    std::optional<double> animation = environment.animationScale;
    if (!animation && environment.reduceMotion) {
        animation = *environment.reduceMotion ? 0.0 : 1.0;
    }
    if (animation) {
        for (const char* key :
             {"window_animation_scale", "transition_animation_scale", "animator_duration_scale"}) {
            co_await ledger_.put("global", key, numberText(*animation), shell_);
        }
    }
    if (environment.colorFilter) {
        std::string name = detail::lowered(*environment.colorFilter);
        std::string enabled = name == "none" ? "0" : "1";
        co_await ledger_.put("secure", "accessibility_display_daltonizer_enabled", enabled, shell_);
        if (auto value = detail::colorFilterValue(name)) {
            co_await ledger_.put("secure", "accessibility_display_daltonizer", std::to_string(*value),
                                 shell_);
        }
    }
    if (environment.locale) {
        co_await setLocale(*environment.locale);
    }
    if (environment.timeZone) {
        co_await setZone(*environment.timeZone);
    }
}

boost::asio::awaitable<void> AndroidEnvironment::setDensity(std::int64_t density) {
    namespace detail = androidenvironment_detail;
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        recorded = density_.has_value();
    }
    if (!recorded) {
        std::string output = co_await shell_.run("wm density", detail::changeLimit);
        std::optional<std::string> override;
        for (std::string_view line : textscan::splitLines(output)) {
            if (line.starts_with("Override density:")) {
                override = std::string(text::trim(line.substr(line.rfind(':') + 1), text::blanks));
                break;
            }
        }
        std::lock_guard lock(mutex_);
        if (!density_) {
            density_ = std::move(override);
        }
    }
    co_await shell_.run("wm density " + std::to_string(density), detail::changeLimit);
}

boost::asio::awaitable<std::string> AndroidEnvironment::writeLocales(std::string tags) {
    WireBytes payload(tags.begin(), tags.end());
    WireBytes reply = co_await helper_.call(AndroidHelper::Op::localeWrite, payload,
                                            androidenvironment_detail::localeLimit);
    co_return androidenvironment_detail::localeReply(reply);
}

boost::asio::awaitable<void> AndroidEnvironment::setLocale(std::string tag) {
    namespace detail = androidenvironment_detail;
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        recorded = locales_.has_value();
    }
    if (!recorded) {
        std::string output = co_await shell_.run("settings get system system_locales", detail::changeLimit);
        std::string_view value = text::trim(output);
        std::lock_guard lock(mutex_);
        localesWereUnset_ = value.empty() || value == "null";
    }
    std::string earlier = co_await writeLocales(std::move(tag));
    std::lock_guard lock(mutex_);
    if (!locales_) {
        locales_ = std::move(earlier);
    }
}

boost::asio::awaitable<void> AndroidEnvironment::setZone(std::string zone) {
    namespace detail = androidenvironment_detail;
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        recorded = zone_.has_value();
    }
    if (!recorded) {
        std::string output = co_await shell_.run("getprop persist.sys.timezone", detail::changeLimit);
        std::lock_guard lock(mutex_);
        if (!zone_) {
            zone_ = std::string(text::trim(output));
        }
    }
    co_await ledger_.put("global", "auto_time_zone", "0", shell_);
    co_await shell_.run("cmd alarm set-timezone " + AndroidShell::quote(zone), detail::changeLimit);
}

boost::asio::awaitable<std::optional<std::string>> AndroidEnvironment::restore() {
    namespace detail = androidenvironment_detail;
    std::optional<std::string> message;
    auto fail = [&message](std::string_view text) {
        if (!message) {
            message = std::string(text);
        }
    };
    DensityRecord density;
    std::optional<std::string> locales;
    std::optional<std::string> zone;
    bool localesWereUnset = false;
    {
        std::lock_guard lock(mutex_);
        density = density_;
        locales = locales_;
        zone = zone_;
        localesWereUnset = localesWereUnset_;
    }

    if (density) {
        // Named first: GCC 12 destroys a temporary of a conditional operand twice inside co_await.
        std::string line = *density ? "wm density " + AndroidShell::quote(**density) : "wm density reset";
        bool back = co_await androiddevicetext::succeeded(shell_.run(line, detail::restoreLimit));
        if (back) {
            std::lock_guard lock(mutex_);
            density_.reset();
        } else {
            fail(densityText);
        }
    }

    if (locales) {
        bool back = co_await androiddevicetext::succeeded(writeLocales(*locales));
        if (back) {
            {
                std::lock_guard lock(mutex_);
                locales_.reset();
            }
            if (localesWereUnset) {
                // Best effort: the language itself is back.
                co_await androiddevicetext::succeeded(
                    shell_.run("settings delete system system_locales", detail::restoreLimit));
            }
        } else {
            fail(languageText);
        }
    }

    if (zone) {
        bool back = zone->empty() ||
                    co_await androiddevicetext::succeeded(shell_.run(
                        "cmd alarm set-timezone " + AndroidShell::quote(*zone), detail::restoreLimit));
        if (back) {
            std::lock_guard lock(mutex_);
            zone_.reset();
        } else {
            fail(zoneText);
        }
    }

    bool settingsBack = co_await ledger_.restore(shell_);
    if (!message && !settingsBack) {
        message = std::string(settingText);
    }
    co_return message;
}

} // namespace obrisk

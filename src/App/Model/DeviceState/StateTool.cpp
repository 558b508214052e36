/*
 * Turns what the person typed or picked into device calls and reports how each went. The setters
 * and the clipboard calls read their inputs from the observables or arguments, then pass a closure
 * to `run`, which sends it through the gate and turns an exception into a result line. They write
 * their own success line or stored value only after `run` returns true, so a failed call leaves
 * the stored values as they were. `load` goes around `run` and lists the apps directly.
 */
#include "App/Model/DeviceState/StateTool.h"

#include "App/Model/FeatureResults.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Model/Shown/UserApps.h"
#include "App/Shared/ToolError.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace obrisk {

std::optional<double> StateTool::number(std::string_view text) {
    // from_chars takes a "-" but not a "+"; one sign, never two.
    if (text.starts_with('+')) {
        // Dropping the plus could expose a second sign: "+-5" would become "-5" and parse, so it
        // is refused here.
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) {
            return std::nullopt;
        }
    }
    double value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The end check makes the whole text count: "48,85" stops at the comma after 48 and gives
    // none. A lone "+" is empty by now, and "1e999" fails with a range error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<Coordinate> StateTool::coordinates(std::string_view latitude, std::string_view longitude) {
    auto lat = number(text::trimUnicode(latitude, text::UnicodeSpace::horizontal));
    auto lon = number(text::trimUnicode(longitude, text::UnicodeSpace::horizontal));
    // from_chars also accepts "nan" and "inf". NaN compares false with any limit, so the range
    // tests alone would let it through. The limits themselves pass: 90 is accepted, 90.5 is not.
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || std::abs(*lat) > 90 ||
        std::abs(*lon) > 180) {
        return std::nullopt;
    }
    return Coordinate{*lat, *lon};
}

std::optional<ControlAppearance> StateTool::appearance(const std::optional<std::string>& id) const {
    if (!id) {
        return std::nullopt;
    }
    // A copy of the map, so the iterator below stays valid whatever happens to the observable.
    Appearances all = appearances.get();
    auto found = all.find(*id);
    return found == all.end() ? std::nullopt : std::optional(found->second);
}

void StateTool::setResult(ControlFeature feature, std::optional<std::string> line) {
    setFeatureResult(results, feature, std::move(line));
}

boost::asio::awaitable<bool> StateTool::run(ControlFeature feature, DeviceGate& gate, Work work) {
    // Cleared before the wait, so the outcome of an earlier call does not stand beside one still
    // running.
    setResult(feature, std::nullopt);
    std::exception_ptr failure;
    try {
        co_await gate.control(feature, std::move(work));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isRefusal(failure)) {
        setResult(feature, ToolError::describe(failure));
    }
    co_return false;
}

boost::asio::awaitable<void> StateTool::setAppearance(ControlAppearance appearance, DeviceGate& gate) {
    // Taken before the wait: if the selection changes meanwhile, the appearance is still recorded
    // under the device chosen at the start.
    std::optional<std::string> id = gate.selectedID();
    if (!id) {
        co_return;
    }
    bool done = co_await run(
        ControlFeature::appearance, gate,
        [appearance](std::shared_ptr<DeviceController> device) { return device->setAppearance(appearance); });
    if (done) {
        appearances.update([&](Appearances& all) { all[*id] = appearance; });
    }
}

boost::asio::awaitable<void> StateTool::setLocation(DeviceGate& gate) {
    // Checked before the gate is involved, so bad input such as latitude "91" reaches no device
    // and only writes the hint.
    std::optional<Coordinate> place = coordinates(latitude.get(), longitude.get());
    if (!place) {
        setResult(ControlFeature::location, std::string(outOfRange));
        co_return;
    }
    bool done =
        co_await run(ControlFeature::location, gate, [place](std::shared_ptr<DeviceController> device) {
            return device->setLocation(place->latitude, place->longitude);
        });
    if (done) {
        // The texts as they stand now, as typed.
        setResult(ControlFeature::location, "Set to " + latitude.get() + ", " + longitude.get());
    }
}

boost::asio::awaitable<void> StateTool::readClipboard(DeviceGate& gate) {
    // The work returns nothing, so the text comes back through this string, which the closure and
    // this coroutine own together.
    auto text = std::make_shared<std::string>();
    bool done =
        co_await run(ControlFeature::clipboard, gate,
                     [text](std::shared_ptr<DeviceController> device) -> boost::asio::awaitable<void> {
                         *text = co_await device->clipboard();
                     });
    if (done) {
        clipboardText.set(*text);
        setResult(ControlFeature::clipboard,
                  text->empty() ? "The device's clipboard is empty." : "Read from the device.");
    }
}

boost::asio::awaitable<void> StateTool::writeClipboard(DeviceGate& gate) {
    // Copied up front, so typing during the call does not change what is sent.
    std::string text = clipboardText.get();
    bool done =
        co_await run(ControlFeature::clipboard, gate,
                     [text](std::shared_ptr<DeviceController> device) { return device->setClipboard(text); });
    if (done) {
        setResult(ControlFeature::clipboard, "Written to the device.");
    }
}

boost::asio::awaitable<void> StateTool::setPermission(bool granted, DeviceGate& gate) {
    std::string app(text::trimUnicode(appID.get(), text::UnicodeSpace::horizontal));
    if (app.empty()) {
        setResult(ControlFeature::permissions, std::string(chooseAppFirst));
        co_return;
    }
    // The same copies of name and app go to the device and into the result line, so both agree
    // even if the person picks another app meanwhile.
    std::string name = permission.get();
    bool done = co_await run(ControlFeature::permissions, gate,
                             [name, app, granted](std::shared_ptr<DeviceController> device) {
                                 return device->setPermission(name, app, granted);
                             });
    if (done) {
        setResult(ControlFeature::permissions,
                  (granted ? "Allowed " : "Refused ") + name + " for " + app + ".");
    }
}

boost::asio::awaitable<void> StateTool::load(DeviceGate& gate, std::stop_token stop) {
    // Emptied before the listing starts, so another device's apps cannot be chosen during the
    // wait. When no list comes back, the choice stays empty.
    apps.set({});
    results.set({});
    if (auto listed = co_await listUserApps(gate, ControlFeature::permissions, stop)) {
        apps.set(std::move(*listed));
    }
}

} // namespace obrisk

#include "SimAXStandIn.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityBootstrap.h"
#include "Devices/Simulator/Accessibility/SimDeviceAutomation.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace obrisk::standin {

namespace {

using Element = std::shared_ptr<const SimAXModelElement>;

// A device that can turn accessibility on, as the automation bootstrap asks, and nothing else.
class StandInDevice final : public SimDevice {
public:
    // The screen its accessibility service reads; none on a device that is shut down.
    std::function<SimAXModel()> screen;

    std::optional<SimUUID> udid() const override { return std::nullopt; }
    std::optional<std::int64_t> state() const override { return std::nullopt; }
    std::optional<std::string> dataPath() const override { return std::nullopt; }
    std::optional<double> screenScale() const override { return std::nullopt; }
    std::optional<std::string> runtimeVersion() const override { return std::nullopt; }
    std::shared_ptr<SimDeviceIO> io() const override { return nullptr; }
    std::shared_ptr<SimHIDClient> legacyHIDClient() override { return nullptr; }
    bool offers(SimDeviceMethod method) const override {
        return method == SimDeviceMethod::enableAccessibility;
    }
    SimCallResult lookup(const std::string&) override { return {}; }
    SimCallResult installedApps() override { return {}; }
    SimCallResult applicationProperties(const std::string&) override { return {}; }
    SimCallResult openURL(const std::string&) override { return {}; }
    SimCallResult setLocation(double, double) override { return {}; }
    SimCallResult setInterfaceStyle(std::int64_t) override { return {}; }
    SimCallResult setPrivacy(const std::string&, const std::string&, bool) override { return {}; }
    SimCallResult clearLocation() override { return {}; }
    SimCallResult setDebugOption(const std::string&, bool) override { return {}; }
    SimCallResult accessibilitySnapshot(std::optional<std::int32_t>) override { return {}; }
    SimCallResult enableAccessibility() override { return {SimValue(true), std::nullopt}; }
};

Element node(std::int64_t automation, std::optional<std::string> label, SimAXRect frame,
             std::vector<Element> children = {}, std::optional<std::string> value = std::nullopt) {
    SimAXModelElement::Description description;
    description.automation = automation;
    description.label = std::move(label);
    description.value = std::move(value);
    description.frame = frame;
    auto out = std::make_shared<SimAXModelElement>(SimAXModelElement::described(description));
    out->children = std::move(children);
    return out;
}

Element application(std::string name, std::string bundle, std::vector<Element> children) {
    SimAXModelElement::Description description;
    description.automation = 2;
    description.label = std::move(name);
    description.bundleIdentifier = std::move(bundle);
    description.frame = {0, 0, 390, 844};
    auto out = std::make_shared<SimAXModelElement>(SimAXModelElement::described(description));
    out->children = std::move(children);
    return out;
}

Element springBoard() {
    return application(
        "SpringBoard", "com.apple.springboard",
        {node(7, "Allow “Notes” to use your location?", {45, 320, 300, 180},
              {node(9, "Don’t Allow", {45, 450, 150, 50}), node(9, "Allow", {195, 450, 150, 50})})});
}

} // namespace

SimAXModel notesModel() {
    SimAXModel model;
    Element notes =
        application("Notes", "com.example.notes",
                    {node(21, "Notes", {0, 47, 390, 44}, {node(9, "New Note", {330, 52, 44, 34})}),
                     node(49, "Title", {16, 100, 358, 44}, {}, "Shopping"),
                     node(48, "Milk, eggs, bread", {16, 150, 358, 22})});
    model.frontmost = SimAXModelApplication{notesPid, notes};
    model.applications = {SimAXModelApplication{notesPid, notes},
                          SimAXModelApplication{springBoardPid, springBoard()}};
    return model;
}

SimAXModel listModel(std::size_t rows) {
    std::vector<Element> cells;
    cells.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        double y = 100 + 44.0 * static_cast<double>(i);
        cells.push_back(node(75, std::nullopt, {0, y, 390, 44},
                             {node(48, "Item " + std::to_string(i + 1), {16, y + 11, 200, 22}),
                              node(48, "Detail", {250, y + 11, 120, 22}, {}, std::to_string(i))}));
    }
    SimAXModel model;
    Element app = application("Catalogue", "com.example.catalogue",
                              {node(26, "Items", {0, 100, 390, 744}, std::move(cells))});
    model.frontmost = SimAXModelApplication{notesPid, app};
    model.applications = {SimAXModelApplication{notesPid, app}};
    return model;
}

StandInHost::StandInHost(Clock& clock) : clock_(clock) { }

SimAccessibilityDeviceView StandInHost::device(const std::string& udid) {
    SimAccessibilityDeviceView view;
    std::function<SimAXModel()> source;
    if (udid == notesUDID || udid == modernUDID) {
        source = [] { return notesModel(); };
    } else if (udid == thousandUDID) {
        // Built once: a screen that stays as it is, read as often as asked.
        static const auto model = std::make_shared<const SimAXModel>(listModel(333));
        source = [] { return *model; };
    } else if (udid != shutDownUDID) {
        throw ControlError::unavailable("This simulator no longer exists.");
    }
    view.booted = udid != shutDownUDID;
    view.runtimeVersion = udid == modernUDID ? "27.0" : "18.2";
    auto device = std::make_shared<StandInDevice>();
    device->screen = std::move(source);
    view.object = std::move(device);
    return view;
}

std::shared_ptr<SimAccessibilityChannel> StandInHost::channel(const SimAccessibilityDeviceView& device) {
    auto standIn = std::dynamic_pointer_cast<StandInDevice>(device.object);
    if (!standIn || !standIn->screen) {
        return nullptr;
    }
    // As the app's own worker's service does, it keeps no requests: the worker lives across many
    // snapshots of a thousand requests each, which it would copy and hold to its end.
    SimAccessibilityModelService::Source source = SimAccessibilityModelService::Source::of(standIn->screen);
    source.keepsRequests = false;
    return std::make_shared<SimAccessibilityModelService>(clock_, std::move(source));
}

void StandInHost::bootstrap(const SimAccessibilityDeviceView& device, Clock::Duration within) {
    SimDeviceAutomation automation;
    SimAccessibilityBootstrap::run(automation, "/standin/Developer", device.object, device.runtimeVersion,
                                   within, clock_);
}

namespace {

// Reads standard input one line at a time; nothing at its end.
class StandInLines {
public:
    std::optional<std::string> next() {
        while (true) {
            std::size_t feed = pending_.find('\n');
            if (feed != std::string::npos) {
                std::string line = pending_.substr(0, feed);
                pending_.erase(0, feed + 1);
                return line;
            }
            char chunk[4096];
            ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                return std::nullopt;
            }
            pending_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    std::string pending_;
};

void standInWrite(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t wrote = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
        if (wrote <= 0) {
            ::_exit(1);
        }
        at += static_cast<std::size_t>(wrote);
    }
}

[[noreturn]] void standInSleepForever() {
    while (true) {
        ::pause();
    }
}

SimAccessibilityReply standInReply(std::uint64_t id, std::size_t readings = 1) {
    SimAccessibilityReply reply;
    reply.id = id;
    reply.readings.resize(readings);
    reply.rootFrame = SimAXRect{0, 0, 390, 844};
    return reply;
}

} // namespace

SimAccessibilityProcess::Command testbedWorker(const std::string& program, const std::string& deviceSet,
                                               const std::string& developerFolder, const std::string& udid) {
    return {"/usr/bin/env",
            {"OBRISK_TESTBED_DEVICES=" + deviceSet, "OBRISK_DEVELOPER_DIR=" + developerFolder, program,
             "--simulator-accessibility-worker", udid}};
}

int runScript(const std::string& name, const std::string& marker) {
    if (name == "slow-wide") {
        // A worker whose start takes a second, as a large program's does on a busy machine.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    StandInLines lines;
    bool first = true;
    while (std::optional<std::string> line = lines.next()) {
        SimAccessibilityQuery query = SimAccessibilityQuery::decode(*line);
        if (first && !marker.empty()) {
            ::close(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        }
        if (name == "echo") {
            // As many readings as the query's id: the ids a client sends show in its replies.
            standInWrite(
                standInReply(query.id, static_cast<std::size_t>(std::min<std::uint64_t>(query.id, 100)))
                    .line());
        } else if (name == "ignore-end") {
            standInWrite(standInReply(query.id).line());
        } else if (name == "wrong-id") {
            standInWrite(standInReply(query.id + 1).line());
        } else if (name == "too-many-readings") {
            standInWrite(standInReply(query.id, SimAccessibilityReply::maxReadings + 1).line());
        } else if (name == "oversized") {
            standInWrite(std::string(SimAccessibilityReply::maxLineBytes + 1, ' '));
            standInSleepForever();
        } else if (name == "half-line") {
            std::string reply = standInReply(query.id).line();
            standInWrite(reply.substr(0, reply.size() / 2));
            return 0;
        } else if (name == "close-input") {
            ::close(STDIN_FILENO);
            standInWrite(standInReply(query.id).line());
            standInSleepForever();
        } else if (name == "hang") {
            standInSleepForever();
        } else if (name == "two-lines") {
            standInWrite(standInReply(query.id).line() + (first ? standInReply(query.id + 7).line() : ""));
        } else if (name == "not-booted") {
            SimAccessibilityReply reply = standInReply(query.id, 2);
            reply.error = ControlError::unavailable("The simulator is not booted.");
            standInWrite(reply.line());
        } else if (name == "slow-wide") {
            SimAccessibilityReply reply = standInReply(query.id);
            reply.rootFrame = SimAXRect{0, 0, 844, 390};
            standInWrite(reply.line());
        } else if (name == "split") {
            std::string reply = standInReply(query.id, 50).line();
            for (std::size_t at = 0; at < reply.size(); at += reply.size() / 3 + 1) {
                standInWrite(reply.substr(at, reply.size() / 3 + 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            return 2;
        }
        first = false;
    }
    if (name == "ignore-end") {
        standInSleepForever();
    }
    return 0;
}

} // namespace obrisk::standin

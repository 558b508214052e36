// What one keystroke in the device list's search costs on the main thread with 300 devices listed:
// the list reads the new text, lists the rows that match, lays itself out again and shows the listed
// rows its view shows, beside the 16.7 ms a 60 Hz frame leaves. A search that keeps every row is the
// same work as a clear.

#include "App/Panels/Devices/FakeDeviceListSource.h"
#include "App/Panels/Devices/Views/DevicesPanel.h"
#include "PanelKeystrokes.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace obrisk {
namespace {

// 300 devices of the four kinds; emulators are named the AVD way, with underscores.
std::vector<DeviceTarget> devices() {
    std::vector<DeviceTarget> rows;
    for (int i = 0; i < 300; ++i) {
        std::string n = std::to_string(i);
        switch (i % 4) {
        case 0:
            rows.push_back(DeviceTarget::make("avd:Pixel_8_Pro_" + n, DeviceKind::emulator, "emulator-" + n,
                                              "Pixel_8_Pro_" + n, "Android 15 · API 35",
                                              DeviceAvailability::stopped()));
            break;
        case 1:
            rows.push_back(DeviceTarget::make("sim:" + n, DeviceKind::simulator, n, "iPhone 16 Pro " + n,
                                              "iOS 18.2", DeviceAvailability::stopped()));
            break;
        case 2:
            rows.push_back(DeviceTarget::make("android:" + n, DeviceKind::androidPhone, n, "Pixel 9 " + n,
                                              "Android 15", DeviceAvailability::ready()));
            break;
        default:
            rows.push_back(DeviceTarget::make("iphone:" + n, DeviceKind::iPhone, n, "iPhone " + n, "iOS 18.1",
                                              DeviceAvailability::ready()));
        }
    }
    return rows;
}

void SearchKeystrokeOverThreeHundredRows(benchmark::State& state) {
    test::FakeDeviceListSource source;
    source.rows = devices();
    DevicesPanel panel(source, {});
    panel.resize(290, 900);
    panel.show();
    QApplication::processEvents();
    keystrokes(
        state, [&](const std::string& text) { source.setSearch(text); }, "pixel 8 pro 1");
}
BENCHMARK(SearchKeystrokeOverThreeHundredRows)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
} // namespace obrisk

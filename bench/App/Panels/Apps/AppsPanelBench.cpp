// What one keystroke in the Apps tab's search costs on the main thread with 500 apps installed: the
// list reads the new text, shows the rows that match and lays itself out, beside the 16.7 ms a 60 Hz
// frame leaves and the 5 ms a keystroke may take. The keystrokes alternate between a search that
// keeps a few rows and a cleared one.

#include "App/Kit/QtMainExecutor.h"
#include "App/Model/Apps/FakeAppServices.h"
#include "App/Panels/Apps/Views/AppsPanel.h"
#include "PanelKeystrokes.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace obrisk {
namespace {

void SearchKeystrokeOverFiveHundredApps(benchmark::State& state) {
    QtMainExecutor main;
    auto service = std::make_shared<appstest::FakeAppsService>();
    auto icons = std::make_shared<appstest::FakeIconService>();
    AppsTool tool{Clock::live(), service, icons};
    tool.holdsLease = [](const ManagedPlatform&) { return true; };
    const ManagedPlatform phone = ManagedPlatform::iOSSimulator("BENCH-500");
    for (int i = 0; i < 500; ++i) {
        std::string n = std::to_string(i);
        service->lists[phone].push_back(
            InstalledApp{"com.example.app" + n, "Example App " + n, "1." + n, false, std::nullopt});
    }
    ShownPlatform shown{.current = [phone] { return std::optional(phone); },
                        .watch = [](std::function<void()>) { return std::vector<Subscription>{}; }};
    AppsPanel panel(tool, shown, main.executor());
    panel.resize(380, 900);
    panel.show();
    for (int i = 0; i < 200 && panel.listedIDs().size() < 500; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (panel.listedIDs().size() != 500) {
        state.SkipWithError("the apps were not listed");
        return;
    }
    keystrokes(
        state, [&](const std::string& text) { tool.search.set(text); }, "app 12", 5000);
}
BENCHMARK(SearchKeystrokeOverFiveHundredApps)->Unit(benchmark::kMicrosecond)->Iterations(100);

} // namespace
} // namespace obrisk

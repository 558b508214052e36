// What one keystroke in the App Data tab's preference search costs on the main thread with 5,000
// preferences: the list shows the editors that match and lays itself out, beside the 16.7 ms a
// 60 Hz frame leaves and the 5 ms a keystroke may take. The keystrokes alternate between a search
// that keeps a few editors and a cleared one. The panel stands over the central model with a
// scripted device, as in its tests.

#include "App/Model/AppData/AppDataTool.h"
#include "App/Model/FakeController.h"
#include "App/Model/ModelFixture.h"
#include "App/Model/ModelHarness.h"
#include "App/Panels/AppData/Views/AppDataPanel.h"
#include "App/Panes/PaneEngagement.h"
#include "App/Panes/Views/PaneSegments.h"
#include "PanelKeystrokes.h"
#include "Runtime/Paths.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace obrisk {
namespace {

// An app with 5,000 stored preferences.
class StoredPreferences : public modeltest::FakeEnvironmentController {
public:
    std::vector<ControlPreference> stored;
    boost::asio::awaitable<std::vector<ControlApp>> listApps(std::stop_token) override {
        co_return std::vector<ControlApp>{ControlApp{"com.example.notes", std::nullopt, std::nullopt, false}};
    }
    boost::asio::awaitable<std::vector<ControlPreference>> preferences(std::string) override {
        co_return stored;
    }
};

void SearchKeystrokeOverFiveThousandPreferences(benchmark::State& state) {
    modeltest::ModelHarness harness;
    DevicesModel& model = harness.make();
    PrivateFolder downloads{"appdata-bench"};
    AppDataTool tool{downloads.path()};
    auto device = std::make_shared<StoredPreferences>();
    for (int i = 0; i < 5000; ++i) {
        std::string n = std::to_string(i);
        device->stored.push_back({"com.example.notes", "setting" + n, "string", "value " + n});
    }
    harness.showLive(modeltest::simulatorRow("SIM-BENCH", "iPhone 16"), device);
    AppDataPanel panel(model.shownParts(), tool, PaneEngagement{});
    panel.resize(380, 900);
    panel.show();
    for (int i = 0; i < 5; ++i) { // the panel's first loads for the device settle first
        harness.settle();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    panel.openApp("com.example.notes");
    panel.tabs()->onClick(1); // Preferences, as a person picks it
    for (int i = 0; i < 500 && panel.listedPreferences().size() < 5000; ++i) {
        harness.settle();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (panel.listedPreferences().size() != 5000) {
        state.SkipWithError("the preferences were not listed");
        return;
    }
    keystrokes(
        state, [&](const std::string& text) { tool.search.set(text); }, "setting12", 5000);
}
BENCHMARK(SearchKeystrokeOverFiveThousandPreferences)->Unit(benchmark::kMicrosecond)->Iterations(40);

} // namespace
} // namespace obrisk

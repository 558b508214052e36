#pragma once

// What the web tool needs of the app's central model: the shown device's id and its live key (the
// id and the picture's generation while the device is live and the app is neither quitting nor
// disconnecting all devices), whether the stage window is visible, the shown device's controller,
// the pane store whose web tab the tool offers, and a call when the live key may have changed.
// ModelWebToolSource is the central model's; tests script their own.
//
//   auto source = std::make_shared<ModelWebToolSource>(model.shownParts(), model.panes());
//   Subscription watch = source->observe([&] { panel.follow(); });
//
// Main thread only. Light header.

#include "App/Model/Shown/ShownDeviceParts.h"
#include "Runtime/Observable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class DeviceController;
class ModelPanes;
class PaneStore;

class WebToolSource {
public:
    virtual ~WebToolSource() = default;
    virtual std::optional<std::string> selectedID() const = 0;
    virtual std::optional<std::string> liveKey() const = 0;
    virtual bool isStageVisible() const = 0;
    virtual std::shared_ptr<DeviceController> selectedController() const = 0;
    virtual PaneStore& panes() const = 0;
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;
};

class ModelWebToolSource final : public WebToolSource {
public:
    ModelWebToolSource(ShownDeviceParts shown, ModelPanes& panes) : shown_(shown), panes_(panes) { }

    std::optional<std::string> selectedID() const override;
    std::optional<std::string> liveKey() const override;
    bool isStageVisible() const override;
    std::shared_ptr<DeviceController> selectedController() const override;
    PaneStore& panes() const override;
    Subscription observe(std::function<void()> changed) override;

private:
    ShownDeviceParts shown_;
    ModelPanes& panes_;
};

} // namespace obrisk

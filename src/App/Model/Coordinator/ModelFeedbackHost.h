#pragma once

// The report sheet's view of the app model: the summary, the redaction and whether a personal
// device is live come from the model; the shown device's diagnostics text from whoever gives it.
//
//   ModelFeedbackHost host(model, [&] { return diagnostics.text(); });
//   ReportSheetModel sheet(main, host, platform, sources);
//   auto watch = host.watchLivePhone([&](bool live) { sheet.setLivePhone(live); });
//
// Without a diagnostics text of its own, the host builds one from the shown device's kind and the
// live status's last six notes.

#include "App/Feedback/ReportSheetModel.h"

#include "Runtime/Observable.h"

#include <functional>
#include <string>

namespace obrisk {

class DevicesModel;

class ModelFeedbackHost final : public FeedbackHost {
public:
    explicit ModelFeedbackHost(DevicesModel& model, std::function<std::string()> diagnostics = {});

    bool hasLivePhysicalDevice() const override;
    FeedbackSummary feedbackSummary(FeedbackTime now) override;
    ReportRedaction feedbackRedaction() override;
    std::string diagnostics() override;

    // Calls `changed` with whether a real phone is live whenever the inventory or the live
    // sessions change, until the subscription ends.
    Subscription watchLivePhone(std::function<void(bool live)> changed) const;

private:
    DevicesModel& model_;
    std::function<std::string()> diagnostics_;
};

} // namespace obrisk

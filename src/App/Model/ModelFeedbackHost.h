#pragma once

// The report sheet's view of the app model: the summary, the redaction and whether a personal
// device is live come from the model; the shown device's diagnostics text from whoever gives it.
//
//   ModelFeedbackHost host(model, [&] { return diagnostics.text(); });
//   ReportSheetModel sheet(main, host, platform, sources);

#include "App/Feedback/ReportSheetModel.h"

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

private:
    DevicesModel& model_;
    std::function<std::string()> diagnostics_;
};

} // namespace obrisk

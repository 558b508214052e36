#pragma once

// The app model's side of the report sheet, for tests: a fixed summary, a redaction of one
// personal name and the home folder, a fixed diagnostics text and a switch for a live phone.

#include "App/Feedback/ReportSheetModel.h"

#include <string>
#include <vector>

namespace obrisk::testsupport {

struct FakeFeedbackHost final : FeedbackHost {
    bool phoneLive = false;
    std::string home = "/home/ann";
    bool hasLivePhysicalDevice() const override { return phoneLive; }
    FeedbackSummary feedbackSummary(FeedbackTime at) override {
        FeedbackSummary summary;
        summary.created = at;
        summary.version = "0.1.0 alpha";
        return summary;
    }
    ReportRedaction feedbackRedaction() override {
        return ReportRedaction(std::vector<std::string>{"Ann Lee"}, home, {});
    }
    std::string diagnostics() override { return "App version: 0.1.0 alpha"; }
};

} // namespace obrisk::testsupport

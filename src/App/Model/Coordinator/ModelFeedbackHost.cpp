/*
 * Answers the report sheet's questions by passing them on to the app model's feedback part.
 * Diagnostics come from the function given at construction, or from the live status when that
 * function is empty. The host keeps only a reference to the model, so the model must outlive it.
 */
#include "App/Model/Coordinator/ModelFeedbackHost.h"

#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Feedback/FeedbackModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/SessionsModel.h"
#include "App/Status/LiveStatus.h"

#include <memory>
#include <utility>

namespace obrisk {

ModelFeedbackHost::ModelFeedbackHost(DevicesModel& model, std::function<std::string()> diagnostics)
    : model_(model), diagnostics_(std::move(diagnostics)) { }

bool ModelFeedbackHost::hasLivePhysicalDevice() const {
    return model_.feedback().hasLivePhysicalDevice();
}

FeedbackSummary ModelFeedbackHost::feedbackSummary(FeedbackTime now) {
    return model_.feedback().feedbackSummary(now);
}

ReportRedaction ModelFeedbackHost::feedbackRedaction() {
    return model_.feedback().feedbackRedaction();
}

std::string ModelFeedbackHost::diagnostics() {
    if (diagnostics_) {
        return diagnostics_();
    }
    return model_.liveStatus().diagnostics();
}

// The callback runs on changes in either list and recomputes the answer each time, so it may hear
// the same value twice in a row.
Subscription ModelFeedbackHost::watchLivePhone(std::function<void(bool)> changed) const {
    FeedbackModel* feedback = &model_.feedback();
    auto tell = [feedback, changed = std::move(changed)](const auto&) {
        changed(feedback->hasLivePhysicalDevice());
    };
    auto both = std::make_shared<std::pair<Subscription, Subscription>>(
        model_.inventory().targets.observe(tell), model_.sessions().liveIDs.observe(tell));
    // Both observations share one owner, so ending the returned subscription ends the two
    // together.
    return Subscription([both] {
        both->first.reset();
        both->second.reset();
    });
}

} // namespace obrisk

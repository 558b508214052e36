/*
 * Stores or removes one feature's result line in a single observable update, and tells a refusal
 * by rethrowing the error: only a ControlError of kind unsupported counts, any other exception is
 * an ordinary failure.
 */
#include "App/Model/FeatureResults.h"

#include "DeviceControl/Protocol/ControlErrors.h"

namespace obrisk {

void setFeatureResult(Observable<FeatureResults>& results, ControlFeature feature,
                      std::optional<std::string> line) {
    results.update([&](FeatureResults& all) {
        if (line) {
            all[feature] = std::move(*line);
        } else {
            all.erase(feature);
        }
    });
}

bool isRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& failure) {
        return failure.kind() == ControlError::Kind::unsupported;
    } catch (...) {
        return false;
    }
}

} // namespace obrisk

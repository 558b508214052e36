#include "App/Control/MainWorded.h"

#include "App/Shared/DeviceOwnershipFailure.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/Cancellation.h"

namespace obrisk {

std::exception_ptr controlErrorOf(const AgentModel& model, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError&) {
        return error;
    } catch (const ControlInvalid&) {
        return error;
    } catch (const Cancelled&) {
        return error;
    } catch (const DeviceOwnershipFailure& failure) {
        if (failure.kind() == DeviceOwnershipFailure::Kind::busy) {
            return std::make_exception_ptr(ControlError::busy(model.describe(error)));
        }
    } catch (...) {
        if (model.failureKind(error) == AgentModel::FailureKind::unavailable) {
            return std::make_exception_ptr(ControlError::unavailable(model.describe(error)));
        }
    }
    return std::make_exception_ptr(ControlError::failed(model.describe(error)));
}

} // namespace obrisk

/*
 * Turns a stored exception into text by rethrowing it and letting the matching handler choose the
 * words.
 */
#include "DeviceControl/Core/ControlFailureDetail.h"

#include "DeviceControl/Protocol/ControlErrors.h"

namespace obrisk {

std::string controlFailureDetail(const std::exception_ptr& error) {
    try {
        // The pointer must not be null.
        std::rethrow_exception(error);
    } catch (const ControlError& failure) {
        return failure.reason();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "An unknown error.";
    }
}

} // namespace obrisk

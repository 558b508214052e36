#include "App/Shared/ToolError.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"

namespace obrisk::ToolError {

std::string describe(const std::exception_ptr& error) {
    if (!error) {
        return "Unknown error";
    }
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& failure) {
        return failure.reason();
    } catch (const DeviceManagementError& failure) {
        return failure.errorDescription();
    } catch (const BackendFailure& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace obrisk::ToolError

/*
 * Gives failures of detached operations a place to end: rethrowing the stored exception is how its
 * text is reached, while a null error (success) or a cancellation logs nothing.
 */
#include "Runtime/Actor.h"

#include "Runtime/Cancellation.h"
#include "Runtime/Log.h"

namespace obrisk {

void reportDetachedFailure(const std::string& what, std::exception_ptr error) noexcept {
    if (!error || isCancellation(error)) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        logMessage(LogLevel::error, "runtime", fmt::format("{} failed: {}", what, failure.what()));
    } catch (...) {
        logMessage(LogLevel::error, "runtime", fmt::format("{} failed", what));
    }
}

} // namespace obrisk

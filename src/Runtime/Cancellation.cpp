/*
 * Tells whether a stored exception is Cancelled by rethrowing it and seeing which handler takes
 * it.
 */
#include "Runtime/Cancellation.h"

namespace obrisk {

bool isCancellation(const std::exception_ptr& error) noexcept {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace obrisk

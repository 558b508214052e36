#pragma once

// How the control core words a failure for the person and its log.

#include <exception>
#include <string>

namespace obrisk {

// The text a kept lease reports for a failed teardown step: a control error's message, else the
// error's description.
std::string controlFailureDetail(const std::exception_ptr& error);

} // namespace obrisk

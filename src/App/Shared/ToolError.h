#pragma once

// The one rule by which a failure becomes the text a person reads in a panel or an alert: the
// failure's own message, with nothing added before or after it (no kind, no code).
//
//   catch (...) { errorLine = ToolError::describe(std::current_exception()); }
//
// Any thread; light header.

#include <exception>
#include <string>

namespace obrisk::ToolError {

// A control failure gives its reason, the backend and management failures their description, any
// other exception its own message; something thrown that is no exception reads "Unknown error".
std::string describe(const std::exception_ptr& error);

} // namespace obrisk::ToolError

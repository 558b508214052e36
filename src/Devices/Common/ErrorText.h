#pragma once

// The texts the model shows and logs for failures.
// Light header: standard library only.

#include <exception>
#include <string>

namespace obrisk {

// The failure's own message (what() of any exception).
std::string errorText(const std::exception_ptr& error);

// Line breaks become ". ", so a two-line message reads as one line.
std::string oneLine(const std::string& text);

} // namespace obrisk

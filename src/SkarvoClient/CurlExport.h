#pragma once

// A captured request as a curl command to paste into a POSIX shell: method, URL, request headers
// (with --compressed when one asks for an encoding) and the request body, each a single-quoted word.
// The method is quoted like every other word although it is always an HTTP token: token characters
// include ` | & $ and ', so a reported method such as `id` or a|sh would otherwise run in the
// shell. The URL follows --url, so that one beginning with "-" cannot be read as an option.

#include "NetworkRecord.h"

#include <string>
#include <string_view>

namespace obrisk::CurlExport {

std::string command(const NetworkRecord& record);

} // namespace obrisk::CurlExport

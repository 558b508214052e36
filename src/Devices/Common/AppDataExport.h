#pragma once

// Copies an app's data container out of a simulator to a new folder the agent names, once the
// person has approved. The destination is checked before anyone is asked (an absolute path of at
// most 1024 characters), the container only after the approval, and the copy goes into a folder
// that the export creates itself, so it never writes into something that appeared meanwhile.
//
//   std::string path = co_await AppDataExport::perform("/home/me/export", confirm, container, context);
//
// Failures: ControlInvalid for a destination that cannot be used, ControlError notGranted when the
// person did not approve, unavailable for a container that is not a plain folder, Cancelled, and
// the file system's own errors.

#include "Runtime/Cancellation.h"
#include "Runtime/JSONValue.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace obrisk {

struct AppDataExport {
    // Asks the person; answers {"status", "answered"} as PersonRequests does.
    using Confirm = std::function<boost::asio::awaitable<JSONValue>()>;
    // Finds the app's data container path.
    using Source = std::function<boost::asio::awaitable<std::string>()>;

    // Answers the destination in its standardised form.
    static boost::asio::awaitable<std::string> perform(std::string destination, Confirm confirm,
                                                       Source source, CallContext context = {});

    // Without "." and ".." components, repeated or trailing separators; the disk is not read.
    static std::filesystem::path standardised(const std::string& path);
    // The rules on the destination against the container, then the copy (blocking).
    static void copy(const std::filesystem::path& container, const std::filesystem::path& destination);
};

} // namespace obrisk

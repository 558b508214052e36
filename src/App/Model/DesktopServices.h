#pragma once

// What the model asks of the desktop around it: the general pasteboard and the file picker. The app gives the
// toolkit's implementation; tests give plain ones.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace obrisk {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The plain text on the pasteboard, if any.
    virtual std::optional<std::string> text() const = 0;
    // Clears the pasteboard and puts PNG bytes on it as its only content.
    virtual void setPNG(std::string bytes) = 0;
};

// What an open dialog is asked to let the person pick.
struct FileOpenRequest {
    std::string title;
    std::string message;
    bool files = true;
    bool folders = false;
};

// The desktop's open and save dialogs, shown on their own and awaited.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The one item the person picked; none when they cancelled or confirmed without one.
    virtual boost::asio::awaitable<std::optional<std::filesystem::path>>
    chooseToOpen(FileOpenRequest request) = 0;
};

} // namespace obrisk

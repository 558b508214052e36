#pragma once

// What the model asks of the desktop around it: the general pasteboard. The app gives the
// toolkit's implementation; tests give plain ones.
// Light header: standard library only.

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

} // namespace obrisk

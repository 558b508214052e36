#include "App/Shell/Views/FrameAutosave.h"

#include "App/Stage/WindowMode.h"
#include "Runtime/Settings.h"

namespace obrisk {

void FrameAutosave::save(std::string_view name, const ShellRect& frame) {
    settings_.setValue(std::string(prefix) + std::string(name), frameText(frame));
}

std::optional<ShellRect> FrameAutosave::restore(std::string_view name) const {
    std::optional<std::string> text = settings_.string(std::string(prefix) + std::string(name));
    if (!text) {
        return std::nullopt;
    }
    std::optional<ShellRect> frame = frameFromText(*text);
    if (!frame || frame->isEmpty()) {
        return std::nullopt;
    }
    return frame;
}

} // namespace obrisk

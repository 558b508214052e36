#pragma once

// The clip editor's media work on the real movie: the framed picture of a capture's style and
// reframe, the thumbnail strip (each an exact seek into the raw movie), the framed export and the
// poster frame. Everything heavy runs on the blocking pool.
//
//   EditorServices services = editorMedia(Screenshots::moviesFolder(), showThumbnail);
//   auto model = EditorModel::open(project, player, services, main.executor(), Clock::live());

#include "App/Studio/EditorModel.h"

#include <filesystem>
#include <functional>

namespace obrisk {

struct FramedClipComposition;

// Thumbnails are this many points high (pixels double that).
inline constexpr int editorThumbnailHeight = 48;

EditorServices editorMedia(
    std::filesystem::path exportFolder,
    std::function<void(std::optional<RasterImage>, std::filesystem::path, std::string)> showThumbnail);

// The framed picture of `project` for the player (blocking).
std::shared_ptr<const FramedClipComposition> framedComposition(const CaptureProject& project);
// The raw movie's frames shown at `times`, scaled to the thumbnail height; frames that fail are left
// out (blocking).
std::vector<RasterImage> clipThumbnails(const CaptureProject& project, const std::vector<double>& times);

} // namespace obrisk

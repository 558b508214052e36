#pragma once

// A recorded clip turned into a finished video: every frame of the raw movie placed into the framed
// canvas of the project's style (a framed picture like the one before written once, lasting until the
// next, except at the store's constant rate), touch indicators drawn where the person touched, cut to the
// kept range and encoded at the canvas size with the encoder's best preset (HEVC, or H.264 at 30 frames a
// second for a store size that asks for it, checked in the written file; MPEG-4 for an "mp4"
// destination, QuickTime otherwise). A store size in the style sets the canvas.
//
//   VideoExport::exportClip(project, movies / "Clip.mov");    // blocks; throws VideoExport::Failure
//
// The raw movie and the project are only read; a failed export leaves no file at the destination.

#include "App/Studio/CaptureProject.h"
#include "Platform/Media/MovieWriter.h"

#include <QImage>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace obrisk::VideoExport {

// Touches fade out over this long after the finger lifts.
inline constexpr double linger = 0.28;

class Failure : public std::runtime_error {
public:
    static Failure exporter(const std::string& text) { return Failure("The export failed: " + text); }
    static Failure noVideo() { return Failure("This recording has no video track."); }

private:
    using std::runtime_error::runtime_error;
};

void exportClip(const CaptureProject& project, const std::filesystem::path& destination);

// The style a clip is framed in, for its export and its preview alike: a video is never laid out on a
// screenshot's store size.
FrameStyle videoStyle(FrameStyle style);

namespace videoexport_detail {

// The codec an export encodes with when it wants `wanted`; none when this computer can't encode it.
using EncoderChoice = std::function<std::optional<MovieWriter::Codec>(MovieWriter::Codec wanted)>;

void exportClip(const CaptureProject& project, const std::filesystem::path& destination,
                const EncoderChoice& encoderFor);

} // namespace videoexport_detail

// One picture of the clip at `at` seconds of the raw movie (the kept range's start when none),
// cut to the visible picture; none when the movie has no frame there.
std::optional<QImage> poster(const CaptureProject& project, std::optional<double> at = std::nullopt);

} // namespace obrisk::VideoExport

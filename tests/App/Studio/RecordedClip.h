#pragma once

// A one-second clip of a moving bar, 390 × 844, recorded as the raw movie of a capture folder: the
// capture the editor and the framed export open.

#include "App/Studio/CaptureProject.h"
#include "Platform/Media/SampleMovieWriter.h"
#include "RecordingFixture.h"

#include <chrono>
#include <filesystem>

namespace obrisk::studio_test {

inline CaptureProject recordedClip(const std::filesystem::path& folder) {
    using namespace std::chrono_literals;
    auto samples = encodedSamples(25, 0us, 390, 844);
    std::filesystem::create_directories(folder);
    SampleMovieWriter writer(folder / "raw.mov", *samples[0].format, {});
    for (std::size_t i = 0; i < samples.size(); ++i) {
        writer.write(samples[i], samples[i].presentationTime, i == 0);
    }
    writer.finish(1s);
    CaptureProject project;
    project.id = UUID::random();
    project.name = "Bar";
    project.folder = folder;
    project.kind = ControlDeviceKind::simulator;
    project.visibleWidth = 390;
    project.visibleHeight = 844;
    project.end = project.trimEnd = 1;
    return project;
}

} // namespace obrisk::studio_test

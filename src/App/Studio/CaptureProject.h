#pragma once

// The record of one Studio clip, saved as "project.json" beside its raw movie in a capture folder
// of its own: what was recorded (device kind and screen metrics, the visible picture size, where
// the live part starts and the movie ends, the touches) and how it is to be framed and trimmed.
//
//   auto folder = CaptureProject::newFolder("iPhone 16", CaptureProject::root(paths));
//   CaptureProject project{.id = UUID::random(), .name = "iPhone 16", .folder = folder, ...};
//   project.save();                       // pretty JSON, sorted keys, replaced atomically
//
// Folder names are made safe for the file system and carry the recording's start time.

#include "App/Studio/FrameStyle.h"
#include "App/Studio/Overlay/ScreenMetrics.h"
#include "App/Studio/RawWriter.h"
#include "App/Studio/TouchTrack.h"
#include "DeviceControl/Protocol/ControlDeviceTypes.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "Runtime/JSONValue.h"
#include "Runtime/UUID.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class Paths;

struct CaptureProject {
    UUID id;
    std::string name;
    std::filesystem::path folder;
    ControlDeviceKind kind = ControlDeviceKind::simulator;
    studio::ScreenMetrics metrics;
    std::int64_t visibleWidth = 0;
    std::int64_t visibleHeight = 0;
    double start = 0;
    double end = 0;
    TouchTrack touches;
    FrameStyle style;
    double trimStart = 0;
    double trimEnd = 0;
    std::optional<UnitRect> reframe;
    RawWriter::Counts counts;

    bool operator==(const CaptureProject&) const = default;
    JSONValue toJSON() const;
    static CaptureProject fromJSON(const JSONValue& value);

    // Writes "project.json" into `folder`; throws before writing when a number is not finite.
    void save() const;

    // "Obrisk/Captures" in the application support folder; not created here.
    static std::filesystem::path root(const Paths& paths);
    // Makes (or reuses) "<safe name> <UTC time with '.' for ':'>" under `parent`; throws the file
    // system's error.
    static std::filesystem::path newFolder(std::string_view name, const std::filesystem::path& parent,
                                           std::chrono::system_clock::time_point now);
    // Separators and NUL become "-", blanks are trimmed, leading dots dropped; "Capture" when
    // nothing is left; at most 80 characters as a person counts them.
    static std::string safeName(std::string_view name);
};

} // namespace obrisk

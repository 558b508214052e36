// The display and overlay services of the testbed's Android face: "dumpsys display" shows logical
// display 0 at the panel's size with the rounded corners the device is drawn with, and "cmd overlay"
// lists, enables and disables runtime overlays (an emulator's guest has its emulation overlays).

#include "AdbDisplay.h"

#include "AdbCommandTable.h"

namespace obrisk::testbed {

namespace adbdisplay_detail {

// The panel in pixels (as "wm size" says), the app area without the navigation bar, and the
// corners' radius.
constexpr int panelWidth = 1170;
constexpr int panelHeight = 2532;
constexpr int appHeight = 2406;
constexpr int cornerRadius = 140;

std::string displayInfo(bool overridden) {
    const std::string size = std::to_string(panelWidth) + " x ";
    std::string corners;
    for (const char* position : {"TopLeft", "TopRight", "BottomRight", "BottomLeft"}) {
        corners += std::string(corners.empty() ? "" : ", ") + "RoundedCorner{position=" + position +
                   ", radius=" + std::to_string(cornerRadius) + ", center=Point(" +
                   std::to_string(cornerRadius) + ", " + std::to_string(cornerRadius) + ")}";
    }
    return "DisplayInfo{\"Built-in Screen\", displayId 0, displayGroupId 0, FLAG_SECURE, "
           "FLAG_SUPPORTS_PROTECTED_BUFFERS, "
           "FLAG_TRUSTED, real " +
           size + std::to_string(panelHeight) + ", app " + size + std::to_string(appHeight) +
           ", density 480 (480.0 x 480.0) dpi, rotation 0, type INTERNAL, state ON" +
           (overridden ? ", FLAG_OVERRIDE" : "") + ", roundedCorners RoundedCorners{[" + corners + "]}}";
}

} // namespace adbdisplay_detail

using adbdisplay_detail::displayInfo;

void AdbDisplayService::addTo(AdbCommandTable& commands) {
    commands.add(
        "dumpsys", [](const AdbArgs& args, const std::string&, AdbShellIO& io) -> std::optional<int> {
            if (adbArg(args, 1) != "display" || args.size() != 2) {
                return std::nullopt;
            }
            io.out(
                "DISPLAY MANAGER (dumpsys display)\n  mSafeMode=false\n  mPendingTraversal=false\n\n"
                "Display Devices: size=1\n  DisplayDeviceInfo{\"Built-in Screen\": uniqueId=\"local:0\", " +
                std::to_string(adbdisplay_detail::panelWidth) + " x " +
                std::to_string(adbdisplay_detail::panelHeight) +
                ", modeId 1}\n\nLogical Displays: size=1\n  Display 0:\n    mDisplayId=0\n    mLayerStack=0\n"
                "    mHasContent=true\n    mBaseDisplayInfo=" +
                displayInfo(false) + "\n    mOverrideDisplayInfo=" + displayInfo(true) +
                "\n\n  Display 1:\n    mDisplayId=1\n    mBaseDisplayInfo=null\n");
            return 0;
        });
    commands.addService("overlay", [this](const AdbArgs& args, const std::string&, AdbShellIO& io) {
        return std::optional(overlay(args, io));
    });
}

int AdbDisplayService::overlay(const AdbArgs& args, AdbShellIO& io) {
    auto arg = [&](std::size_t at) { return adbArg(args, at); };
    std::lock_guard lock(mutex_);
    if (!seeded_) {
        seeded_ = true;
        overlays_["com.android.internal.display.cutout.emulation.corner"] = false;
        if (emulator_) {
            overlays_["com.android.internal.emulation.pixel_6"] = true;
            overlays_["com.android.internal.emulation.pixel_6_pro"] = false;
        }
    }
    const std::string verb = arg(2);
    if (verb == "list") {
        io.out("android\n");
        for (const auto& [package, enabled] : overlays_) {
            io.out(std::string(enabled ? "[x] " : "[ ] ") + package + "\n");
        }
        return 0;
    }
    if ((verb == "enable" || verb == "disable") && arg(3) == "--user" && arg(4) == "0" && args.size() == 6) {
        auto found = overlays_.find(args[5]);
        if (found == overlays_.end()) {
            io.err("Error: Unable to " + verb + " " + args[5] + "\n");
            return 1;
        }
        found->second = verb == "enable";
        return 0;
    }
    io.err("Unknown command: " + verb + "\n");
    return 1;
}

} // namespace obrisk::testbed

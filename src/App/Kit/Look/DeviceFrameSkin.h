#pragma once

// Which device frame a mirrored screen gets: the device's frame profile, the corner radius of its
// screen as a fraction of the screen's shorter side, and one fixed skin per profile (the side
// buttons that stand out of the body, the body's inset, its metal rim, and a fold hinge).
//
//   DeviceFrameProfile profile = frameProfile(false, ControlDeviceFormFactor::watch);
//   std::optional<double> fraction = frameRadiusFraction(profile, "com.apple...Apple-Watch-SE-40mm");
//   const DeviceFrameSkin& skin = DeviceFrameSkin::skin(profile);
//
// Plain data. Light header.

#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

enum class DeviceFrameProfile { phone, tablet, watch, foldable, television, android, unknown };

struct DeviceFrameSkin {
    enum class Edge { left, right, top, bottom };
    enum class Shape { capsule, crown };

    // A side button. `center` and `length` are fractions of its edge (counted from the top on the
    // left and right edges, from the left on the top and bottom); `proud` is how far it stands out.
    struct Nub {
        Edge edge = Edge::left;
        double center = 0;
        double length = 0;
        double proud = 0;
        Shape shape = Shape::capsule;
        bool operator==(const Nub&) const = default;
    };

    std::vector<Nub> nubs; // drawn in order
    double inset = 0; // the body lies this far inside the chrome's bounds
    double rim = 2.0; // the metal band between the body's edge and the dark glass
    bool hinge = false;

    bool operator==(const DeviceFrameSkin&) const = default;

    static const DeviceFrameSkin& plain();
    static const DeviceFrameSkin& phone();
    static const DeviceFrameSkin& tablet();
    static const DeviceFrameSkin& watch();
    static const DeviceFrameSkin& foldable();
    static const DeviceFrameSkin& android();
    // The skin of a profile: television and unknown get the plain one.
    static const DeviceFrameSkin& skin(DeviceFrameProfile profile);
};

// Android phones and emulators get the android frame whatever their form factor; other devices go
// by form factor.
DeviceFrameProfile frameProfile(bool android, ControlDeviceFormFactor formFactor);

// The screen's corner radius as a fraction of its shorter side; none where the screen view keeps
// its own default (android, unknown). A watch goes by its simulator device type when it has one.
std::optional<double> frameRadiusFraction(DeviceFrameProfile profile,
                                          const std::optional<std::string>& simulatorDeviceType);

// A watch simulator type's fraction, from the last dotted component of its identifier.
double watchRadiusFraction(std::string_view simulatorDeviceType);

} // namespace obrisk

#include "App/Kit/Look/DeviceFrameSkin.h"

namespace obrisk {

namespace {

using SkinEdge = DeviceFrameSkin::Edge;
using SkinShape = DeviceFrameSkin::Shape;

} // namespace

const DeviceFrameSkin& DeviceFrameSkin::plain() {
    static const DeviceFrameSkin skin{{}, 0, 2.0, false};
    return skin;
}

const DeviceFrameSkin& DeviceFrameSkin::phone() {
    static const DeviceFrameSkin skin{{{SkinEdge::left, 0.185, 0.035, 3.0, SkinShape::capsule},
                                       {SkinEdge::left, 0.27, 0.065, 3.0, SkinShape::capsule},
                                       {SkinEdge::left, 0.355, 0.065, 3.0, SkinShape::capsule},
                                       {SkinEdge::right, 0.30, 0.11, 3.0, SkinShape::capsule},
                                       {SkinEdge::right, 0.63, 0.075, 1.5, SkinShape::capsule}},
                                      0,
                                      2.0,
                                      false};
    return skin;
}

const DeviceFrameSkin& DeviceFrameSkin::tablet() {
    static const DeviceFrameSkin skin{
        {{SkinEdge::top, 0.92, 0.05, 2.5, SkinShape::capsule}}, 1.5, 1.5, false};
    return skin;
}

const DeviceFrameSkin& DeviceFrameSkin::watch() {
    static const DeviceFrameSkin skin{{{SkinEdge::right, 0.235, 0.09, 4.5, SkinShape::crown},
                                       {SkinEdge::right, 0.585, 0.12, 2.0, SkinShape::capsule}},
                                      0,
                                      2.0,
                                      false};
    return skin;
}

const DeviceFrameSkin& DeviceFrameSkin::foldable() {
    static const DeviceFrameSkin skin{{{SkinEdge::right, 0.20, 0.10, 3.0, SkinShape::capsule},
                                       {SkinEdge::right, 0.30, 0.09, 3.0, SkinShape::capsule}},
                                      0,
                                      2.0,
                                      true};
    return skin;
}

const DeviceFrameSkin& DeviceFrameSkin::android() {
    static const DeviceFrameSkin skin{{{SkinEdge::right, 0.22, 0.09, 3.0, SkinShape::capsule},
                                       {SkinEdge::right, 0.34, 0.05, 3.0, SkinShape::capsule}},
                                      0,
                                      2.0,
                                      false};
    return skin;
}

const DeviceFrameSkin& DeviceFrameSkin::skin(DeviceFrameProfile profile) {
    switch (profile) {
    case DeviceFrameProfile::phone:
        return phone();
    case DeviceFrameProfile::tablet:
        return tablet();
    case DeviceFrameProfile::watch:
        return watch();
    case DeviceFrameProfile::foldable:
        return foldable();
    case DeviceFrameProfile::android:
        return android();
    case DeviceFrameProfile::television:
    case DeviceFrameProfile::unknown:
        return plain();
    }
    return plain();
}

DeviceFrameProfile frameProfile(bool android, ControlDeviceFormFactor formFactor) {
    if (android) {
        return DeviceFrameProfile::android;
    }
    switch (formFactor) {
    case ControlDeviceFormFactor::phone:
        return DeviceFrameProfile::phone;
    case ControlDeviceFormFactor::tablet:
        return DeviceFrameProfile::tablet;
    case ControlDeviceFormFactor::watch:
        return DeviceFrameProfile::watch;
    case ControlDeviceFormFactor::foldablePhone:
        return DeviceFrameProfile::foldable;
    case ControlDeviceFormFactor::television:
        return DeviceFrameProfile::television;
    case ControlDeviceFormFactor::unknown:
        return DeviceFrameProfile::unknown;
    }
    return DeviceFrameProfile::unknown;
}

std::optional<double> frameRadiusFraction(DeviceFrameProfile profile,
                                          const std::optional<std::string>& simulatorDeviceType) {
    switch (profile) {
    case DeviceFrameProfile::phone:
        return 0.145;
    case DeviceFrameProfile::tablet:
        return 0.025;
    case DeviceFrameProfile::watch:
        return simulatorDeviceType ? watchRadiusFraction(*simulatorDeviceType) : 0.245;
    case DeviceFrameProfile::foldable:
        return 0.07;
    case DeviceFrameProfile::television:
        return 0.0;
    case DeviceFrameProfile::android:
    case DeviceFrameProfile::unknown:
        return std::nullopt;
    }
    return std::nullopt;
}

double watchRadiusFraction(std::string_view simulatorDeviceType) {
    // The last non-empty dotted component, or the whole identifier when it has none.
    std::string_view last = simulatorDeviceType;
    std::string_view rest = simulatorDeviceType;
    bool found = false;
    while (!rest.empty()) {
        std::string_view::size_type dot = rest.find('.');
        std::string_view part = rest.substr(0, dot);
        if (!part.empty()) {
            last = part;
            found = true;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    if (!found) {
        last = simulatorDeviceType;
    }
    if (last.starts_with("Apple-Watch-SE")) {
        return last.ends_with("40mm") ? 0.174 : 0.185;
    }
    if (last.starts_with("Apple-Watch-Ultra")) {
        return 0.27;
    }
    return 0.245;
}

} // namespace obrisk

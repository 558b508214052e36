#pragma once

// How a still or a clip is framed: the device outline, what fills the canvas behind it, the
// canvas shape, the room around the device, the shadow, whether touches are drawn, and an exact
// store size when one is chosen. A plain value, stored in every capture project.
//
//   FrameStyle style;                                    // full bezel on the dark gradient
//   style.backdrop = FrameStyle::Backdrop::solid("#FFFFFF");
//   JSONValue json = style.toJSON();                     // {"aspect":"Fit","backdrop":{...},...}

#include "Runtime/JSONValue.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

enum class CanvasAspect : std::uint8_t { fit, square, portrait, story, landscape };
// Every shape, in the order the shape picker offers them.
inline constexpr std::array<CanvasAspect, 5> allCanvasAspects{CanvasAspect::fit, CanvasAspect::square,
                                                              CanvasAspect::portrait, CanvasAspect::story,
                                                              CanvasAspect::landscape};
// Width over height; nothing for `fit`, whose canvas is the padded device.
std::optional<double> canvasAspectRatio(CanvasAspect aspect);

// "Fit", "1:1", "4:5", "9:16", "16:9": the names shown and the coded form.
std::string_view canvasAspectText(CanvasAspect aspect);
std::optional<CanvasAspect> canvasAspect(std::string_view text);

struct FrameStyle {
    enum class Bezel : std::uint8_t { none, slim, full };

    struct Backdrop {
        enum class Kind : std::uint8_t { transparent, solid, gradient, blurredScreen };
        Kind kind = Kind::gradient;
        // "#" and six hexadecimal digits: the solid colour, or the gradient's first and second.
        std::string first = "#1F2A44";
        std::string second = "#0B0F1A";

        static Backdrop transparent() { return {Kind::transparent, {}, {}}; }
        static Backdrop solid(std::string colour) { return {Kind::solid, std::move(colour), {}}; }
        static Backdrop gradient(std::string top, std::string bottom) {
            return {Kind::gradient, std::move(top), std::move(bottom)};
        }
        static Backdrop blurredScreen() { return {Kind::blurredScreen, {}, {}}; }

        bool operator==(const Backdrop&) const = default;
        JSONValue toJSON() const;
        static Backdrop fromJSON(const JSONValue& value);
    };

    Bezel bezel = Bezel::full;
    Backdrop backdrop;
    CanvasAspect aspect = CanvasAspect::fit;
    double padding = 0.05;
    bool shadow = true;
    bool showTouches = true;
    std::optional<std::string> storeSizeID;

    bool operator==(const FrameStyle&) const = default;
    JSONValue toJSON() const;
    static FrameStyle fromJSON(const JSONValue& value);
};

// "None", "Slim", "Full".
std::string_view bezelText(FrameStyle::Bezel bezel);

} // namespace obrisk

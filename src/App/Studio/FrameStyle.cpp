#include "App/Studio/FrameStyle.h"

#include "Runtime/JSONCoding.h"

#include <array>
#include <utility>

namespace obrisk {

namespace {

constexpr std::array<std::pair<CanvasAspect, std::string_view>, 5> aspects{
    {{CanvasAspect::fit, "Fit"},
     {CanvasAspect::square, "1:1"},
     {CanvasAspect::portrait, "4:5"},
     {CanvasAspect::story, "9:16"},
     {CanvasAspect::landscape, "16:9"}}};

constexpr std::array<std::pair<FrameStyle::Bezel, std::string_view>, 3> bezels{
    {{FrameStyle::Bezel::none, "None"},
     {FrameStyle::Bezel::slim, "Slim"},
     {FrameStyle::Bezel::full, "Full"}}};

constexpr std::array<std::pair<FrameStyle::Backdrop::Kind, std::string_view>, 4> backdropKeys{
    {{FrameStyle::Backdrop::Kind::transparent, "transparent"},
     {FrameStyle::Backdrop::Kind::solid, "solid"},
     {FrameStyle::Backdrop::Kind::gradient, "gradient"},
     {FrameStyle::Backdrop::Kind::blurredScreen, "blurredScreen"}}};

std::string colourText(const JSONValue& payload, std::string_view key) {
    const JSONValue* value = payload[key];
    if (!value) {
        throw JSONDecodeError(std::string(key) + ": missing");
    }
    if (!value->asString()) {
        throw JSONDecodeError(std::string(key) + ": not a string");
    }
    return *value->asString();
}

} // namespace

std::string_view canvasAspectText(CanvasAspect aspect) {
    for (auto [value, text] : aspects) {
        if (value == aspect) {
            return text;
        }
    }
    return "Fit";
}

std::optional<double> canvasAspectRatio(CanvasAspect aspect) {
    switch (aspect) {
    case CanvasAspect::fit:
        return std::nullopt;
    case CanvasAspect::square:
        return 1.0;
    case CanvasAspect::portrait:
        return 0.8;
    case CanvasAspect::story:
        return 0.5625;
    case CanvasAspect::landscape:
        return 16.0 / 9.0;
    }
    return std::nullopt;
}

std::optional<CanvasAspect> canvasAspect(std::string_view text) {
    for (auto [value, name] : aspects) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

std::string_view bezelText(FrameStyle::Bezel bezel) {
    for (auto [value, text] : bezels) {
        if (value == bezel) {
            return text;
        }
    }
    return "Full";
}

JSONValue FrameStyle::Backdrop::toJSON() const {
    JSONObject payload;
    if (kind == Kind::solid || kind == Kind::gradient) {
        payload["_0"] = first;
    }
    if (kind == Kind::gradient) {
        payload["_1"] = second;
    }
    for (auto [value, key] : backdropKeys) {
        if (value == kind) {
            return JSONValue(JSONObject{{std::string(key), JSONValue(std::move(payload))}});
        }
    }
    return JSONValue(JSONObject{});
}

FrameStyle::Backdrop FrameStyle::Backdrop::fromJSON(const JSONValue& value) {
    if (!value.asObject()) {
        throw JSONDecodeError("not an object");
    }
    std::optional<std::pair<Kind, std::string_view>> found;
    int matches = 0;
    for (auto entry : backdropKeys) {
        if (value[entry.second]) {
            found = entry;
            ++matches;
        }
    }
    if (matches != 1) {
        throw JSONDecodeError("Invalid number of keys found, expected one.");
    }
    const JSONValue& payload = *value[found->second];
    if (!payload.asObject()) {
        throw JSONDecodeError(std::string(found->second) + ": not an object");
    }
    try {
        switch (found->first) {
        case Kind::transparent:
            return transparent();
        case Kind::solid:
            return solid(colourText(payload, "_0"));
        case Kind::gradient:
            return gradient(colourText(payload, "_0"), colourText(payload, "_1"));
        case Kind::blurredScreen:
            return blurredScreen();
        }
    } catch (const JSONDecodeError& error) {
        throw error.within(found->second);
    }
    return {};
}

JSONValue FrameStyle::toJSON() const {
    JSONObject object{{"bezel", std::string(bezelText(bezel))},
                      {"backdrop", backdrop.toJSON()},
                      {"aspect", std::string(canvasAspectText(aspect))},
                      {"padding", padding},
                      {"shadow", shadow},
                      {"showTouches", showTouches}};
    if (storeSizeID) {
        object["storeSizeID"] = *storeSizeID;
    }
    return JSONValue(std::move(object));
}

FrameStyle FrameStyle::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    FrameStyle style;
    std::string bezel = reader.string("bezel");
    bool known = false;
    for (auto [case_, text] : bezels) {
        if (text == bezel) {
            style.bezel = case_;
            known = true;
        }
    }
    if (!known) {
        throw JSONDecodeError("bezel: \"" + bezel + "\" is not a bezel");
    }
    style.backdrop = reader.decode<Backdrop>("backdrop");
    std::string aspect = reader.string("aspect");
    auto parsed = canvasAspect(aspect);
    if (!parsed) {
        throw JSONDecodeError("aspect: \"" + aspect + "\" is not a canvas aspect");
    }
    style.aspect = *parsed;
    style.padding = reader.number("padding");
    style.shadow = reader.boolean("shadow");
    style.showTouches = reader.boolean("showTouches");
    style.storeSizeID = reader.optionalString("storeSizeID");
    return style;
}

} // namespace obrisk

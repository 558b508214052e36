#include "EmulatorGRPC/EmulatorMessages.h"

#include "EmulatorGRPC/ProtoWire.h"
#include "EmulatorGRPC/TextScan.h"

#include <bit>
#include <limits>

namespace obrisk {

namespace {

std::int64_t clampToInt(std::uint64_t value) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > largest ? largest : value);
}

void touchInto(ProtoWriter& event, std::int32_t x, std::int32_t y, std::optional<std::int32_t> id,
               std::int32_t pressure) {
    ProtoWriter touch;
    if (x != 0) {
        touch.int32(1, x);
    }
    if (y != 0) {
        touch.int32(2, y);
    }
    if (id && *id != 0) {
        touch.int32(3, *id);
    }
    if (pressure != 0) {
        touch.int32(4, pressure);
    }
    touch.varint(5, 8); // contact size
    event.bytes(1, touch.data());
}

WireBytes inputEvent(const ProtoWriter& touchEvent) {
    ProtoWriter event;
    event.bytes(2, touchEvent.data());
    return event.take();
}

} // namespace

WireBytes EmulatorMessages::imageRequest(std::int64_t width, std::int64_t height,
                                         const std::optional<std::string>& sharedMemory) {
    ProtoWriter format;
    format.varint(1, 1); // four bytes per pixel, RGBA
    if (width != 0) {
        format.varint(3, static_cast<std::uint64_t>(width));
    }
    if (height != 0) {
        format.varint(4, static_cast<std::uint64_t>(height));
    }
    if (sharedMemory) {
        ProtoWriter transport;
        transport.varint(1, 1); // the shared-memory channel
        transport.string(2, *sharedMemory);
        format.bytes(6, transport.data());
    }
    return format.take();
}

WireBytes EmulatorMessages::touches(const std::vector<Finger>& fingers) {
    ProtoWriter event;
    for (const auto& finger : fingers) {
        touchInto(event, finger.x, finger.y, finger.id, finger.pressure);
    }
    return inputEvent(event);
}

WireBytes EmulatorMessages::touch(std::int32_t x, std::int32_t y, std::int32_t pressure) {
    ProtoWriter event;
    touchInto(event, x, y, std::nullopt, pressure);
    return inputEvent(event);
}

WireBytes EmulatorMessages::gps(double latitude, double longitude) {
    ProtoWriter state;
    if (latitude != 0.0) {
        state.float64(2, latitude);
    }
    if (longitude != 0.0) {
        state.float64(3, longitude);
    }
    state.varint(7, 12); // satellites in view
    return state.take();
}

WireBytes EmulatorMessages::clipboard(std::string_view text) {
    ProtoWriter data;
    data.string(1, text);
    return data.take();
}

OutboundMessage EmulatorMessages::clipboard(std::shared_ptr<const std::string> text) {
    // An empty text is left out, as a default is.
    ProtoWriter head;
    if (!text->empty()) {
        head.fieldHead(1, text->size());
    }
    std::span body(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    return {head.take(), body, std::move(text)};
}

std::optional<std::span<const std::uint8_t>> EmulatorMessages::pixels(std::span<const std::uint8_t> image) {
    ProtoReader reader(image);
    while (auto field = reader.next()) {
        if (field->field == 4 && field->value.isBytes()) {
            return field->value.bytes;
        }
    }
    return std::nullopt;
}

std::optional<EmulatorMessages::Frame> EmulatorMessages::frame(std::span<const std::uint8_t> image) {
    Frame result;
    bool sawFormat = false;
    ProtoReader reader(image);
    while (auto field = reader.next()) {
        if (field->field == 1 && field->value.isBytes()) {
            sawFormat = true;
            ProtoReader format(field->value.bytes);
            while (auto inner = format.next()) {
                if (inner->field == 2 && inner->value.isBytes()) {
                    ProtoReader rotation(inner->value.bytes);
                    while (auto r = rotation.next()) {
                        if (r->field == 1 && r->value.isVarint()) {
                            result.rotation = static_cast<std::int64_t>(r->value.number & 3);
                        }
                    }
                } else if (inner->field == 3 && inner->value.isVarint()) {
                    result.width = clampToInt(inner->value.number);
                } else if (inner->field == 4 && inner->value.isVarint()) {
                    result.height = clampToInt(inner->value.number);
                }
            }
        } else if (field->field == 5 && field->value.isVarint()) {
            result.sequence = field->value.number;
        }
    }
    if (!sawFormat) {
        return std::nullopt;
    }
    return result;
}

EmulatorMessages::Status EmulatorMessages::status(std::span<const std::uint8_t> reply) {
    Status result;
    auto panelSide = [](const std::string& value) -> std::int64_t {
        auto number = textscan::parseDecimal(value);
        return number ? *number : 0;
    };
    ProtoReader reader(reply);
    while (auto field = reader.next()) {
        if (field->field == 3 && field->value.isVarint()) {
            result.isBooted = field->value.number != 0;
        } else if (field->field == 5 && field->value.isBytes()) {
            ProtoReader list(field->value.bytes);
            while (auto entry = list.next()) {
                if (entry->field != 1 || !entry->value.isBytes()) {
                    continue;
                }
                std::string key, value;
                ProtoReader pair(entry->value.bytes);
                while (auto part = pair.next()) {
                    if (!part->value.isBytes()) {
                        continue;
                    }
                    if (part->field == 1) {
                        key = textscan::decodeUTF8Lossy(part->value.bytes);
                    }
                    if (part->field == 2) {
                        value = textscan::decodeUTF8Lossy(part->value.bytes);
                    }
                }
                if (key == "hw.lcd.width") {
                    result.panelWidth = panelSide(value);
                }
                if (key == "hw.lcd.height") {
                    result.panelHeight = panelSide(value);
                }
            }
        }
    }
    return result;
}

std::optional<std::pair<double, double>>
EmulatorMessages::coordinates(std::span<const std::uint8_t> location) {
    std::optional<double> latitude, longitude;
    ProtoReader reader(location);
    while (auto field = reader.next()) {
        if (!field->value.isFixed64()) {
            continue;
        }
        if (field->field == 2) {
            latitude = std::bit_cast<double>(field->value.number);
        }
        if (field->field == 3) {
            longitude = std::bit_cast<double>(field->value.number);
        }
    }
    if (!reader.atEnd()) {
        return std::nullopt;
    }
    // A zero is the default the sender leaves out: the equator and the prime meridian are places.
    return std::pair{latitude.value_or(0.0), longitude.value_or(0.0)};
}

} // namespace obrisk

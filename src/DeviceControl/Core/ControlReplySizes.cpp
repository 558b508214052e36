#include "DeviceControl/Core/ControlReplySizes.h"

#include "DeviceControl/Protocol/ControlWeb.h"
#include "DeviceControl/Session/ControlScreenshot.h"

#include <algorithm>
#include <limits>

namespace obrisk {

namespace {

constexpr std::string_view screenshot = "device_screenshot";
constexpr std::string_view pageScreenshot = "device_web_screenshot";
constexpr std::string_view batch = "device_batch";
constexpr std::string_view pairCall = "device_pair_call";

bool takesPictures(std::string_view method) {
    return method == screenshot || method == pageScreenshot;
}

std::size_t sum(std::size_t a, std::size_t b) {
    return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max() : a + b;
}

const JSONValue* member(const JSONValue* params, std::string_view name) {
    return params ? (*params)[name] : nullptr;
}

bool isText(const JSONValue* value, std::string_view text) {
    return value && value->asString() && *value->asString() == text;
}

// The largest picture a call's arguments allow, in four-byte pixels: its longest edge as asked, or
// as the call takes it without one (a PNG of the device's screen has no bound short of the largest
// edge any call may ask for).
std::size_t largestPicture(std::string_view method, const JSONValue* params) {
    std::int64_t edge = 0;
    if (const JSONValue* asked = member(params, "maxEdge"); asked && asked->asInt()) {
        edge = std::clamp(*asked->asInt(), std::int64_t(16), ControlScreenshotRequest::largestEdge);
    } else if (method == pageScreenshot) {
        const JSONValue* fullPage = member(params, "fullPage");
        edge = fullPage && fullPage->asBool() == true ? ControlWeb::fullPageScreenshotEdge
                                                      : ControlWeb::defaultScreenshotEdge;
    } else {
        edge = isText(member(params, "format"), "png") ? ControlScreenshotRequest::largestEdge
                                                       : ControlScreenshotRequest::defaultJPEGEdge;
    }
    return std::size_t(edge) * std::size_t(edge) * 4;
}

// The device, method and picture arguments of a picture call, which its picture's size follows:
// the device as named, or the client's own choice when none is.
std::string pictureKey(ControlClientID client, std::string_view method, const JSONValue* params,
                       const JSONValue* device) {
    std::string key;
    if (device && device->asString()) {
        key = "d:" + *device->asString();
    } else {
        key = "c:" + std::to_string(client);
    }
    key += '\n';
    key += method;
    for (std::string_view name : {"format", "maxEdge", "quality", "fullPage"}) {
        if (const JSONValue* value = member(params, name)) {
            key += '\n';
            key += name;
            key += '=';
            value->write(key);
        }
    }
    return key;
}

} // namespace

std::optional<std::string> ControlReplySizes::keyOf(ControlClientID client, std::string_view method,
                                                    const JSONValue* params) {
    if (takesPictures(method)) {
        return pictureKey(client, method, params, member(params, "deviceId"));
    }
    if (method == pairCall) {
        const JSONValue* inner = member(params, "method");
        if (inner && inner->asString() &&
            (takesPictures(*inner->asString()) || *inner->asString() == batch)) {
            // A pair's devices are the client's pair, whichever they are now.
            return pictureKey(client, std::string(pairCall) + "/" + *inner->asString(),
                              member(params, "params"), nullptr);
        }
    }
    return std::nullopt;
}

std::size_t ControlReplySizes::foresee(ControlClientID client, std::string_view method,
                                       const JSONValue* params) const {
    if (method == batch) {
        const JSONValue* calls = member(params, "calls");
        if (!calls || !calls->asArray()) {
            return 0;
        }
        const JSONValue* batchDevice = member(params, "deviceId");
        std::size_t total = 0;
        for (const JSONValue& call : *calls->asArray()) {
            const JSONValue* name = call["method"];
            if (name && name->asString() && *name->asString() != batch) {
                total = sum(total, foreseeOne(client, *name->asString(), call["params"], batchDevice));
            }
        }
        return total;
    }
    return foreseeOne(client, method, params, nullptr);
}

std::size_t ControlReplySizes::foreseeOne(ControlClientID client, std::string_view method,
                                          const JSONValue* params, const JSONValue* batchDevice) const {
    if (takesPictures(method)) {
        const JSONValue* device = member(params, "deviceId");
        if (auto size = noted(pictureKey(client, method, params, device ? device : batchDevice))) {
            return *size;
        }
        return largestPicture(method, params);
    }
    if (method == pairCall) {
        auto key = keyOf(client, method, params);
        if (!key) {
            return 0;
        }
        if (auto size = noted(*key)) {
            return *size;
        }
        const std::size_t each =
            foresee(client, *member(params, "method")->asString(), member(params, "params"));
        return sum(each, each);
    }
    return 0;
}

std::optional<std::size_t> ControlReplySizes::noted(const std::string& key) const {
    std::lock_guard lock(lock_);
    auto found = notes_.find(key);
    return found == notes_.end() ? std::nullopt : std::optional(found->second);
}

void ControlReplySizes::note(const std::string& key, const ControlReply& reply) {
    // A picture's reply tells its size; a pair's tells both of its members'.
    std::size_t pixels = 0;
    auto add = [&](const JSONValue* result) {
        const JSONValue* width = result ? (*result)["width"] : nullptr;
        const JSONValue* height = result ? (*result)["height"] : nullptr;
        if (width && height && width->asInt() && height->asInt() && *width->asInt() > 0 &&
            *height->asInt() > 0 && *width->asInt() <= ControlScreenshotRequest::largestEdge &&
            *height->asInt() <= ControlScreenshotRequest::largestEdge) {
            pixels = sum(pixels, std::size_t(*width->asInt()) * std::size_t(*height->asInt()) * 4);
        }
    };
    add(&reply.json);
    for (std::string_view member : {"ios", "android"}) {
        const JSONValue* side = reply.json[member];
        add(side ? (*side)["result"] : nullptr);
    }
    const std::size_t bytes = std::max(pixels, reply.binary.size());
    std::lock_guard lock(lock_);
    if (notes_.size() >= maxNotes && !notes_.contains(key)) {
        notes_.clear();
    }
    notes_.insert_or_assign(key, bytes);
}

} // namespace obrisk

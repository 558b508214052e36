#include "DeviceControl/Protocol/ControlPerformance.h"

#include "Runtime/JSONCoding.h"

#include <initializer_list>

namespace obrisk {

namespace {

bool performanceActionAmong(ControlPerformanceAction action,
                            std::initializer_list<ControlPerformanceAction> members) noexcept {
    for (ControlPerformanceAction member : members) {
        if (member == action) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isLive(ControlPerformanceAction action) noexcept {
    using enum ControlPerformanceAction;
    return performanceActionAmong(action, {previewLive, applyLive});
}

bool isApply(ControlPerformanceAction action) noexcept {
    using enum ControlPerformanceAction;
    return performanceActionAmong(
        action, {apply, guestReconcile, guestRestore, cloneRepair, cloneRestore, cloneFinalize, applyLive});
}

bool isGuestSettings(ControlPerformanceAction action) noexcept {
    using enum ControlPerformanceAction;
    return performanceActionAmong(action, {guestWatch, guestReconcile, guestRestore});
}

bool isCloneRepair(ControlPerformanceAction action) noexcept {
    using enum ControlPerformanceAction;
    return performanceActionAmong(action, {clonePreview, cloneRepair, cloneRestore, cloneFinalize});
}

bool acceptsSimulatorSet(ControlPerformanceAction action) noexcept {
    using enum ControlPerformanceAction;
    return performanceActionAmong(action, {status, preflight, verify, preview, apply, clonePreview,
                                           cloneRepair, cloneRestore, cloneFinalize, previewLive, applyLive});
}

bool takesProfile(ControlPerformanceAction action) noexcept {
    using enum ControlPerformanceAction;
    return performanceActionAmong(action, {preview, apply, verify, previewLive, applyLive});
}

std::optional<std::string> canonicalUUID(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string canonical(text);
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        char& c = canonical[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return std::nullopt;
            }
        } else if (c >= 'a' && c <= 'f') {
            c = char(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return canonical;
}

JSONValue ControlSimulatorSet::toJSON() const {
    return JSONValue::object({{"path", path}, {"identity", identity}});
}

ControlSimulatorSet ControlSimulatorSet::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return ControlSimulatorSet{reader.string("path"), reader.string("identity")};
}

} // namespace obrisk

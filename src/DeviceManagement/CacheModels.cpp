#include "DeviceManagement/CacheModels.h"

#include <array>

namespace obrisk {

namespace {
constexpr std::array<std::string_view, 3> riskNames{"safe", "rebuildsSlowly", "losesData"};
}

std::string_view rawValue(CacheRisk risk) noexcept {
    return riskNames[static_cast<std::size_t>(risk)];
}

std::optional<CacheRisk> cacheRisk(std::string_view raw) noexcept {
    for (std::size_t i = 0; i < riskNames.size(); ++i) {
        if (riskNames[i] == raw) {
            return static_cast<CacheRisk>(i);
        }
    }
    return std::nullopt;
}

} // namespace obrisk

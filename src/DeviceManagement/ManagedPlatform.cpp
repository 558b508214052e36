#include "DeviceManagement/ManagedPlatform.h"

#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/TextRules.h"

#include <unicode/uchar.h>

namespace obrisk {

std::string checkedIdentifier(std::string_view identifier) {
    auto refuse = [] { return DeviceManagementError::invalidInput("Invalid identifier"); };
    if (identifier.empty() || identifier.front() == '-' || identifier.size() > 512) {
        throw refuse();
    }
    auto scalars = utf8Scalars(identifier);
    if (!scalars) {
        throw refuse();
    }
    for (char32_t scalar : *scalars) {
        if (scalar == U'.' || scalar == U'_' || scalar == U':' || scalar == U'-') {
            continue;
        }
        auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) {
            throw refuse();
        }
    }
    return std::string(identifier);
}

} // namespace obrisk

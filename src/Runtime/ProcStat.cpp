#include "Runtime/ProcStat.h"

#include "Runtime/Text.h"

namespace obrisk {

std::vector<std::string_view> procStatFields(std::string_view stat) {
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) {
        return {};
    }
    return text::words(stat.substr(close + 1));
}

} // namespace obrisk

// The owner rule with the full character rules for a long name. The small command-line programs
// link their own rule (src/CLI/Thin), and hand a long name to the full programs.

#include "CLI/CLIClient.h"
#include "CLI/CLIText.h"
#include "DeviceManagement/TextRules.h"

namespace obrisk {

std::string CLIClient::ownerFrom(const char* variable, uid_t user) {
    if (!variable || !*variable) {
        return "cli:" + std::to_string(user);
    }
    if (keptWholeByCut(variable, ownerLength)) {
        return variable;
    }
    return firstGraphemes(variable, ownerLength);
}

} // namespace obrisk

// The owner identity in the small programs: without the character rules. Their main hands a
// process whose owner name is too long to keep whole to the full program before any call, so
// here the name is always kept whole.

#include "CLI/CLIClient.h"

namespace obrisk {

std::string CLIClient::ownerFrom(const char* variable, uid_t user) {
    if (!variable || !*variable) {
        return "cli:" + std::to_string(user);
    }
    return variable;
}

} // namespace obrisk

#include "CLI/Thin/ThinHandOff.h"

#include "CLI/CLIClient.h"
#include "CLI/CLIText.h"
#include "DeviceControl/Socket/ControlLauncher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace obrisk::ThinHandOff {

bool ownerNeedsFullRules() {
    const char* variable = std::getenv(CLIClient::ownerVariable);
    return variable && *variable && !keptWholeByCut(variable, CLIClient::ownerLength);
}

int replaceWith(std::string_view name, char** argv) {
    const std::string program = ControlLauncher::ownFolder() + "/" + std::string(name);
    std::fflush(stdout);
    argv[0] = const_cast<char*>(program.c_str());
    ::execv(program.c_str(), argv);
    const int error = errno;
    if (error == ENOENT) {
        std::fprintf(stderr, "The %s program is missing from this Obrisk build.\n", program.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), std::strerror(error));
    }
    return 1;
}

} // namespace obrisk::ThinHandOff

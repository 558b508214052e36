#pragma once

// What the entry's modes share: the usage error and the connection through the handshake.

#include "CLI/CLIClient.h"

#include <memory>

namespace obrisk::CLIEntry {

// Prints the usage text on standard error; the exit status of a command line that does not fit.
int usageError();

// What the handshake of this build gives, as a client; prints its failure text otherwise.
std::unique_ptr<CLIClient> connectOrFail();

} // namespace obrisk::CLIEntry

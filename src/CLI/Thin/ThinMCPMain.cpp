// mcp: the stdio tool server that the installer registers with agent programs, as a small program
// that speaks the control wire itself (mcp-full takes a process whose owner name needs the
// character rules).

#include "CLI/MCPServer.h"
#include "CLI/Thin/ThinHandOff.h"
#include "Runtime/Signals.h"

#include <iostream>

int main(int, char** argv) {
    using namespace obrisk;
    ignoreSigpipe();
    if (ThinHandOff::ownerNeedsFullRules()) {
        return ThinHandOff::replaceWith(ThinHandOff::fullToolServer, argv);
    }
    // The standard streams stay with stdio: taken off it, they allocate buffers of their own at start
    // (some 120 KB, narrow and wide), which costs a cold call more than reading and writing through
    // stdio does.
    MCPServer server(MCPServer::handshakeConnector());
    return server.serve(std::cin, std::cout);
}

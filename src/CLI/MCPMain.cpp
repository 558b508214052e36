// mcp: the stdio tool server that the installer registers with agent programs.

#include "CLI/MCPServer.h"
#include "Runtime/Signals.h"

#include <iostream>

int main() {
    obrisk::ignoreSigpipe();
    // The standard streams stay with stdio: taken off it, they allocate buffers of their own at start
    // (some 120 KB, narrow and wide), which costs a cold call more than reading and writing through
    // stdio does.
    obrisk::MCPServer server(obrisk::MCPServer::handshakeConnector());
    return server.serve(std::cin, std::cout);
}

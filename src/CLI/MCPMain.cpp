// mcp: the stdio tool server that the installer registers with agent programs.

#include "CLI/MCPServer.h"
#include "Runtime/Signals.h"

#include <iostream>

int main() {
    obrisk::ignoreSigpipe();
    std::ios::sync_with_stdio(false);
    obrisk::MCPServer server(obrisk::MCPServer::handshakeConnector());
    return server.serve(std::cin, std::cout);
}

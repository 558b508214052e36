#pragma once

#include <string>
#include <string_view>

struct sockaddr_un;

namespace obrisk {

class Paths;

// Where the control socket lives.
namespace ControlSocketPath {

// `OBRISK_DEVICES_SOCKET` when set and not empty, used as it stands; otherwise devices.sock in the
// app's data folder ($XDG_DATA_HOME/Obrisk, by default ~/.local/share/Obrisk).
std::string current();
std::string resolve(const Paths& paths);

} // namespace ControlSocketPath

namespace ControlSocket {

// The longest path in bytes that a Unix-domain address holds with its terminating NUL; kept at the
// smallest limit among the systems this runs on so a path behaves the same everywhere.
inline constexpr std::size_t maxPathBytes = 103;

// Fills a zeroed Unix-domain address; false for an empty path or one longer than maxPathBytes.
bool address(std::string_view path, sockaddr_un& into);

// A connected client descriptor, or -1. The cause of a failure is not reported.
int connect(std::string_view path);

} // namespace ControlSocket

} // namespace obrisk

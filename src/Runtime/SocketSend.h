#pragma once

// Every byte onto a blocking stream socket: the loop each socket writer here needs.
//
//   if (!sendAll(socket, frame)) { ... }   // the peer is gone, or a send time-out ran out
//
// A send interrupted by a signal is resent; the socket's own send time-out, where it has one, still
// bounds each send. Never raises SIGPIPE (MSG_NOSIGNAL). Light header.

#include <string_view>

namespace obrisk {

// True once every byte has gone; false on the first send that fails or takes nothing.
bool sendAll(int socket, std::string_view bytes) noexcept;

} // namespace obrisk

#include "error.h"

#include <cstring>

namespace obrisk::agent {

Error Error::fromErrno(int code) {
    ErrorKind kind = ErrorKind::system;
    switch (code) {
    case EAGAIN:
        kind = ErrorKind::wouldBlock;
        break;
    case EINTR:
        kind = ErrorKind::interrupted;
        break;
    case ETIMEDOUT:
        kind = ErrorKind::timedOut;
        break;
    default:
        break;
    }
    return Error{kind, {}, code};
}

std::string Error::text() const {
    if (osCode == 0) {
        return message;
    }
    char buffer[256];
    const char* description = strerror_r(osCode, buffer, sizeof buffer); // GNU form
    return std::string(description) + " (os error " + std::to_string(osCode) + ")";
}

} // namespace obrisk::agent

#include "DeviceControl/Protocol/ControlDigest.h"

#include "Runtime/Text.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace obrisk {

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
    return text::hex(std::span<const std::uint8_t>(digest, length));
}

} // namespace obrisk

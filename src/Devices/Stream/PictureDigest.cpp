#include "Devices/Stream/PictureDigest.h"

#include "Runtime/Text.h"

#include <cstring>
#include <span>

namespace obrisk {

namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ull;

constexpr std::uint64_t rotl(std::uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

std::uint64_t word(const std::uint8_t* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One lane's step: four such lanes run side by side so that the multiplications overlap.
constexpr std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
    return rotl(lane + input * prime2, 31) * prime1;
}

// Folds a row's digest into the running one; the row's length and position are in it too, so rows
// that merely shift their bytes between them give another value.
std::uint64_t row(std::uint64_t seed, const std::uint8_t* bytes, std::size_t length) {
    std::uint64_t a = seed + prime1 + prime2, b = seed + prime2, c = seed, d = seed - prime1;
    std::size_t at = 0;
    for (; at + 32 <= length; at += 32) {
        a = round(a, word(bytes + at));
        b = round(b, word(bytes + at + 8));
        c = round(c, word(bytes + at + 16));
        d = round(d, word(bytes + at + 24));
    }
    std::uint64_t mixed = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18) + length;
    for (; at + 8 <= length; at += 8) {
        mixed = rotl(mixed ^ round(0, word(bytes + at)), 27) * prime1 + prime3;
    }
    for (; at < length; ++at) {
        mixed = rotl(mixed ^ (bytes[at] * prime3), 11) * prime1;
    }
    mixed ^= mixed >> 33;
    mixed *= prime2;
    mixed ^= mixed >> 29;
    return mixed;
}

} // namespace

void PictureDigest::rows(const std::uint8_t* first, std::size_t stride, std::size_t rowBytes,
                         std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        state_ = rotl(state_ ^ row(state_, first + i * stride, rowBytes), 23) * prime3 + i;
    }
}

std::string PictureIdentities::of(const std::string& frameIdentity,
                                  const std::function<std::uint64_t()>& digest) {
    {
        std::lock_guard lock(mutex_);
        if (!picture_.empty() && frame_ == frameIdentity) {
            return picture_;
        }
    }
    // Read outside the lock: two callers may both read one frame, never block each other.
    std::uint64_t value = digest();
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    }
    std::string picture = "pic:" + text::hex(std::span<const std::uint8_t>(bytes, 8));
    std::lock_guard lock(mutex_);
    frame_ = frameIdentity;
    picture_ = picture;
    return picture;
}

} // namespace obrisk

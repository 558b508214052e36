#pragma once

// A 64-bit digest of a picture's pixels, for telling a picture sent again unchanged from a new one:
// a device's stream may repeat its last frame on a timer (the emulator's every 33 ms, an encoder's
// "repeat the previous frame" after 100 ms), and a repeat is not a change of the screen. Every byte
// of every row counts, so one changed pixel gives another digest (short of a 64-bit collision);
// the padding past each row's pixels does not.
//
//   PictureDigest digest;
//   digest.rows(pixels, bytesPerRow, width * 4, height);   // once per plane, in plane order
//   std::uint64_t value = digest.value();
//
//   PictureIdentities identities;                  // a lane's, for its stillness checks
//   std::string id = identities.of(frameID, [&] { return digestOfThatFrame(); });
//
// About 10 GB/s on one core: a 1080 x 2400 RGBA frame in about a millisecond.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace obrisk {

class PictureDigest {
public:
    // Adds `count` rows of `rowBytes` bytes each, `stride` bytes apart, starting at `first`.
    void rows(const std::uint8_t* first, std::size_t stride, std::size_t rowBytes, std::size_t count);
    std::uint64_t value() const noexcept { return state_; }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// The identity of what a frame shows ("pic:" and the digest in hexadecimal), worked out once per
// frame: asked again for the frame last asked about, it answers without reading the pixels. Any
// thread.
class PictureIdentities {
public:
    std::string of(const std::string& frameIdentity, const std::function<std::uint64_t()>& digest);

private:
    std::mutex mutex_;
    std::string frame_;
    std::string picture_;
};

} // namespace obrisk

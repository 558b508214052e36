#pragma once

// A testbed device's screen in POSIX shared memory: a header page, then 32-bit pixels (blue first)
// in the panel's portrait layout. The daemon writes frames with a sequence lock: the seed is odd
// while pixels change and moves on by two for every frame, so a reader that finds the same even
// seed before and after its copy has a whole frame.
//
// A frame rewrites only the rows that differ from the one before, and the header keeps the changed
// rows of the last few frames, so a reader that holds an older copy can bring it up to date by
// copying just those rows (changedRows).
//
//   TestbedScreenWriter screen("/obrisk-testbed-<UDID>", 1170, 2532);   // the daemon
//   screen.publish(pixels);                                              // seed += 2, frame += 1
//
//   TestbedScreenReader reader("/obrisk-testbed-<UDID>");               // any process of the user
//   if (reader.lock()) { copy reader.pixels(); reader.unlock(); }
//
// Light header: standard library only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

struct TestbedScreenLayout {
    static constexpr char magic[8] = {'O', 'B', 'T', 'B', 'S', 'C', 'R', '1'};
    static constexpr std::size_t headerSize = 4096;
    // Offsets of the header's fields (32-bit unless noted).
    static constexpr std::size_t widthOffset = 8;
    static constexpr std::size_t heightOffset = 12;
    static constexpr std::size_t bytesPerRowOffset = 16;
    static constexpr std::size_t formatOffset = 20;
    static constexpr std::size_t surfaceOffset = 24;
    static constexpr std::size_t seedOffset = 28;
    static constexpr std::size_t frameOffset = 32; // 64-bit
    // The changed rows of recent frames: damageSlots entries of (seed, first row, row past the last),
    // three 32-bit words each, the frame with seed s in slot (s / 2) % damageSlots.
    static constexpr std::size_t damageOffset = 64;
    static constexpr std::uint32_t damageSlots = 16;
    static constexpr std::uint32_t bgra = 0x42475241;
};

class TestbedScreenWriter {
public:
    // `stem`, a hyphen and 16 random hexadecimal digits: a name no other screen has, so that a
    // device named like another (the same serial on another run, in another network) never takes
    // that one's screen or hands it its own.
    static std::string uniqueName(const std::string& stem);

    // Creates (or replaces) the named object, mode 0600, filled with black. Throws std::system_error.
    TestbedScreenWriter(std::string name, std::uint32_t width, std::uint32_t height, std::uint32_t surfaceID);
    ~TestbedScreenWriter();
    TestbedScreenWriter(const TestbedScreenWriter&) = delete;
    TestbedScreenWriter& operator=(const TestbedScreenWriter&) = delete;

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    std::size_t bytesPerRow() const noexcept { return std::size_t{width_} * 4; }
    std::uint32_t surfaceID() const noexcept { return surfaceID_; }
    // Copies a whole frame of width x height pixels with rows of bytesPerRow() bytes.
    void publish(const std::uint8_t* pixels);
    std::uint32_t seed() const;
    std::uint64_t frame() const;
    // Removes the name; readers that mapped it keep their mapping.
    void unlink();

private:
    std::string name_;
    std::uint32_t width_, height_, surfaceID_;
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
};

class TestbedScreenReader {
public:
    // Maps the named object read-only. Throws std::system_error when it is missing or malformed.
    explicit TestbedScreenReader(const std::string& name);
    ~TestbedScreenReader();
    TestbedScreenReader(const TestbedScreenReader&) = delete;
    TestbedScreenReader& operator=(const TestbedScreenReader&) = delete;

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    std::size_t bytesPerRow() const noexcept { return bytesPerRow_; }
    std::uint32_t format() const noexcept { return format_; }
    std::uint32_t surfaceID() const noexcept { return surfaceID_; }
    // The seed, read after everything copied before it; while a frame is being written, the seed
    // it will have (the wait is bounded by 200 ms).
    std::uint32_t seed() const;
    std::uint64_t frame() const;
    // Rows [first, last) that changed from the frame with seed `since` to the one with seed `now` (both
    // even, as seed() gives them); nothing when the header no longer holds every frame between them,
    // and then the whole frame must be copied. Read between two equal seeds, like the pixels.
    struct Rows {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        bool operator==(const Rows&) const = default;
    };
    std::optional<Rows> changedRows(std::uint32_t since, std::uint32_t now) const;
    // Waits (up to 200 ms) until no frame is being written; false when one never ends.
    bool lock() const;
    const std::uint8_t* pixels() const noexcept { return base_ + TestbedScreenLayout::headerSize; }
    // Drops this process's resident pages of the mapping; the screen itself keeps them, and the next
    // read maps the current ones in again.
    void giveBackPages() const noexcept;

private:
    // Maps the named screen once; throws with EPROTO while it is not (yet) a whole testbed screen.
    void attach(const std::string& name);

    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t width_ = 0, height_ = 0, format_ = 0, surfaceID_ = 0;
    std::size_t bytesPerRow_ = 0;
};

} // namespace obrisk

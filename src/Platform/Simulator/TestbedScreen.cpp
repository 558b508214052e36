/*
 * Passes a device's frames from one writing process to readers in others through a shared memory
 * object, without a lock that either side holds. The writer sizes and fills the object, then marks
 * it as ready; the reader's constructor retries until it finds that mark. After that the seed in
 * the header orders everything: publish() makes it odd, changes pixels and the damage entry, then
 * makes it even again. Readers take the seed before and after copying and discard the copy when
 * the two differ. The damage entries let a reader that knows its last seed copy fewer rows.
 */
#include "Platform/Simulator/TestbedScreen.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace {

// Plain, non-atomic access, meant for the header fields that are written once before the mark and
// don't change afterwards.
std::uint32_t& screenWord(std::uint8_t* base, std::size_t offset) {
    return *reinterpret_cast<std::uint32_t*>(base + offset);
}

std::atomic_ref<std::uint32_t> screenSeed(std::uint8_t* base) {
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(base + TestbedScreenLayout::seedOffset));
}

std::atomic_ref<std::uint64_t> screenFrame(std::uint8_t* base) {
    return std::atomic_ref<std::uint64_t>(
        *reinterpret_cast<std::uint64_t*>(base + TestbedScreenLayout::frameOffset));
}

// Seed 34 is frame 17, which lands in slot 1, so its three words start at byte 64 + 3 * 4 = 76.
// Word 0 is the seed, word 1 the first changed row, word 2 the row past the last.
std::atomic_ref<std::uint32_t> damageWord(std::uint8_t* base, std::uint32_t seed, std::size_t word) {
    std::size_t slot = (seed / 2) % TestbedScreenLayout::damageSlots;
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(base + TestbedScreenLayout::damageOffset + (slot * 3 + word) * 4));
}

} // namespace

std::string TestbedScreenWriter::uniqueName(const std::string& stem) {
    std::random_device random;
    // Two 32-bit draws fill the 64 bits; the zero-padded format always yields 16 digits, which
    // with the terminator fill the 17 characters.
    std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(bits));
    return stem + "-" + digits;
}

TestbedScreenWriter::TestbedScreenWriter(std::string name, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t surfaceID)
    : name_(std::move(name)), width_(width), height_(height), surfaceID_(surfaceID) {
    ::shm_unlink(name_.c_str());
    // With the old name unlinked just before, O_EXCL guarantees a new object: processes still
    // mapping the previous screen keep that one and never see this one resized under them.
    int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "shm_open " + name_);
    }
    // For 1170 x 2532 this is 4096 + 4680 * 2532 = 11853856 bytes.
    size_ = TestbedScreenLayout::headerSize + bytesPerRow() * height_;
    if (::ftruncate(fd, static_cast<off_t>(size_)) != 0) {
        // Saved first, since close and shm_unlink may overwrite errno.
        int error = errno;
        ::close(fd);
        ::shm_unlink(name_.c_str());
        throw std::system_error(error, std::generic_category(), "ftruncate " + name_);
    }
    void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor, so it can be closed on both paths, but errno must be
    // taken before that.
    int error = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) {
        ::shm_unlink(name_.c_str());
        throw std::system_error(error, std::generic_category(), "mmap " + name_);
    }
    base_ = static_cast<std::uint8_t*>(mapped);
    screenWord(base_, TestbedScreenLayout::widthOffset) = width_;
    screenWord(base_, TestbedScreenLayout::heightOffset) = height_;
    screenWord(base_, TestbedScreenLayout::bytesPerRowOffset) = static_cast<std::uint32_t>(bytesPerRow());
    screenWord(base_, TestbedScreenLayout::formatOffset) = TestbedScreenLayout::bgra;
    screenWord(base_, TestbedScreenLayout::surfaceOffset) = surfaceID_;
    // ftruncate left every byte zero, so setting the fourth byte of each pixel is enough for
    // opaque black.
    for (std::size_t i = 0; i < std::size_t{width_} * height_; ++i) {
        base_[TestbedScreenLayout::headerSize + i * 4 + 3] = 255;
    }
    // Starts even, so the black screen is readable at once. The damage slots still hold seed 0, so
    // changedRows() finds no entry for seed 2 and asks for a full copy.
    screenSeed(base_).store(2, std::memory_order_release);
    // The name is visible from shm_open on; the mark goes in last, so that a reader that finds it
    // finds the whole header behind it.
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(base_, TestbedScreenLayout::magic, sizeof TestbedScreenLayout::magic);
}

TestbedScreenWriter::~TestbedScreenWriter() {
    if (base_) {
        ::munmap(base_, size_);
    }
    unlink();
}

void TestbedScreenWriter::unlink() {
    if (!name_.empty()) {
        ::shm_unlink(name_.c_str());
        // Makes a second call do nothing. Without it the destructor could remove a screen that
        // another writer has since created under the same name.
        name_.clear();
    }
}

void TestbedScreenWriter::publish(const std::uint8_t* pixels) {
    // Only this writer changes the pixels, so the comparison needs no lock; the span between the
    // first and the last changed row is what readers must copy again.
    std::size_t rowBytes = bytesPerRow();
    std::uint8_t* shown = base_ + TestbedScreenLayout::headerSize;
    auto differs = [&](std::uint32_t row) {
        return std::memcmp(shown + row * rowBytes, pixels + row * rowBytes, rowBytes) != 0;
    };
    // Narrows from both ends: if only rows 3 and 6 of 10 differ, first is 3 and last is 7, and the
    // equal rows between are copied too. An identical frame gives first == last == height_, an
    // empty span.
    std::uint32_t first = 0;
    while (first < height_ && !differs(first)) {
        ++first;
    }
    std::uint32_t last = height_;
    while (last > first && !differs(last - 1)) {
        --last;
    }
    auto seed = screenSeed(base_);
    std::uint32_t now = seed.load(std::memory_order_relaxed);
    // The odd seed must be visible before any pixel changes; the release fence after it keeps the
    // later writes from being seen without it.
    seed.store(now + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    if (last > first) {
        std::memcpy(shown + first * rowBytes, pixels + first * rowBytes, (last - first) * rowBytes);
    }
    std::uint32_t next = now + 2;
    // Written while the seed is still odd, so the entry is covered by the same seed check as the
    // pixels. Storing the seed in it tells this frame from the one 16 frames earlier that used the
    // slot.
    damageWord(base_, next, 0).store(next, std::memory_order_relaxed);
    damageWord(base_, next, 1).store(first, std::memory_order_relaxed);
    damageWord(base_, next, 2).store(last, std::memory_order_relaxed);
    // Release order publishes the pixels and the damage entry together with the even seed. This
    // happens even for an identical frame, so the seed counts publishes, not changes.
    seed.store(next, std::memory_order_release);
    screenFrame(base_).fetch_add(1, std::memory_order_release);
}

std::uint32_t TestbedScreenWriter::seed() const {
    return screenSeed(base_).load(std::memory_order_acquire);
}

std::uint64_t TestbedScreenWriter::frame() const {
    return screenFrame(base_).load(std::memory_order_acquire);
}

TestbedScreenReader::TestbedScreenReader(const std::string& name) {
    // A screen whose writer is still making it (the segment not yet sized, or its header not yet
    // marked) is waited for a moment before it counts as malformed. A writer makes its screen afresh
    // under the same name, so one seen being made can be gone for a moment before the new one comes.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // A name that doesn't exist fails at once, since nothing suggests a writer is coming. Only
    // after an unfinished screen was seen (EPROTO) is ENOENT taken for the gap between the
    // writer's unlink and its new object.
    bool beingMade = false;
    for (;;) {
        try {
            attach(name);
            return;
        } catch (const std::system_error& error) {
            const int code = error.code().value();
            beingMade = beingMade || code == EPROTO;
            if (!(code == EPROTO || (beingMade && code == ENOENT)) ||
                std::chrono::steady_clock::now() > patience) {
                throw;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TestbedScreenReader::attach(const std::string& name) {
    int fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "shm_open " + name);
    }
    struct stat info { };
    // An object still shorter than the header is one the writer hasn't sized yet. It must be
    // refused before mapping, as reading past its end would raise SIGBUS. An object of another
    // user gets the same EPROTO, and so is retried until the patience runs out.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() ||
        static_cast<std::size_t>(info.st_size) < TestbedScreenLayout::headerSize) {
        ::close(fd);
        throw std::system_error(EPROTO, std::generic_category(), "not a testbed screen: " + name);
    }
    size_ = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    int error = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) {
        throw std::system_error(error, std::generic_category(), "mmap " + name);
    }
    base_ = static_cast<std::uint8_t*>(mapped);
    // The mark is read before the fields, and the acquire fence pairs with the writer's release
    // fence: if the mark is there, the fields read below are the finished ones. Without the mark
    // their values are not used.
    const bool marked =
        std::memcmp(base_, TestbedScreenLayout::magic, sizeof TestbedScreenLayout::magic) == 0;
    std::atomic_thread_fence(std::memory_order_acquire);
    auto word = [&](std::size_t offset) { return screenWord(base_, offset); };
    width_ = word(TestbedScreenLayout::widthOffset);
    height_ = word(TestbedScreenLayout::heightOffset);
    bytesPerRow_ = word(TestbedScreenLayout::bytesPerRowOffset);
    format_ = word(TestbedScreenLayout::formatOffset);
    surfaceID_ = word(TestbedScreenLayout::surfaceOffset);
    // Ensures that height() rows of bytesPerRow() bytes from pixels() stay inside the mapping, and
    // that each row holds width() pixels.
    if (!marked || bytesPerRow_ < std::size_t{width_} * 4 ||
        TestbedScreenLayout::headerSize + bytesPerRow_ * height_ > size_) {
        ::munmap(base_, size_);
        // The constructor may call attach() again, so a failed attempt leaves no mapping and no
        // stale pointer behind.
        base_ = nullptr;
        throw std::system_error(EPROTO, std::generic_category(), "malformed testbed screen: " + name);
    }
}

TestbedScreenReader::~TestbedScreenReader() {
    if (base_) {
        ::munmap(base_, size_);
    }
}

std::uint32_t TestbedScreenReader::seed() const {
    // An odd seed is a frame half written: the next even one is the answer, so that equal seeds
    // around a copy always mean a whole frame.
    std::atomic_thread_fence(std::memory_order_acquire);
    std::uint32_t seed = screenSeed(base_).load(std::memory_order_acquire);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // After 200 ms the seed is returned even if still odd, for instance when the writer died
    // mid-frame. changedRows() answers nothing for an odd seed.
    while ((seed & 1) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        seed = screenSeed(base_).load(std::memory_order_acquire);
    }
    return seed;
}

std::uint64_t TestbedScreenReader::frame() const {
    return screenFrame(base_).load(std::memory_order_acquire);
}

std::optional<TestbedScreenReader::Rows> TestbedScreenReader::changedRows(std::uint32_t since,
                                                                          std::uint32_t now) const {
    // Seeds wrap around, so frames are counted by the unsigned difference.
    std::uint32_t frames = (now - since) / 2;
    // From 10 to 16 is 3 frames; from 0xFFFFFFFE to 2 the difference wraps to 4, which is 2
    // frames. Beyond 16 frames some slot has been reused, and a `since` newer than `now` yields a
    // huge count, so both ask for a full copy.
    if ((since & 1) || (now & 1) || frames > TestbedScreenLayout::damageSlots) {
        return std::nullopt;
    }
    // An empty span that any real one replaces through min and max.
    Rows rows{height_, 0};
    for (std::uint32_t step = 1; step <= frames; ++step) {
        // Starts one frame after `since`, whose rows the caller already holds.
        std::uint32_t seed = since + 2 * step;
        if (damageWord(base_, seed, 0).load(std::memory_order_relaxed) != seed) {
            return std::nullopt;
        }
        std::uint32_t first = damageWord(base_, seed, 1).load(std::memory_order_relaxed);
        // Capped so that the rows handed out never reach past the screen.
        std::uint32_t last = std::min(damageWord(base_, seed, 2).load(std::memory_order_relaxed), height_);
        if (first < last) {
            // Spans merge into one that covers them all: [3, 7) and [20, 22) give [3, 22).
            rows.first = std::min(rows.first, first);
            rows.last = std::max(rows.last, last);
        }
    }
    // {0, 0} means that nothing changed and no copy is needed, unlike an empty optional, which
    // demands a full one.
    return rows.first < rows.last ? rows : Rows{};
}

void TestbedScreenReader::giveBackPages() const noexcept {
    // The mapping is shared and read-only: dropping it only clears this process's page table entries,
    // never the screen's contents, which a later read finds in the shared object again.
    ::madvise(base_, size_, MADV_DONTNEED);
}

bool TestbedScreenReader::lock() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    // Takes nothing and doesn't hold the writer off: a new frame can begin right after true is
    // returned, so the caller still has to compare seeds around its copy.
    while (screenSeed(base_).load(std::memory_order_acquire) & 1) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

} // namespace obrisk

#pragma once

// The one owner of a file descriptor: closed exactly once, when its owner goes or resets it.
//
//   OwnedDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!file) { ... errno ... }
//   ::read(file.get(), ...);
//   int raw = file.release();          // the caller closes it now
//   auto [reading, writing] = OwnedDescriptor::pipe();   // both close-on-exec; throws system_error
//
// Light header.

#include <utility>

namespace obrisk {

class OwnedDescriptor {
public:
    OwnedDescriptor() noexcept = default;
    // Takes ownership; a negative value owns nothing.
    explicit OwnedDescriptor(int descriptor) noexcept : descriptor_(descriptor < 0 ? -1 : descriptor) { }
    ~OwnedDescriptor() { reset(); }

    OwnedDescriptor(OwnedDescriptor&& other) noexcept : descriptor_(other.release()) { }
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    int get() const noexcept { return descriptor_; }
    explicit operator bool() const noexcept { return descriptor_ >= 0; }

    // Closes what it owns (an error of close is ignored: the number is gone either way) and
    // takes `descriptor` instead.
    void reset(int descriptor = -1) noexcept;
    // Gives up ownership without closing.
    int release() noexcept { return std::exchange(descriptor_, -1); }
    // Closes now and reports close's own failure as errno: the only way to learn that buffered
    // data of a file did not reach it.
    bool close() noexcept;

    // A pipe whose two ends are close-on-exec (plus `flags`, such as O_NONBLOCK); throws
    // std::system_error with pipe2's own error (EMFILE, ENFILE, ...).
    static std::pair<OwnedDescriptor, OwnedDescriptor> pipe(int flags = 0);

private:
    int descriptor_ = -1;
};

} // namespace obrisk

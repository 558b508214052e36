#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace obrisk {

// Owned bytes as they travel on the emulator's and the UI helper's wires.
using WireBytes = std::vector<std::uint8_t>;

// An allocator whose containers leave the elements they grow by unset instead of zeroing them.
template <class T>
struct UnsetOnGrowth : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = UnsetOnGrowth<U>;
    };
    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// A message as a connection received it. The socket writes every byte before anyone reads one, so
// its storage is sized without zeroing: a screenshot's megabytes are written once, not twice.
using ReceivedBytes = std::vector<std::uint8_t, UnsetOnGrowth<std::uint8_t>>;

// Received bytes equal the same bytes held any other way.
inline bool operator==(const ReceivedBytes& received, const WireBytes& bytes) {
    return std::equal(received.begin(), received.end(), bytes.begin(), bytes.end());
}

} // namespace obrisk

#include "HeldClipText.h"

#include <google/protobuf/stubs/common.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace obrisk::testbed {

namespace {

// The length of the UTF-8 sequence that `lead` starts; 1 for a byte that starts none (the check of
// that byte then fails).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

// Whether `count` bytes (a multiple of eight) are all ASCII. The words are gathered with one OR and
// no branch, which the compiler turns into wide loads: a megabyte text is passed over at the speed
// the memory gives it.
bool ascii(const char* bytes, std::size_t count) {
    std::uint64_t any = 0;
    for (std::size_t at = 0; at < count; at += sizeof any) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        any |= word;
    }
    return (any & 0x8080808080808080u) == 0;
}

// The library's own judgement, asked only of the runs of bytes above 0x7F: a byte below never belongs
// to a longer character, so the text is valid exactly when each such run is. Texts are mostly ASCII,
// which this passes over a kilobyte at a time, and 32 bytes at a time near other characters.
bool valid(std::string_view bytes) {
    constexpr std::size_t wide = 1024, narrow = 32;
    const std::size_t size = bytes.size();
    for (std::size_t at = 0; at < size;) {
        if (at + wide <= size && ascii(bytes.data() + at, wide)) {
            at += wide;
            continue;
        }
        if (at + narrow <= size && ascii(bytes.data() + at, narrow)) {
            at += narrow;
            continue;
        }
        while (at < size && static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
        }
        const std::size_t run = at;
        while (at < size && static_cast<unsigned char>(bytes[at]) >= 0x80) {
            ++at;
        }
        if (at > run && !google::protobuf::internal::IsStructurallyValidUTF8(bytes.data() + run,
                                                                             static_cast<int>(at - run))) {
            return false;
        }
    }
    return true;
}

// The message's field 1 (wire type 2) header: its size and the text's length, when the first bytes
// hold one.
struct TextHeader {
    std::size_t size = 0;
    std::uint64_t length = 0;
};

std::optional<TextHeader> textHeader(std::span<const std::uint8_t> first) {
    if (first.empty() || first[0] != 0x0A) {
        return std::nullopt;
    }
    TextHeader header{1, 0};
    for (int shift = 0; header.size < first.size() && shift < 35; shift += 7) {
        const std::uint8_t byte = first[header.size++];
        header.length |= std::uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) {
            return header;
        }
    }
    return std::nullopt;
}

} // namespace

bool validUTF8(std::span<const std::string_view> pieces) {
    // The start of a character cut at the end of one piece waits here for the rest of it.
    std::array<char, 4> pending{};
    std::size_t held = 0;
    for (std::string_view piece : pieces) {
        if (held > 0) {
            const std::size_t wanted = sequenceLength(static_cast<unsigned char>(pending[0])) - held;
            const std::size_t taken = std::min(wanted, piece.size());
            std::copy_n(piece.begin(), taken, pending.begin() + static_cast<std::ptrdiff_t>(held));
            held += taken;
            piece.remove_prefix(taken);
            if (taken < wanted) {
                continue;
            }
            if (!valid({pending.data(), held})) {
                return false;
            }
            held = 0;
        }
        // A character the piece's last three bytes start but do not finish.
        std::size_t cut = 0;
        for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
            const auto byte = static_cast<unsigned char>(piece[piece.size() - back]);
            if ((byte & 0xC0) != 0x80) {
                cut = sequenceLength(byte) > back ? back : 0;
                break;
            }
        }
        if (!valid(piece.substr(0, piece.size() - cut))) {
            return false;
        }
        std::copy_n(piece.end() - static_cast<std::ptrdiff_t>(cut), cut, pending.begin());
        held = cut;
    }
    return held == 0;
}

std::optional<HeldClipText> HeldClipText::hold(const grpc::ByteBuffer& request) {
    std::vector<grpc::Slice> slices;
    if (!request.Dump(&slices).ok()) {
        return std::nullopt;
    }
    // The header's bytes, however the slices cut them.
    std::array<std::uint8_t, 6> first{};
    std::size_t gathered = 0;
    for (const grpc::Slice& slice : slices) {
        for (std::size_t i = 0; i < slice.size() && gathered < first.size(); ++i) {
            first[gathered++] = slice.begin()[i];
        }
    }
    const std::optional<TextHeader> header = textHeader(std::span(first.data(), gathered));
    if (!header || header->length == 0 || header->size + header->length != request.Length()) {
        return std::nullopt;
    }
    HeldClipText text;
    text.size_ = static_cast<std::size_t>(header->length);
    std::vector<std::string_view> views;
    std::size_t skip = header->size;
    for (const grpc::Slice& slice : slices) {
        if (skip >= slice.size()) {
            skip -= slice.size();
            continue;
        }
        text.pieces_.push_back(skip == 0 ? slice : slice.sub(skip, slice.size()));
        skip = 0;
    }
    for (const grpc::Slice& piece : text.pieces_) {
        views.emplace_back(reinterpret_cast<const char*>(piece.begin()), piece.size());
    }
    if (!validUTF8(views)) {
        return std::nullopt;
    }
    return text;
}

HeldClipText HeldClipText::of(const std::string& text) {
    HeldClipText held;
    held.size_ = text.size();
    if (!text.empty()) {
        held.pieces_.emplace_back(text);
    }
    return held;
}

grpc::ByteBuffer HeldClipText::encoded() const {
    if (size_ == 0) {
        grpc::Slice empty;
        return grpc::ByteBuffer(&empty, 1);
    }
    std::string header(1, '\x0A');
    for (std::uint64_t rest = size_;; rest >>= 7) {
        header.push_back(static_cast<char>((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0)));
        if (rest <= 0x7F) {
            break;
        }
    }
    std::vector<grpc::Slice> slices{grpc::Slice(header)};
    slices.insert(slices.end(), pieces_.begin(), pieces_.end());
    return grpc::ByteBuffer(slices.data(), slices.size());
}

} // namespace obrisk::testbed

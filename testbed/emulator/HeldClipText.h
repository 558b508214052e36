#pragma once

// A clipboard text as the stand-in emulator keeps it: in the slices the library received it in, so a
// text of megabytes is neither copied out of an upload nor into the reply that reads it back.
//
//   if (auto held = HeldClipText::hold(*request)) ...    // an upload of one text, read in place
//   HeldClipText copied = HeldClipText::of(clip.text());  // any other upload, as the library read it
//   *reply = held->encoded();                             // the ClipData message of the text

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk::testbed {

// Whether `pieces`, read one after another, are valid UTF-8 as the protobuf library judges a string
// field (a character may be split between pieces).
bool validUTF8(std::span<const std::string_view> pieces);

class HeldClipText {
public:
    // The text of a ClipData upload that is its one text field and nothing else, held in the
    // request's own slices; nothing for any other layout and for text that is not valid UTF-8, which
    // the caller reads as the library reads it (with its answer to a request it cannot read).
    static std::optional<HeldClipText> hold(const grpc::ByteBuffer& request);
    // A text read some other way, copied once.
    static HeldClipText of(const std::string& text);

    std::size_t size() const noexcept { return size_; }
    // The ClipData message of the text, as the library encodes it; its slices share the text's.
    grpc::ByteBuffer encoded() const;

private:
    std::vector<grpc::Slice> pieces_;
    std::size_t size_ = 0;
};

} // namespace obrisk::testbed

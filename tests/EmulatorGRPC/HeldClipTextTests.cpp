// The stand-in emulator's clipboard kept in the slices an upload came in: whatever way the slices cut
// a message, a held text is the one the protobuf library reads from it, and a message it cannot hold
// is left for the library (to read, or to refuse).
#include "HeldClipText.h"

#include "emulator_controller.pb.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace obrisk::testbed {
namespace {

std::string bytesOf(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    EXPECT_TRUE(buffer.Dump(&slices).ok());
    std::string bytes;
    for (const grpc::Slice& slice : slices) {
        bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    }
    return bytes;
}

// The message in three slices, cut at `first` and `second`, that point into copies of its parts, as
// received slices point into the library's buffers (it merges slices of its own small copies, and
// of neighbouring bytes, into one).
class CutMessage {
public:
    CutMessage(const std::string& message, std::size_t first, std::size_t second)
        : parts_{message.substr(0, first), message.substr(first, second - first), message.substr(second)} {
        std::vector<grpc::Slice> slices;
        for (const std::string& part : parts_) {
            slices.emplace_back(part.data(), part.size(), grpc::Slice::STATIC_SLICE);
        }
        buffer_ = grpc::ByteBuffer(slices.data(), slices.size());
    }
    CutMessage(const CutMessage&) = delete;
    CutMessage& operator=(const CutMessage&) = delete;
    const grpc::ByteBuffer& buffer() const { return buffer_; }

private:
    std::array<std::string, 3> parts_;
    grpc::ByteBuffer buffer_;
};

std::string textField(const std::string& text) {
    return std::string("\x0A") + static_cast<char>(text.size()) + text;
}

TEST(HeldClipText, HoldsWhatTheLibraryReadsHoweverTheSlicesCutIt) {
    struct Case {
        const char* what;
        std::string message;
        bool held; // the library reads it, and it is a text field alone
    };
    const std::vector<Case> cases{
        {"ascii", textField("plain text"), true},
        {"two, three and four bytes", textField("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!"), true},
        {"a four-byte character last", textField("ab\xF0\x9F\x98\x80"), true},
        {"a lone continuation byte",
         textField("ab\x80"
                   "cd"),
         false},
        {"a character cut short at the end", textField("abc\xE2\x82"), false},
        {"a character cut short inside",
         textField("a\xE2\x82"
                   "bc"),
         false},
        {"an overlong encoding", textField("a\xC0\x80z"), false},
        {"a surrogate", textField("a\xED\xA0\x80z"), false},
        {"a byte no character starts", textField("a\xF8z"), false},
        {"characters among blocks of ascii",
         textField(std::string(40, 'a') + "\xC3\xA9" + std::string(33, 'b') + "\xE2\x82\xAC"), true},
        {"a bad byte after blocks of ascii",
         textField(std::string(70, 'a') + "\xC3\xA9\xA9" + std::string(9, 'b')), false},
        {"an empty message", "", false},
        {"an empty text", std::string("\x0A\x00", 2), false},
        {"two texts", textField("one") + textField("two"), false},
        {"an unknown field after the text", textField("one") + "\x10\x01", false},
        {"a text longer than the message", std::string("\x0A\x09short"), false},
    };
    for (const Case& c : cases) {
        android::emulation::control::ClipData parsed;
        const bool readable = parsed.ParseFromString(c.message);
        for (std::size_t first = 0; first <= c.message.size(); ++first) {
            for (std::size_t second = first; second <= c.message.size(); ++second) {
                const CutMessage message(c.message, first, second);
                std::optional<HeldClipText> held = HeldClipText::hold(message.buffer());
                ASSERT_EQ(held.has_value(), c.held) << c.what << " cut at " << first << ", " << second;
                if (held) {
                    ASSERT_TRUE(readable) << c.what;
                    EXPECT_EQ(held->size(), parsed.text().size()) << c.what;
                    EXPECT_EQ(bytesOf(held->encoded()), parsed.SerializeAsString()) << c.what;
                }
            }
        }
        // The text the library read is sent back as the library would send that text alone.
        if (readable) {
            android::emulation::control::ClipData alone;
            alone.set_text(parsed.text());
            EXPECT_EQ(bytesOf(HeldClipText::of(parsed.text()).encoded()), alone.SerializeAsString())
                << c.what;
        }
    }
}

// Long runs of ASCII are passed over in wide blocks; a character, or a bad byte, anywhere in or after
// such a block is still judged, wherever the slices cut the message.
TEST(HeldClipText, JudgesWhatLiesAmongKilobytesOfASCII) {
    struct Case {
        const char* what;
        std::string text;
        bool held;
    };
    const std::string kilobytes(2500, 'a');
    const std::vector<Case> cases{
        {"ascii only", kilobytes, true},
        {"a character inside the second block", kilobytes.substr(0, 1500) + "\xC3\xA9" + kilobytes, true},
        {"a bad byte inside the second block", kilobytes.substr(0, 1500) + "\xA9" + kilobytes, false},
        {"a bad byte as the last of a block", kilobytes.substr(0, 2045) + "\xA9" + kilobytes, false},
        {"a bad byte in the short tail", kilobytes + "\xFF" + "bc", false},
    };
    for (const Case& c : cases) {
        std::string message = "\x0A";
        for (std::size_t length = c.text.size(); length != 0; length >>= 7) {
            message += static_cast<char>((length & 0x7F) | (length > 0x7F ? 0x80 : 0));
        }
        message += c.text;
        for (std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{1027}, std::size_t{1505}}) {
            const CutMessage cut(message, first, message.size() - 2);
            std::optional<HeldClipText> held = HeldClipText::hold(cut.buffer());
            ASSERT_EQ(held.has_value(), c.held) << c.what << " cut at " << first;
            if (held) {
                EXPECT_EQ(bytesOf(held->encoded()), message) << c.what;
            }
        }
    }
}

// A text past a single length byte, in many slices, comes back whole and as the library encodes it.
TEST(HeldClipText, ALargeTextInManySlicesComesBackWhole) {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) {
        text += i % 3 == 0 ? "\xE2\x82\xAC" : i % 3 == 1 ? "\xF0\x9F\x98\x80" : "x";
    }
    android::emulation::control::ClipData clip;
    clip.set_text(text);
    const std::string message = clip.SerializeAsString();
    std::vector<grpc::Slice> slices;
    for (std::size_t at = 0; at < message.size(); at += 4093) {
        slices.emplace_back(message.substr(at, 4093));
    }
    std::optional<HeldClipText> held = HeldClipText::hold(grpc::ByteBuffer(slices.data(), slices.size()));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), text.size());
    EXPECT_EQ(bytesOf(held->encoded()), message);
}

} // namespace
} // namespace obrisk::testbed

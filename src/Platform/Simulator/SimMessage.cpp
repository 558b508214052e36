/*
 * Keeps an ordered list of keyed, typed values and turns it into bytes and back. The set overloads
 * store through put, which keeps keys unique; the typed getters look up through find and give
 * nothing for an absent key or a value of another kind. Encoding writes an entry count, then key,
 * tag and payload for each entry, recursing into nested messages. Decoding reads the same layout
 * and rebuilds the message with set, throwing SimMessageError on input it cannot accept. A change
 * to a tag or payload has to be made on both sides.
 */
#include "Platform/Simulator/SimMessage.h"

#include "Platform/Simulator/SimBytes.h"

#include <bit>
#include <cstring>

namespace obrisk {

namespace {

// Tags of the binary form.
constexpr std::uint8_t simTagText = 's';
constexpr std::uint8_t simTagBool = 'b';
constexpr std::uint8_t simTagUnsigned = 'u';
constexpr std::uint8_t simTagReal = 'f';
constexpr std::uint8_t simTagDictionary = 'd';
// Bounds the decoder's recursion, so input cannot exhaust the stack by nesting. The outermost
// message counts as 1, which leaves room for 15 levels inside it.
constexpr int simMessageMaxDepth = 16;

// The length goes first, as a 32-bit little-endian byte count: "ab" becomes 2, 0, 0, 0, 'a', 'b'.
// The text needs no terminator and may hold zero bytes.
void putText(std::vector<std::uint8_t>& out, std::string_view text) {
    simPutWord(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

class SimMessageReader {
public:
    explicit SimMessageReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) { }

    bool atEnd() const { return bytes_.atEnd(); }
    std::uint8_t byte() { return bytes_.byte(); }
    std::uint32_t word() { return bytes_.word(); }
    std::uint64_t longWord() { return bytes_.longWord(); }
    std::string text() {
        auto span = bytes_.sizedBlock();
        return std::string(span.begin(), span.end());
    }

    SimMessage dictionary(int depth) {
        if (depth > simMessageMaxDepth) {
            throw SimMessageError("message nested too deeply");
        }
        SimMessage message;
        std::uint32_t count = word();
        // The count comes from the input, so nothing is reserved for it. An overstated count ends
        // in the reader's short-input error, since each entry consumes bytes.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string key = text();
            switch (byte()) {
            case simTagText:
                message.set(key, text());
                break;
            case simTagBool:
                // Any non-zero byte reads as true, though encode writes only 1 or 0.
                message.set(key, byte() != 0);
                break;
            case simTagUnsigned:
                message.set(key, longWord());
                break;
            case simTagReal:
                message.set(key, std::bit_cast<double>(longWord()));
                break;
            case simTagDictionary:
                message.set(key, dictionary(depth + 1));
                break;
            default:
                throw SimMessageError("unknown value tag in message");
            }
        }
        return message;
    }

private:
    SimByteReader<SimMessageError> bytes_;
};

} // namespace

// A repeated key replaces the value but keeps the entry's first position, so decoding input with
// duplicate keys leaves the last value.
SimMessage& SimMessage::put(std::string_view key, Value value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return *this;
        }
    }
    entries_.emplace_back(std::string(key), std::move(value));
    return *this;
}

SimMessage& SimMessage::set(std::string_view key, std::string value) {
    return put(key, std::move(value));
}
SimMessage& SimMessage::set(std::string_view key, bool value) {
    return put(key, value);
}
SimMessage& SimMessage::set(std::string_view key, std::uint64_t value) {
    return put(key, value);
}
SimMessage& SimMessage::set(std::string_view key, double value) {
    return put(key, value);
}
SimMessage& SimMessage::set(std::string_view key, SimMessage value) {
    return put(key, std::make_shared<const SimMessage>(std::move(value)));
}

// The result points into entries_, so a later set may invalidate it.
const SimMessage::Value* SimMessage::find(std::string_view key) const noexcept {
    for (const auto& entry : entries_) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

namespace {

// Matches the exact kind without converting: an unsigned 1 asked for as a real gives nothing.
template <class T>
std::optional<T> simTyped(const SimMessage::Value* value) {
    if (value && std::holds_alternative<T>(*value)) {
        return std::get<T>(*value);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> SimMessage::text(std::string_view key) const {
    return simTyped<std::string>(find(key));
}

std::optional<bool> SimMessage::boolean(std::string_view key) const {
    return simTyped<bool>(find(key));
}

std::optional<std::uint64_t> SimMessage::unsignedInteger(std::string_view key) const {
    return simTyped<std::uint64_t>(find(key));
}

std::optional<double> SimMessage::real(std::string_view key) const {
    return simTyped<double>(find(key));
}

// The message keeps ownership; replacing this key can destroy what the pointer refers to.
const SimMessage* SimMessage::dictionary(std::string_view key) const {
    if (auto value = find(key); value && std::holds_alternative<std::shared_ptr<const SimMessage>>(*value)) {
        return std::get<std::shared_ptr<const SimMessage>>(*value).get();
    }
    return nullptr;
}

// Appends without clearing `out`, which lets nested messages write themselves in place. A message
// holding only "on" = true takes 12 bytes: count 4, key length 4, key 2, tag 1, value 1.
void SimMessage::encode(std::vector<std::uint8_t>& out) const {
    simPutWord(out, static_cast<std::uint32_t>(entries_.size()));
    for (const auto& [key, value] : entries_) {
        putText(out, key);
        if (auto text = std::get_if<std::string>(&value)) {
            out.push_back(simTagText);
            putText(out, *text);
        } else if (auto flag = std::get_if<bool>(&value)) {
            out.push_back(simTagBool);
            out.push_back(*flag ? 1 : 0);
        } else if (auto number = std::get_if<std::uint64_t>(&value)) {
            out.push_back(simTagUnsigned);
            simPutLong(out, *number);
        } else if (auto real = std::get_if<double>(&value)) {
            out.push_back(simTagReal);
            simPutLong(out, std::bit_cast<std::uint64_t>(*real));
        } else {
            out.push_back(simTagDictionary);
            std::get<std::shared_ptr<const SimMessage>>(value)->encode(out);
        }
    }
}

std::vector<std::uint8_t> SimMessage::encode() const {
    std::vector<std::uint8_t> out;
    encode(out);
    return out;
}

SimMessage SimMessage::decode(std::span<const std::uint8_t> bytes) {
    SimMessageReader reader(bytes);
    SimMessage message = reader.dictionary(1);
    // The outer message has no length of its own, so leftover bytes are the sign that the buffer
    // holds more than one message.
    if (!reader.atEnd()) {
        throw SimMessageError("trailing bytes after message");
    }
    return message;
}

// Order matters: the same entries set in a different order compare unequal.
bool operator==(const SimMessage& a, const SimMessage& b) {
    if (a.entries_.size() != b.entries_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.entries_.size(); ++i) {
        const auto& [keyA, valueA] = a.entries_[i];
        const auto& [keyB, valueB] = b.entries_[i];
        if (keyA != keyB || valueA.index() != valueB.index()) {
            return false;
        }
        // Nested messages are compared by content, because comparing the variants would compare
        // the shared pointers' addresses.
        if (auto nestedA = std::get_if<std::shared_ptr<const SimMessage>>(&valueA)) {
            if (!(**nestedA == *std::get<std::shared_ptr<const SimMessage>>(valueB))) {
                return false;
            }
        } else if (valueA != valueB) {
            return false;
        }
    }
    return true;
}

} // namespace obrisk

#pragma once

// The JSON of the accessibility worker's lines, read and written straight into its records.
//
// The lines carry unsigned 64-bit trait masks, which the shared JSONValue (signed 64-bit integers)
// cannot hold exactly, and a reply can be megabytes of readings that need no document in between,
// so both sides stream: the reader pulls tokens of one RFC 8259 text, the writer appends compact
// JSON (no whitespace, so a line never holds a line feed).
//
//   SimAXJSONReader in(line);
//   in.beginObject();
//   std::string key;
//   while (in.nextMember(key)) {
//       if (key == "id") id = in.readUnsigned(); else in.skipValue();
//   }
//   in.finish();                                   // nothing but white space may follow
//
// Every reading failure throws JSONDecodeError naming what was wrong and where.

#include "Runtime/JSONCoding.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace obrisk {

class SimAXJSONReader {
public:
    enum class Token : std::uint8_t { object, array, string, number, boolean, null, end };

    explicit SimAXJSONReader(std::string_view text) : text_(text) { }

    // What the next value is, without consuming it.
    Token peek();

    void beginObject();
    // Reads the next member's key (false at the closing brace, which it consumes).
    bool nextMember(std::string& key);
    // The same, the key seen in place: valid until the next key is read.
    bool nextMember(std::string_view& key);
    void beginArray();
    // True when another element follows (false at the closing bracket, which it consumes).
    bool nextElement();

    std::string readString();
    bool readBool();
    // True and consumed when the next value is null.
    bool readNull();
    double readDouble();
    // An integer token, or a floating token holding a whole number below 2^53 in magnitude.
    std::int64_t readInteger();
    std::uint64_t readUnsigned();
    void skipValue();
    // Throws unless only white space remains.
    void finish();

    [[noreturn]] void fail(std::string_view what) const;

    // Consumes `literal` when the text goes on with exactly those bytes; false, consuming nothing,
    // otherwise. For a text whose writer is known: its fixed parts are matched whole.
    bool skipLiteral(std::string_view literal) noexcept {
        if (text_.size() - at_ < literal.size() || text_.compare(at_, literal.size(), literal) != 0) {
            return false;
        }
        at_ += literal.size();
        return true;
    }
    // Where the reader stands, to come back to with rewind().
    struct Mark {
        std::size_t at;
        bool first;
    };
    Mark mark() const noexcept { return {at_, first_}; }
    void rewind(Mark mark) noexcept {
        at_ = mark.at;
        first_ = mark.first;
    }

private:
    void skipSpace() noexcept;
    // The compact lines hold no white space: the next character is nearly always the one expected.
    void expect(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return;
        }
        expectAfterSpace(c);
    }
    void expectAfterSpace(char c);
    bool startMember();
    std::string_view readKey();
    // One number's text with what a single pass over it tells.
    struct Number {
        std::string_view token;
        std::uint64_t digits = 0; // every digit before any exponent, as one whole number
        int count = 0; // how many digits those were (exact in `digits` up to 19)
        int fraction = 0; // how many of them follow the decimal point
        bool negative = false;
        bool exponent = false;
    };
    Number numberToken();
    template <class Integer>
    Integer readWhole(const char* expected);
    void appendEscape(std::string& out);
    void skipDepthLimited(int depth);

    std::string_view text_;
    std::size_t at_ = 0;
    // Right after an opening brace or bracket: the next member or element needs no comma.
    bool first_ = false;
    // A key that held escapes, decoded.
    std::string key_;
};

namespace SimAXJSONWriter {

// A JSON string; invalid UTF-8 is written as U+FFFD, control characters escaped.
void appendString(std::string& out, std::string_view text);
// Shortest form that reads back exactly; throws std::domain_error for a value that is not finite.
void appendDouble(std::string& out, double value);
void appendInteger(std::string& out, std::int64_t value);
void appendUnsigned(std::string& out, std::uint64_t value);

} // namespace SimAXJSONWriter

} // namespace obrisk

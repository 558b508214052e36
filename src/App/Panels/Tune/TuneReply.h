#pragma once

// Reads the fields of a helper's JSON reply the way the Tune sections decode them: every field asked
// for is required and of one type, keys are the reply's own, and anything else in the reply is
// ignored. A reply that is not JSON, not an object, or lacks a field or has it in another type
// throws TuneReplyError with a text for the person.
//
//   TuneReply reply(bytes);
//   std::string path = reply.text("archive_directory");
//   std::uint64_t bytes = reply.unsignedCount("allocated_bytes");
//
// Light header.

#include "Runtime/JSONValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class TuneReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TuneReply {
public:
    explicit TuneReply(std::string_view bytes);

    std::string text(std::string_view key) const;
    std::optional<std::string> optionalText(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    // 0 to 2^64 - 1 (counts above the signed range arrive as whole floating values).
    std::uint64_t unsignedCount(std::string_view key) const;
    bool flag(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    TuneReply object(std::string_view key) const;
    std::vector<TuneReply> objects(std::string_view key) const;

private:
    // A nested object of the same reply, read alike without copying it.
    TuneReply(std::shared_ptr<const JSONValue> root, const JSONValue& object, std::string path);
    const JSONValue& field(std::string_view key) const;
    [[noreturn]] void wrongType(std::string_view key, std::string_view expected) const;

    std::shared_ptr<const JSONValue> root_;
    const JSONValue* value_ = nullptr;
    std::string path_;
};

} // namespace obrisk

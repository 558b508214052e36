/*
 * Parses a helper's reply once and reads typed fields out of the parsed tree, throwing
 * TuneReplyError at the first field that doesn't fit. Readers of nested objects share ownership of
 * the whole tree and point into it, so they stay valid after the outer reader is gone. Each also
 * carries its dotted path from the root, which serves only the error texts.
 */
#include "App/Panels/Tune/TuneReply.h"

#include <cmath>

namespace obrisk {

TuneReply::TuneReply(std::string_view bytes) {
    try {
        root_ = std::make_shared<const JSONValue>(JSONValue::parse(bytes));
    } catch (const JSONParseError&) {
        throw TuneReplyError("The helper's reply isn't valid JSON.");
    }
    // A plain pointer into the tree that root_ owns; copies of the reader share root_, so it holds
    // for them too.
    value_ = root_.get();
    if (!value_->asObject()) {
        throw TuneReplyError("The helper's reply isn't a JSON object.");
    }
}

// The object must belong to root's tree, because value_ keeps only its address and root_ alone
// keeps it alive.
TuneReply::TuneReply(std::shared_ptr<const JSONValue> root, const JSONValue& object, std::string path)
    : root_(std::move(root)), value_(&object), path_(std::move(path)) {
    if (!value_->asObject()) {
        throw TuneReplyError("The helper's reply has \"" + path_ + "\" that isn't an object.");
    }
}

// Only an absent key fails here: a key holding null is returned, and the caller's type check
// refuses it. With path "sets" and key "bytes" the error names "sets.bytes".
const JSONValue& TuneReply::field(std::string_view key) const {
    const JSONValue* found = (*value_)[key];
    if (!found) {
        throw TuneReplyError("The helper's reply has no \"" + (path_.empty() ? "" : path_ + ".") +
                             std::string(key) + "\".");
    }
    return *found;
}

void TuneReply::wrongType(std::string_view key, std::string_view expected) const {
    throw TuneReplyError("The helper's reply has \"" + (path_.empty() ? "" : path_ + ".") + std::string(key) +
                         "\" that isn't " + std::string(expected) + ".");
}

std::string TuneReply::text(std::string_view key) const {
    const JSONValue& value = field(key);
    if (!value.asString()) {
        wrongType(key, "text");
    }
    return *value.asString();
}

// Absent and null both give no value, but a value of another type still throws through text().
std::optional<std::string> TuneReply::optionalText(std::string_view key) const {
    const JSONValue* found = (*value_)[key];
    if (!found || found->isNull()) {
        return std::nullopt;
    }
    return text(key);
}

std::int64_t TuneReply::integer(std::string_view key) const {
    const JSONValue& value = field(key);
    // The kind decides, so a number held as floating is refused even when it is whole.
    if (value.kind() != JSONValue::Kind::integer) {
        wrongType(key, "a whole number");
    }
    return *value.asInt();
}

std::uint64_t TuneReply::unsignedCount(std::string_view key) const {
    const JSONValue& value = field(key);
    if (value.kind() == JSONValue::Kind::integer && *value.asInt() >= 0) {
        return static_cast<std::uint64_t>(*value.asInt());
    }
    // The parser keeps integers past the signed range as the nearest double.
    constexpr double signedLimit = 9223372036854775808.0;
    if (value.kind() == JSONValue::Kind::floating) {
        const double number = *value.asDouble();
        // Only whole doubles from 2^63 up to but not including 2^64 pass, so a floating 5.0 is
        // refused and the cast stays in range. Doubles here lie 2048 apart: 2^63 comes back
        // exactly, while 2^63 + 1 has already been rounded to 2^63.
        if (number >= signedLimit && number < 2 * signedLimit && std::floor(number) == number) {
            return static_cast<std::uint64_t>(number);
        }
        if (number == 2 * signedLimit) { // 2^64 - 1 rounds up to 2^64
            return UINT64_MAX;
        }
    }
    wrongType(key, "a byte count");
}

bool TuneReply::flag(std::string_view key) const {
    const JSONValue& value = field(key);
    if (value.kind() != JSONValue::Kind::boolean) {
        wrongType(key, "true or false");
    }
    return *value.asBool();
}

std::vector<std::string> TuneReply::texts(std::string_view key) const {
    const JSONValue& value = field(key);
    if (!value.asArray()) {
        wrongType(key, "a list");
    }
    std::vector<std::string> list;
    for (const JSONValue& item : *value.asArray()) {
        if (!item.asString()) {
            // One item that isn't text fails the whole list; an empty list gives an empty result.
            wrongType(key, "a list of texts");
        }
        list.push_back(*item.asString());
    }
    return list;
}

TuneReply TuneReply::object(std::string_view key) const {
    return TuneReply(root_, field(key), (path_.empty() ? "" : path_ + ".") + std::string(key));
}

std::vector<TuneReply> TuneReply::objects(std::string_view key) const {
    const JSONValue& value = field(key);
    if (!value.asArray()) {
        wrongType(key, "a list");
    }
    std::vector<TuneReply> list;
    const std::string path = (path_.empty() ? "" : path_ + ".") + std::string(key);
    for (const JSONValue& item : *value.asArray()) {
        // Every item gets the list's own path, without its index, so an error doesn't tell which
        // item was at fault.
        list.push_back(TuneReply(root_, item, path));
    }
    return list;
}

} // namespace obrisk

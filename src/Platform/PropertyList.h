#pragma once

// Property lists as the Apple tools and app bundles write them: XML, binary, and the old
// OpenStep text form that the simulator tool prints.
//
//   auto list = parsePropertyList(bytes);            // std::nullopt when unreadable
//   if (list && list->isDictionary())
//       if (const PropertyList* name = list->find("CFBundleName"); name && name->isString()) ...

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

class PropertyList {
public:
    enum class Type { string, integer, real, boolean, data, date, array, dictionary };

    static PropertyList string(std::string text) { return PropertyList(Type::string, std::move(text)); }
    static PropertyList data(std::string bytes) { return PropertyList(Type::data, std::move(bytes)); }
    static PropertyList integer(std::int64_t value);
    static PropertyList real(double value);
    static PropertyList date(double secondsSince2001);
    static PropertyList boolean(bool value);
    static PropertyList array(std::vector<PropertyList> items);
    static PropertyList dictionary(std::vector<std::pair<std::string, PropertyList>> entries);

    Type type() const noexcept { return type_; }
    bool isString() const noexcept { return type_ == Type::string; }
    bool isDictionary() const noexcept { return type_ == Type::dictionary; }
    bool isArray() const noexcept { return type_ == Type::array; }

    // The text of a string, the bytes of data.
    const std::string& text() const noexcept { return text_; }
    std::int64_t integerValue() const noexcept { return integer_; }
    double realValue() const noexcept { return real_; }
    bool booleanValue() const noexcept { return integer_ != 0; }
    const std::vector<PropertyList>& items() const noexcept { return items_; }
    // In the order of the source; keys are unique.
    const std::vector<std::pair<std::string, PropertyList>>& entries() const noexcept { return entries_; }
    const PropertyList* find(std::string_view key) const noexcept;

private:
    PropertyList(Type type, std::string text = {}) : type_(type), text_(std::move(text)) { }

    Type type_;
    std::string text_;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::vector<PropertyList> items_;
    std::vector<std::pair<std::string, PropertyList>> entries_;
};

// Reads any of the three forms; std::nullopt when the bytes are none of them.
std::optional<PropertyList> parsePropertyList(std::string_view bytes);

// The XML form (what plist files hold and tools print); binary for the compact form. Both throw
// std::invalid_argument for a list they cannot write as given: a string or key that is not UTF-8
// text or holds a NUL, or a dictionary with a key twice.
std::string writeXMLPropertyList(const PropertyList& list);
std::string writeBinaryPropertyList(const PropertyList& list);
// What of `list` the writers refuse ("a key that is not UTF-8 text", ...), or nothing: for a caller
// that words its own failure.
std::optional<std::string> whyUnwritable(const PropertyList& list);

// The OpenStep text form alone.
std::optional<PropertyList> parseOpenStepPropertyList(std::string_view text);

} // namespace obrisk

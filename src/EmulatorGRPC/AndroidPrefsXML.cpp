#include "EmulatorGRPC/AndroidPrefsXML.h"

#include "EmulatorGRPC/TextScan.h"
#include "Runtime/Log.h"
#include "Runtime/Text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace obrisk {

namespace {

// Text that an XML 1.0 document can carry: valid UTF-8 made of the characters XML allows (no NUL,
// no other control character but tab, line feed and carriage return, no U+FFFE or U+FFFF). A key
// or value outside it would be cut short at a NUL or make the written file unreadable, and the
// device would lose every preference of the app.
bool xmlCharacters(std::string_view text) {
    if (!textscan::isValidUTF8(text)) {
        return false;
    }
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                       (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
        if (!allowed) {
            return false;
        }
        i += length;
    }
    return true;
}

// libxml2 reports what its encoders and input buffers meet (a file declaring a character set its
// bytes do not follow) to the thread's error handlers whatever the parse options say, and by
// default those write to standard error. While one of our calls runs, its thread's handlers are
// ours: a message goes to the log, at debug level, since an unreadable file is already answered
// as one. The handlers are per thread, and the calls run on whichever thread the pool gives them.
class QuietErrors {
public:
    QuietErrors()
        : structured_(xmlStructuredError), structuredContext_(xmlStructuredErrorContext),
          generic_(xmlGenericError), genericContext_(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(nullptr, &QuietErrors::structured);
        xmlSetGenericErrorFunc(nullptr, &QuietErrors::generic);
    }
    ~QuietErrors() {
        xmlSetStructuredErrorFunc(structuredContext_, structured_);
        xmlSetGenericErrorFunc(genericContext_, generic_);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    static void structured(void*, xmlErrorPtr error) {
        if (error && error->message) {
            logMessage(LogLevel::debug, "prefs-xml", text::trim(error->message));
        }
    }
    __attribute__((format(printf, 2, 3))) static void generic(void*, const char* format, ...) {
        if (!format || logThreshold() > LogLevel::debug) {
            return;
        }
        char message[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(message, sizeof message, format, arguments);
        va_end(arguments);
        logMessage(LogLevel::debug, "prefs-xml", text::trim(message));
    }

    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
    xmlGenericErrorFunc generic_;
    void* genericContext_;
};

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Blank text between elements is dropped; no network access and no entity substitution,
// so a file cannot make the parser fetch or expand anything.
Doc parse(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    return Doc(xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                             nullptr, nullptr,
                             XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

const xmlChar* xml(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

std::optional<std::string> property(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, xml(name));
    if (!value) {
        return std::nullopt;
    }
    std::string result(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

std::optional<std::string> content(xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (!value) {
        return std::nullopt;
    }
    std::string result(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

std::optional<const char*> elementForType(std::string_view type) {
    std::string lower(type);
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "int") {
        return "int";
    }
    if (lower == "long") {
        return "long";
    }
    if (lower == "float") {
        return "float";
    }
    if (lower == "bool" || lower == "boolean") {
        return "boolean";
    }
    if (lower == "string") {
        return "string";
    }
    return std::nullopt;
}

bool readsAsFloat(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    std::string copy(text);
    char* end = nullptr;
    strtof_l(copy.c_str(), &end, cLocale);
    return end == copy.c_str() + copy.size();
}

bool fits(const char* element, std::string_view value) {
    std::string_view kind = element;
    if (kind == "int") {
        auto number = textscan::parseDecimal(value);
        return number && *number >= std::numeric_limits<std::int32_t>::min() &&
               *number <= std::numeric_limits<std::int32_t>::max();
    }
    if (kind == "long") {
        return textscan::parseDecimal(value).has_value();
    }
    if (kind == "float") {
        return readsAsFloat(value);
    }
    if (kind == "boolean") {
        return value == "true" || value == "false";
    }
    return true;
}

} // namespace

std::vector<AndroidPrefsXML::Entry> AndroidPrefsXML::entries(std::span<const std::uint8_t> file) {
    QuietErrors quiet;
    std::vector<Entry> result;
    Doc doc = parse(file);
    if (!doc) {
        return result;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) {
        return result;
    }
    for (xmlNode* child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        auto key = property(child, "name");
        if (!key) {
            continue;
        }
        std::string_view name = reinterpret_cast<const char*>(child->name);
        if (name == "string") {
            result.push_back({*key, "string", content(child).value_or("")});
        } else if (name == "boolean") {
            result.push_back({*key, "bool", property(child, "value").value_or("")});
        } else if (name == "int" || name == "long" || name == "float") {
            result.push_back({*key, std::string(name), property(child, "value").value_or("")});
        } else if (name == "set") {
            std::string joined;
            bool first = true;
            for (xmlNode* item = child->children; item; item = item->next) {
                auto text = content(item);
                if (!text) {
                    continue;
                }
                if (!first) {
                    joined.push_back('\n');
                }
                joined += *text;
                first = false;
            }
            result.push_back({*key, "set", joined});
        }
    }
    return result;
}

std::optional<WireBytes> AndroidPrefsXML::setting(std::string_view key, std::string_view type,
                                                  std::string_view value,
                                                  const std::optional<WireBytes>& file) {
    auto element = elementForType(type);
    if (!element || !fits(*element, value) || !xmlCharacters(key) || !xmlCharacters(value)) {
        return std::nullopt;
    }
    QuietErrors quiet;
    Doc doc = file ? parse(*file) : nullptr;
    if (!doc) {
        doc.reset(xmlNewDoc(xml("1.0")));
        xmlDocSetRootElement(doc.get(), xmlNewDocNode(doc.get(), nullptr, xml("map"), nullptr));
    }
    if (doc->version) {
        xmlFree(const_cast<xmlChar*>(doc->version));
    }
    doc->version = xmlStrdup(xml("1.0"));
    doc->standalone = 1;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) {
        return std::nullopt;
    }

    std::string keyText(key);
    for (xmlNode* child = root->last; child;) {
        xmlNode* previous = child->prev;
        if (child->type == XML_ELEMENT_NODE) {
            if (auto name = property(child, "name"); name && *name == keyText) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
        }
        child = previous;
    }

    std::string valueText(value);
    xmlNode* node = xmlNewDocNode(doc.get(), nullptr, xml(*element), nullptr);
    xmlSetProp(node, xml("name"), xml(keyText.c_str()));
    if (std::string_view(*element) == "string") {
        xmlNodeAddContentLen(node, xml(valueText.c_str()), static_cast<int>(valueText.size()));
    } else {
        xmlSetProp(node, xml("value"), xml(valueText.c_str()));
    }
    xmlAddChild(root, node);

    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &out, &size, "utf-8", 1);
    if (!out) {
        return std::nullopt;
    }
    WireBytes bytes(out, out + size);
    xmlFree(out);
    return bytes;
}

} // namespace obrisk

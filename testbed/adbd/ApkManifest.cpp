/*
 * Reads the manifest out of an Android package and, for fixtures, writes a small package with a
 * manifest, an icon and a resource table. Reading goes from readApk, which takes
 * AndroidManifest.xml out of the archive, to readBinaryManifest, which walks its chunks and
 * resolves names through ApkStringPool; both return either the manifest or a message saying what
 * is wrong. Writing goes the other way: makeBinaryManifest and apkIconTable nest chunks built by
 * apkChunk, and makeApk zips the results in memory. Lengths and offsets read from the input are
 * checked against its size before use.
 */
#include "ApkManifest.h"

#include <zip.h>

#include "Platform/Image/ImageCodec.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace obrisk::testbed {

namespace {

// Chunk types of the binary XML format.
constexpr std::uint16_t apkXmlChunk = 0x0003;
constexpr std::uint16_t apkStringPoolChunk = 0x0001;
constexpr std::uint16_t apkResourceMapChunk = 0x0180;
constexpr std::uint16_t apkStartNamespaceChunk = 0x0100;
constexpr std::uint16_t apkEndNamespaceChunk = 0x0101;
constexpr std::uint16_t apkStartElementChunk = 0x0102;
constexpr std::uint16_t apkEndElementChunk = 0x0103;
// A bit in the string pool's flags; without it the strings are UTF-16.
constexpr std::uint32_t apkUtf8Flag = 1u << 8;
// Stands for "no string" wherever an index into the pool is expected.
constexpr std::uint32_t apkNoIndex = 0xFFFFFFFF;
// Typed values.
constexpr std::uint8_t apkTypeString = 0x03;
constexpr std::uint8_t apkTypeIntDec = 0x10;
constexpr std::uint8_t apkTypeIntHex = 0x11;
constexpr std::uint8_t apkTypeIntBoolean = 0x12;
// The framework's attribute identifiers, for manifests whose attribute names were stripped.
constexpr std::uint32_t apkLabelID = 0x01010001;
constexpr std::uint32_t apkVersionCodeID = 0x0101021B;
constexpr std::uint32_t apkVersionNameID = 0x0101021C;
constexpr std::uint32_t apkDebuggableID = 0x0101000F;
constexpr std::uint32_t apkIconID = 0x01010002;
constexpr std::uint8_t apkTypeReference = 0x01;
// Chunks of the resource table.
constexpr std::uint16_t apkTableChunk = 0x0002;
constexpr std::uint16_t apkTablePackageChunk = 0x0200;
constexpr std::uint16_t apkTableTypeChunk = 0x0201;
constexpr std::uint16_t apkTableTypeSpecChunk = 0x0202;
// The package's launcher icon: its one resource, mipmap/ic_launcher (0x7f010000), for the
// extra-extra-extra-high density a phone's launcher asks for.
constexpr std::uint32_t apkIconResource = 0x7F010000;
constexpr std::uint16_t apkIconDensity = 640;
constexpr const char* apkIconPath = "res/mipmap-xxxhdpi-v4/ic_launcher.png";
constexpr int apkIconSide = 192;
constexpr const char* apkAndroidNamespace = "http://schemas.android.com/apk/res/android";
// A manifest larger than this is no manifest a test installs.
constexpr std::uint64_t apkManifestLimit = 4u << 20;

// Little-endian: the bytes 34 12 give 0x1234. Neither this nor apkU32 checks the range, so callers
// first make sure that the bytes are there.
std::uint16_t apkU16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t apkU32(std::string_view bytes, std::size_t at) {
    return apkU16(bytes, at) | static_cast<std::uint32_t>(apkU16(bytes, at + 2)) << 16;
}

// The size of the code point picks one to four bytes; 0x20AC takes three and becomes E2 82 AC.
void apkAppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The document's string pool, read on demand with every offset checked.
class ApkStringPool {
public:
    // Keeps a view of the chunk and not a copy, so the document has to outlive the pool. The fixed
    // header is 28 bytes, with the count at 8, the flags at 16 and the start of the strings at 20.
    bool load(std::string_view chunk) {
        if (chunk.size() < 28) {
            return false;
        }
        chunk_ = chunk;
        count_ = apkU32(chunk, 8);
        utf8_ = (apkU32(chunk, 16) & apkUtf8Flag) != 0;
        stringsStart_ = apkU32(chunk, 20);
        std::size_t headerSize = apkU16(chunk, 2);
        offsets_ = headerSize;
        // Guarantees that the offset of every index below the count lies inside the chunk, which
        // at() relies on. Dividing avoids an overflow in the product: 100 bytes with a 28-byte
        // header allow 18 strings. The min keeps a header size beyond the chunk from wrapping the
        // subtraction.
        return count_ <= (chunk.size() - std::min(chunk.size(), headerSize)) / 4 &&
               stringsStart_ <= chunk.size();
    }

    // A pool that was never loaded has a count of 0, so each lookup before the pool's chunk yields
    // nothing. The same goes for apkNoIndex, which no accepted count reaches.
    std::optional<std::string> at(std::uint32_t index) const {
        if (index >= count_) {
            return std::nullopt;
        }
        // The stored offset counts from the start of the string data and hasn't been checked yet;
        // the two readers check the position themselves.
        std::size_t at = stringsStart_ + std::size_t{apkU32(chunk_, offsets_ + 4 * std::size_t{index})};
        return utf8_ ? utf8At(at) : utf16At(at);
    }

    std::uint32_t size() const { return count_; }

private:
    std::optional<std::string> utf8At(std::size_t at) const {
        // Length in UTF-16 units (skipped), then in bytes; each one or two bytes long.
        for (int field = 0; field < 2; ++field) {
            if (at >= chunk_.size()) {
                return std::nullopt;
            }
            std::size_t length = static_cast<unsigned char>(chunk_[at++]);
            // A set high bit means that a second byte follows: 81 05 gives 0x105, or 261.
            if (length & 0x80) {
                if (at >= chunk_.size()) {
                    return std::nullopt;
                }
                length = (length & 0x7F) << 8 | static_cast<unsigned char>(chunk_[at++]);
            }
            if (field == 1) {
                // Compared with what is left rather than added to the position, so a huge length
                // can't wrap around.
                if (length > chunk_.size() - at) {
                    return std::nullopt;
                }
                return std::string(chunk_.substr(at, length));
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> utf16At(std::size_t at) const {
        if (at + 2 > chunk_.size()) {
            return std::nullopt;
        }
        std::size_t length = apkU16(chunk_, at);
        at += 2;
        // As in the one-byte form, the high bit announces a second unit, here carrying the low 16
        // bits: 0x8001 and 0x0002 give 0x10002.
        if (length & 0x8000) {
            if (at + 2 > chunk_.size()) {
                return std::nullopt;
            }
            length = (length & 0x7FFF) << 16 | apkU16(chunk_, at);
            at += 2;
        }
        // The length counts units of two bytes, so it is held against half of the bytes left.
        if (length > (chunk_.size() - at) / 2) {
            return std::nullopt;
        }
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            std::uint32_t unit = apkU16(chunk_, at + 2 * i);
            // Joins a surrogate pair into one code point: D83D DE00 becomes 0x1F600. The extra
            // step of the index skips the second half, and the check on i keeps the look ahead
            // inside the string.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length) {
                std::uint32_t low = apkU16(chunk_, at + 2 * (i + 1));
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            apkAppendUtf8(text, unit);
        }
        return text;
    }

    std::string_view chunk_;
    std::uint32_t count_ = 0;
    bool utf8_ = false;
    std::size_t stringsStart_ = 0;
    // Where the table of string offsets begins, which is right after the chunk's header.
    std::size_t offsets_ = 0;
};

// A package name as the platform accepts it: two or more dot-separated parts, each a letter
// followed by letters, digits and underscores. Nothing else reaches a folder name.
bool apkValidPackage(const std::string& name) {
    std::size_t parts = 0;
    std::size_t start = 0;
    // The equals sign lets a name ending in a dot go round once more with an empty part, so "a.b."
    // is refused.
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        std::string_view part =
            std::string_view(name).substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || !std::isalpha(static_cast<unsigned char>(part[0]))) {
            return false;
        }
        for (char c : part) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
                return false;
            }
        }
        ++parts;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // "local" alone is refused and "local.app" passes.
    return parts >= 2;
}

} // namespace

// One pass over the top-level chunks, which follow each other flat, with elements nested only by
// their start and end chunks. The string pool and the resource map have to come before the
// elements that use them, because names are resolved as they are met.
std::variant<ApkManifest, std::string> readBinaryManifest(std::string_view xml) {
    if (xml.size() < 8 || apkU16(xml, 0) != apkXmlChunk || apkU32(xml, 4) > xml.size()) {
        return std::string("not a binary XML document");
    }
    // Bytes after the declared size are ignored, and the checks below hold against that size.
    xml = xml.substr(0, apkU32(xml, 4));
    ApkStringPool strings;
    std::vector<std::uint32_t> resourceIDs;
    std::optional<ApkManifest> manifest;
    // Elements open at this point: the root is met at depth 1 and its children at depth 2.
    int depth = 0;
    for (std::size_t at = apkU16(xml, 2); at + 8 <= xml.size();) {
        std::uint16_t type = apkU16(xml, at);
        std::size_t headerSize = apkU16(xml, at + 2);
        std::size_t size = apkU32(xml, at + 4);
        // A size below 8 can't even hold the common header, and a size of 0 would keep the loop in
        // place forever. After this check the chunk lies wholly inside the document.
        if (size < 8 || size > xml.size() - at || headerSize > size) {
            return std::string("a chunk runs past the document");
        }
        std::string_view chunk = xml.substr(at, size);
        // Moves on before the chunk is handled, so that the `continue` further down goes to the
        // next chunk.
        at += size;
        if (type == apkStringPoolChunk) {
            if (!strings.load(chunk)) {
                return std::string("the string pool is malformed");
            }
        } else if (type == apkResourceMapChunk) {
            for (std::size_t i = headerSize; i + 4 <= chunk.size(); i += 4) {
                // Entry i of this map is the identifier of the attribute name at index i of the
                // string pool.
                resourceIDs.push_back(apkU32(chunk, i));
            }
        } else if (type == apkEndElementChunk) {
            --depth;
        } else if (type == apkStartElementChunk) {
            ++depth;
            // The fixed part of an element takes 20 bytes after the header; the reads below stay
            // within it.
            if (headerSize + 20 > chunk.size()) {
                return std::string("an element is cut short");
            }
            std::size_t ext = headerSize;
            auto name = strings.at(apkU32(chunk, ext + 4));
            std::size_t attributeStart = apkU16(chunk, ext + 8), attributeSize = apkU16(chunk, ext + 10),
                        attributeCount = apkU16(chunk, ext + 12);
            // Only the root and an application directly under it are read. Other elements, an
            // activity for instance, just change the depth.
            bool isManifest = depth == 1 && name == "manifest";
            bool isApplication = depth == 2 && name == "application" && manifest;
            if (!isManifest && !isApplication) {
                continue;
            }
            if (depth == 1) {
                manifest.emplace();
            }
            // Each attribute needs at least 20 bytes, but the declared size is used as the step,
            // so longer ones are read too. The start and the count are 16-bit values counted from
            // the element's fixed part.
            if (attributeSize < 20 || ext + attributeStart + attributeCount * attributeSize > chunk.size()) {
                return std::string("an element's attributes run past it");
            }
            for (std::size_t i = 0; i < attributeCount; ++i) {
                // Within an attribute the namespace is at 0, the name at 4, the raw text at 8, the
                // value's type at 15 and its data at 16.
                std::size_t a = ext + attributeStart + i * attributeSize;
                std::uint32_t nameIndex = apkU32(chunk, a + 4), raw = apkU32(chunk, a + 8);
                std::uint8_t dataType = static_cast<std::uint8_t>(chunk[a + 15]);
                std::uint32_t data = apkU32(chunk, a + 16);
                // Names beyond the map get 0, which matches none of the identifiers, and are then
                // told apart by their text alone.
                std::uint32_t id = nameIndex < resourceIDs.size() ? resourceIDs[nameIndex] : 0;
                std::string attribute = strings.at(nameIndex).value_or("");
                if (isApplication && (id == apkDebuggableID || attribute == "debuggable")) {
                    // A boolean; a literal "true" where the manifest kept its text.
                    manifest->debuggable = dataType == apkTypeIntBoolean
                                               ? data != 0
                                               : raw != apkNoIndex && strings.at(raw) == "true";
                    continue;
                }
                std::optional<std::string> value;
                // The text as written in the source wins over the typed value. Numbers become
                // decimal whichever way they were typed, so a hexadecimal 0x10 reads as "16".
                if (raw != apkNoIndex) {
                    value = strings.at(raw);
                } else if (dataType == apkTypeString) {
                    value = strings.at(data);
                } else if (dataType == apkTypeIntDec || dataType == apkTypeIntHex) {
                    value = std::to_string(data);
                }
                if (!value) {
                    continue; // a reference or another kind of value: nothing literal to read
                }
                // The package attribute counts only without a namespace, unlike the others, which
                // are matched by identifier or name whatever their namespace.
                if (isManifest && attribute == "package" && apkU32(chunk, a) == apkNoIndex) {
                    manifest->package = *value;
                } else if (isManifest && (id == apkVersionCodeID || attribute == "versionCode")) {
                    manifest->versionCode = *value;
                } else if (isManifest && (id == apkVersionNameID || attribute == "versionName")) {
                    manifest->versionName = *value;
                } else if (isApplication && (id == apkLabelID || attribute == "label")) {
                    manifest->label = *value;
                }
            }
        } else if (type != apkStartNamespaceChunk && type != apkEndNamespaceChunk && type != 0x0104) {
            return std::string("unknown chunk in the document");
        }
    }
    if (!manifest) {
        return std::string("no manifest element");
    }
    // Checked once at the end, so a manifest that never named its package, and so has an empty
    // one, is refused here too.
    if (!apkValidPackage(manifest->package)) {
        return std::string("invalid package name \"" + manifest->package + "\"");
    }
    return *manifest;
}

// The archive is read in place from the caller's bytes, which therefore have to stay until this
// returns. The manifest is unpacked into a string of its own and parsed from there.
std::variant<ApkManifest, std::string> readApk(std::string_view archive) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!zip) {
        // Opening takes over the source only when it succeeds, so after a failure it still has to
        // be freed here.
        if (source) {
            zip_source_free(source);
        }
        zip_error_fini(&error);
        return std::string("not a zip archive");
    }
    // Closes the archive on each return below; it was opened read-only, so there is nothing to
    // write back.
    std::unique_ptr<zip_t, decltype(&zip_discard)> open(zip, &zip_discard);
    zip_error_fini(&error);
    zip_stat_t stat;
    zip_int64_t index = zip_name_locate(zip, "AndroidManifest.xml", 0);
    // The size has to be known as well, since it sets the limit check and the buffer.
    if (index < 0 || zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE)) {
        return std::string("no AndroidManifest.xml in the archive");
    }
    // Tested before the buffer is allocated, so that a huge declared size costs no memory.
    if (stat.size > apkManifestLimit) {
        return std::string("AndroidManifest.xml is too large");
    }
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        return std::string("AndroidManifest.xml cannot be read");
    }
    std::string xml(static_cast<std::size_t>(stat.size), '\0');
    zip_int64_t got = zip_fread(file, xml.data(), stat.size);
    zip_fclose(file);
    // A short read or an error, which is negative, leaves the text incomplete, so neither is
    // parsed.
    if (got != static_cast<zip_int64_t>(stat.size)) {
        return std::string("AndroidManifest.xml cannot be read");
    }
    return readBinaryManifest(xml);
}

// ---- Writing (fixtures) ----

namespace {

void apkPut16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void apkPut32(std::string& out, std::uint32_t value) {
    apkPut16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    apkPut16(out, static_cast<std::uint16_t>(value >> 16));
}

// A chunk of `type` whose header is `header` (after the 8 common bytes) and whose body follows.
std::string apkChunk(std::uint16_t type, const std::string& header, const std::string& body) {
    std::string out;
    apkPut16(out, type);
    // Both sizes include the 8 common bytes. A resource map of five identifiers has a header size
    // of 8 and a total of 28.
    apkPut16(out, static_cast<std::uint16_t>(8 + header.size()));
    apkPut32(out, static_cast<std::uint32_t>(8 + header.size() + body.size()));
    return out + header + body;
}

// A UTF-16 string pool of ASCII strings.
std::string apkWriteStrings(const std::vector<std::string>& strings) {
    std::string offsets, data;
    for (const auto& text : strings) {
        // Noted before the string is added, so it is the string's own start, counted from the
        // first one.
        apkPut32(offsets, static_cast<std::uint32_t>(data.size()));
        // The length leaves out the closing zero unit. It has to stay below 0x8000, because a set
        // high bit would be read as the first half of a longer length.
        apkPut16(data, static_cast<std::uint16_t>(text.size()));
        for (char c : text) {
            apkPut16(data, static_cast<std::uint8_t>(c));
        }
        apkPut16(data, 0);
    }
    // Fills up to a multiple of four, so that the chunk after the pool starts aligned.
    while (data.size() % 4) {
        data += '\0';
    }
    std::string header;
    apkPut32(header, static_cast<std::uint32_t>(strings.size()));
    apkPut32(header, 0); // styles
    apkPut32(header, 0); // UTF-16
    // The strings start after the 28-byte header and the offsets: with ten strings at 28 + 40 =
    // 68.
    apkPut32(header, static_cast<std::uint32_t>(28 + offsets.size()));
    apkPut32(header, 0);
    return apkChunk(apkStringPoolChunk, header, offsets + data);
}

// `ns`, `name` and `raw` are indexes into the string pool, or apkNoIndex for none. For a string
// value `raw` and `data` hold the same index; for other types only `data` counts.
struct ApkAttribute {
    std::uint32_t ns, name, raw;
    std::uint8_t type;
    std::uint32_t data;
};

// These two fields follow the 8 common bytes in the header of each element and namespace chunk,
// which makes it 16 bytes long.
std::string apkNodeHeader() {
    std::string header;
    apkPut32(header, 1); // line
    apkPut32(header, apkNoIndex); // comment
    return header;
}

std::string apkStartElement(std::uint32_t name, const std::vector<ApkAttribute>& attributes) {
    std::string body;
    apkPut32(body, apkNoIndex);
    apkPut32(body, name);
    // The attributes start 20 bytes into the body, after two indexes of four bytes and six fields
    // of two.
    apkPut16(body, 20); // attributes start
    apkPut16(body, 20); // attribute size
    apkPut16(body, static_cast<std::uint16_t>(attributes.size()));
    apkPut16(body, 0);
    apkPut16(body, 0);
    apkPut16(body, 0);
    for (const auto& attribute : attributes) {
        apkPut32(body, attribute.ns);
        apkPut32(body, attribute.name);
        apkPut32(body, attribute.raw);
        // The size of the typed value: these two bytes, a zero, the type and four bytes of data.
        // This puts the type at offset 15 of the attribute, where readBinaryManifest looks for it.
        apkPut16(body, 8);
        body += '\0';
        body += static_cast<char>(attribute.type);
        apkPut32(body, attribute.data);
    }
    return apkChunk(apkStartElementChunk, apkNodeHeader(), body);
}

std::string apkEndElement(std::uint32_t name) {
    std::string body;
    apkPut32(body, apkNoIndex);
    apkPut32(body, name);
    return apkChunk(apkEndElementChunk, apkNodeHeader(), body);
}

std::string apkNamespace(std::uint16_t type, std::uint32_t prefix, std::uint32_t uri) {
    std::string body;
    apkPut32(body, prefix);
    apkPut32(body, uri);
    return apkChunk(type, apkNodeHeader(), body);
}

} // namespace

// Builds what readBinaryManifest reads back. Empty version and label fields and a false debuggable
// are left out instead of being written as empty values. The package is written unchecked, so an
// invalid name is noticed only on reading.
std::string makeBinaryManifest(const ApkManifest& manifest) {
    // Attribute names with framework identifiers come first, matching the resource map.
    enum : std::uint32_t {
        // These are indexes into the list of strings below, so both have to keep the same order.
        // The first five also match the resource map entry by entry.
        versionCode,
        versionName,
        label,
        debuggable,
        icon,
        prefix,
        uri,
        packageName,
        manifestName,
        application
    };
    std::vector<std::string> strings{
        "versionCode", "versionName",       "label",   "debuggable", "icon",
        "android",     apkAndroidNamespace, "package", "manifest",   "application"};
    // Appends the manifest's own texts after the fixed names, so that the enum's indexes stay
    // valid. Every call has to come before the pool is written.
    auto add = [&](const std::string& text) {
        strings.push_back(text);
        return static_cast<std::uint32_t>(strings.size() - 1);
    };
    std::vector<ApkAttribute> manifestAttributes;
    if (!manifest.versionCode.empty()) {
        // std::stoul throws when the version code doesn't begin with a number.
        manifestAttributes.push_back({uri, versionCode, apkNoIndex, apkTypeIntDec,
                                      static_cast<std::uint32_t>(std::stoul(manifest.versionCode))});
    }
    if (!manifest.versionName.empty()) {
        std::uint32_t value = add(manifest.versionName);
        manifestAttributes.push_back({uri, versionName, value, apkTypeString, value});
    }
    std::uint32_t packageValue = add(manifest.package);
    // Written without a namespace, which is what the reader asks of this attribute.
    manifestAttributes.push_back({apkNoIndex, packageName, packageValue, apkTypeString, packageValue});
    std::vector<ApkAttribute> applicationAttributes;
    if (!manifest.label.empty()) {
        std::uint32_t value = add(manifest.label);
        applicationAttributes.push_back({uri, label, value, apkTypeString, value});
    }
    if (manifest.debuggable) {
        applicationAttributes.push_back({uri, debuggable, apkNoIndex, apkTypeIntBoolean, 0xFFFFFFFF});
    }
    // A reference into the table that apkIconTable writes. It has neither text nor a literal
    // value, so readBinaryManifest passes over it.
    applicationAttributes.push_back({uri, icon, apkNoIndex, apkTypeReference, apkIconResource});
    std::string map;
    // The position in this list is the string index each identifier belongs to.
    for (std::uint32_t id : {apkVersionCodeID, apkVersionNameID, apkLabelID, apkDebuggableID, apkIconID}) {
        apkPut32(map, id);
    }
    // The pool and the map come first, since the elements refer to them, and the end chunks mirror
    // the start chunks in reverse.
    std::string body = apkWriteStrings(strings) + apkChunk(apkResourceMapChunk, "", map) +
                       apkNamespace(apkStartNamespaceChunk, prefix, uri) +
                       apkStartElement(manifestName, manifestAttributes) +
                       apkStartElement(application, applicationAttributes) + apkEndElement(application) +
                       apkEndElement(manifestName) + apkNamespace(apkEndNamespaceChunk, prefix, uri);
    return apkChunk(apkXmlChunk, "", body);
}

namespace {

// The resource table with the one icon resource: its path in the global strings, the package
// 0x7f with its type ("mipmap") and key ("ic_launcher") strings, the type's spec and one
// configuration (the icon's density) whose entry is that path.
std::string apkIconTable() {
    std::string package;
    apkPut32(package, 0x7F);
    std::string name = "local.obrisk.testbed";
    // The name field has a fixed width of 128 units, or 256 bytes, filled up with zeros.
    for (std::size_t i = 0; i < 128; ++i) {
        apkPut16(package, i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
    }
    const std::string types = apkWriteStrings({"mipmap"});
    const std::string keys = apkWriteStrings({"ic_launcher"});
    // 8 common bytes, 4 for the package's identifier, 256 for its name and five fields of 4. It
    // has to match what is put into `package`, because the offsets of both string pools build on
    // it.
    constexpr std::uint32_t packageHeader = 288;
    apkPut32(package, packageHeader); // type strings, from the chunk's start
    apkPut32(package, 1); // last public type
    // The key strings lie right behind the type strings, in the order in which the package's body
    // is joined below.
    apkPut32(package, static_cast<std::uint32_t>(packageHeader + types.size()));
    apkPut32(package, 1); // last public key
    apkPut32(package, 0); // type id offset

    std::string specHeader;
    specHeader += '\x01'; // type id
    specHeader += '\0';
    apkPut16(specHeader, 0);
    apkPut32(specHeader, 1); // entries
    std::string specFlags;
    apkPut32(specFlags, 0x00000100); // varies by density
    const std::string spec = apkChunk(apkTableTypeSpecChunk, specHeader, specFlags);

    std::string config(64, '\0');
    config[0] = 64; // its size
    // The density is stored low byte first: 640 is 0x0280, so 80 and then 02.
    config[14] = static_cast<char>(apkIconDensity & 0xFF);
    config[15] = static_cast<char>(apkIconDensity >> 8);
    // 8 common bytes and 12 of fields come before the 64 of the configuration.
    constexpr std::uint32_t typeHeader = 20 + 64;
    std::string typeFields;
    typeFields += '\x01';
    typeFields += '\0';
    apkPut16(typeFields, 0);
    apkPut32(typeFields, 1); // entries
    // The table of offsets lies between the header and the entries; with one entry it takes 4
    // bytes, so they start at 88.
    apkPut32(typeFields, typeHeader + 4); // where the entries start
    std::string entries;
    apkPut32(entries, 0); // the one entry's offset
    apkPut16(entries, 8); // entry size
    apkPut16(entries, 0); // flags
    apkPut32(entries, 0); // key: "ic_launcher"
    apkPut16(entries, 8); // value size
    entries += '\0';
    entries += static_cast<char>(apkTypeString);
    apkPut32(entries, 0); // the path in the global strings
    const std::string type = apkChunk(apkTableTypeChunk, typeFields + config, entries);

    const std::string packageChunk = apkChunk(apkTablePackageChunk, package, types + keys + spec + type);
    std::string tableHeader;
    apkPut32(tableHeader, 1); // packages
    // The path is the only global string, hence the index 0 in the entry above.
    return apkChunk(apkTableChunk, tableHeader, apkWriteStrings({apkIconPath}) + packageChunk);
}

// The launcher icon: a square of the package's own colour with a light disc, as PNG.
std::string apkIconPicture(const std::string& package) {
    // The colour is derived from the package's name alone, so a package gets the same icon each
    // time, and different names usually differ.
    std::uint32_t hash = 2166136261u;
    for (char c : package) {
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    // Each channel takes seven bits of the hash and lands between 64 and 191, so the white disc
    // stands out against it.
    const std::uint8_t blue = static_cast<std::uint8_t>(64 + (hash & 0x7F));
    const std::uint8_t green = static_cast<std::uint8_t>(64 + (hash >> 8 & 0x7F));
    const std::uint8_t red = static_cast<std::uint8_t>(64 + (hash >> 16 & 0x7F));
    // Starts all white and opaque. The loop repaints only the pixels outside the disc and leaves
    // their fourth byte alone.
    BGRAImage picture{apkIconSide, apkIconSide,
                      std::vector<std::uint8_t>(apkIconSide * apkIconSide * 4, 0xFF)};
    const double centre = (apkIconSide - 1) / 2.0;
    for (int y = 0; y < apkIconSide; ++y) {
        for (int x = 0; x < apkIconSide; ++x) {
            std::uint8_t* pixel = &picture.pixels[static_cast<std::size_t>(y * apkIconSide + x) * 4];
            // The disc's radius is 0.28 of the side, about 54 pixels around the centre at 95.5.
            const bool disc = std::hypot(x - centre, y - centre) < apkIconSide * 0.28;
            if (!disc) {
                pixel[0] = blue;
                pixel[1] = green;
                pixel[2] = red;
            }
        }
    }
    return ImageCodec::png(picture.view());
}

} // namespace

// Puts the manifest, a stub of code, the resource table and the icon into an archive, followed by
// the caller's entries. An icon given by the caller is stored as it is; an empty one is replaced
// by the drawn picture.
std::string makeApk(const ApkManifest& manifest, const std::string& givenIcon,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string xml = makeBinaryManifest(manifest);
    const std::string table = apkIconTable();
    const std::string icon = givenIcon.empty() ? apkIconPicture(manifest.package) : givenIcon;
    // The archive, written in memory.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Closing the archive gives up its hold on the source. This extra reference keeps the written
    // bytes readable afterwards and is released by the last zip_source_free.
    zip_source_keep(target);
    zip_t* zip = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    std::string dex = "dex\n035";
    // Only the opening characters are filled in; the rest of the 112 bytes is zero, so the entry
    // holds no code.
    dex.resize(112, '\0');
    for (auto [name, content] : {std::pair<const char*, const std::string*>{"AndroidManifest.xml", &xml},
                                 {"classes.dex", &dex},
                                 {"resources.arsc", &table},
                                 {apkIconPath, &icon}}) {
        // The source points at the content without copying it, and it is read only when the
        // archive is closed, so these strings have to live until then.
        zip_source_t* source = zip_source_buffer(zip, content->data(), content->size(), 0);
        zip_file_add(zip, name, source, ZIP_FL_OVERWRITE);
    }
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        // An entry with the name of one already added replaces it, so a caller can put its own
        // classes.dex in.
        zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
    }
    // Here the entries are compressed and written into `target`; before this it holds no archive.
    zip_close(zip);
    std::string archive;
    zip_stat_t stat;
    // If the result can't be looked up or opened, the returned archive is empty.
    if (zip_source_stat(target, &stat) == 0 && zip_source_open(target) == 0) {
        archive.resize(static_cast<std::size_t>(stat.size));
        zip_source_read(target, archive.data(), stat.size);
        zip_source_close(target);
    }
    zip_source_free(target);
    return archive;
}

} // namespace obrisk::testbed

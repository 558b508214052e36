#include "DeviceManagement/SdkRepositoryManifest.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace obrisk {

namespace sdkmanifest_detail {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool named(const xmlNode* node, std::string_view name) {
    return node->type == XML_ELEMENT_NODE && reinterpret_cast<const char*>(node->name) == name;
}

std::vector<const xmlNode*> children(const xmlNode* node, std::string_view name) {
    std::vector<const xmlNode*> found;
    for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
        if (named(child, name)) {
            found.push_back(child);
        }
    }
    return found;
}

const xmlNode* child(const xmlNode* node, std::string_view name) {
    std::vector<const xmlNode*> found = children(node, name);
    return found.empty() ? nullptr : found.front();
}

std::string trimmed(std::string text) {
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    std::size_t first = 0;
    while (first < text.size() && blank(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    return text.substr(first);
}

// The element's text, blanks around it dropped; nothing when there is no such element.
std::optional<std::string> contentOf(const xmlNode* node) {
    if (!node) {
        return std::nullopt;
    }
    xmlChar* value = xmlNodeGetContent(node);
    std::string result = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return trimmed(std::move(result));
}

std::optional<std::string> attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) {
        return std::nullopt;
    }
    std::string result(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

std::optional<std::uint64_t> number(const std::optional<std::string>& written) {
    std::uint64_t value = 0;
    if (!written || written->empty()) {
        return std::nullopt;
    }
    auto [end, error] = std::from_chars(written->data(), written->data() + written->size(), value);
    if (error != std::errc() || end != written->data() + written->size()) {
        return std::nullopt;
    }
    return value;
}

// major, minor and micro; nothing for a preview or a revision that does not read.
std::optional<std::array<std::uint64_t, 3>> stableRevision(const xmlNode* package) {
    const xmlNode* revision = child(package, "revision");
    if (!revision || child(revision, "preview")) {
        return std::nullopt;
    }
    std::array<std::uint64_t, 3> parts{};
    const std::array<const char*, 3> names{"major", "minor", "micro"};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const xmlNode* part = child(revision, names[i]);
        if (!part && i > 0) {
            continue; // a missing minor or micro is 0
        }
        std::optional<std::uint64_t> value = number(contentOf(part));
        if (!value) {
            return std::nullopt;
        }
        parts[i] = *value;
    }
    return parts;
}

bool obsolete(const xmlNode* package) {
    if (attribute(package, "obsolete") == "true") {
        return true;
    }
    std::optional<std::string> marked = contentOf(child(package, "obsolete"));
    return marked && (marked->empty() || *marked == "true");
}

std::optional<std::string> hexOf(std::string written, std::size_t length) {
    if (written.size() != length) {
        return std::nullopt;
    }
    for (char& c : written) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return written;
}

std::optional<SdkArchive> linuxArchive(const xmlNode* package, std::string_view architecture) {
    for (const xmlNode* archive : children(child(package, "archives"), "archive")) {
        std::optional<std::string> os = contentOf(child(archive, "host-os"));
        std::optional<std::string> arch = contentOf(child(archive, "host-arch"));
        if (os != "linux" || (arch && *arch != architecture)) {
            continue;
        }
        const xmlNode* complete = child(archive, "complete");
        const xmlNode* checksum = child(complete, "checksum");
        std::optional<std::string> url = contentOf(child(complete, "url"));
        std::optional<std::string> hex = contentOf(checksum);
        if (!url || url->empty() || !hex) {
            return std::nullopt;
        }
        // The older manifests write the SHA-1 without naming it.
        std::string type = checksum ? attribute(checksum, "type").value_or("sha1") : "";
        SdkArchive found;
        found.url = std::move(*url);
        found.size = number(contentOf(child(complete, "size")));
        if (type == "sha1") {
            found.digest = SdkArchive::Digest::sha1;
            hex = hexOf(std::move(*hex), 40);
        } else if (type == "sha-256" || type == "sha256") {
            found.digest = SdkArchive::Digest::sha256;
            hex = hexOf(std::move(*hex), 64);
        } else {
            return std::nullopt;
        }
        if (!hex) {
            return std::nullopt;
        }
        found.checksum = std::move(*hex);
        return found;
    }
    return std::nullopt;
}

} // namespace sdkmanifest_detail

std::string_view SdkRepositoryManifest::hostArchitecture() {
#if defined(__aarch64__)
    return "aarch64";
#else
    return "x64";
#endif
}

std::optional<SdkArchive> SdkRepositoryManifest::newestArchive(std::string_view xml, std::string_view package,
                                                               std::string_view architecture) {
    using namespace sdkmanifest_detail;
    if (xml.empty() || xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    // No network access and no entity substitution: the document cannot make the parser fetch or
    // expand anything.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) {
        return std::nullopt;
    }
    // The stable channel: the one a manifest calls "stable", or channel-0 when it names none.
    std::set<std::string> stable;
    for (const xmlNode* channel : children(root, "channel")) {
        if (contentOf(channel) == "stable") {
            stable.insert(attribute(channel, "id").value_or(""));
        }
    }
    if (children(root, "channel").empty()) {
        stable.insert("channel-0");
    }
    std::optional<std::array<std::uint64_t, 3>> best;
    std::optional<SdkArchive> chosen;
    for (const xmlNode* candidate : children(root, "remotePackage")) {
        if (attribute(candidate, "path") != package || obsolete(candidate)) {
            continue;
        }
        const xmlNode* channelRef = child(candidate, "channelRef");
        if (channelRef && !stable.contains(attribute(channelRef, "ref").value_or(""))) {
            continue;
        }
        std::optional<std::array<std::uint64_t, 3>> revision = stableRevision(candidate);
        if (!revision || (best && *revision <= *best)) {
            continue;
        }
        if (std::optional<SdkArchive> archive = linuxArchive(candidate, architecture)) {
            best = revision;
            chosen = std::move(archive);
        }
    }
    return chosen;
}

} // namespace obrisk

// What a device's DevTools sockets answer and where they are found: the first byte picks the
// page list (/json/list), the browser version (/json/version), a page id, the unix-socket table or
// the process listing, the rest is its text. Nothing is refused with an error; what is read keeps
// the readers' promises (page targets with valid ids and cut texts, page ids that split back into
// their text, unique listening DevTools sockets with browsers first, processes with a name).
#include "Devices/Web/DevToolsSocket.h"
#include "Devices/Web/DevToolsTarget.h"
#include "FuzzCheck.h"
#include "Runtime/JSONValue.h"

#include <optional>
#include <set>

namespace {

using namespace obrisk;
using fuzz::check;

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A text shown from the answer: the answer's own whole, or a shorter front of it and "…".
bool fromAnswer(std::string_view shown, const JSONValue* member) {
    const std::string whole = member && member->asString() ? *member->asString() : std::string();
    constexpr std::string_view ellipsis = "\u2026";
    if (shown == whole) {
        return true;
    }
    return shown.ends_with(ellipsis) && shown.size() - ellipsis.size() < whole.size() &&
           whole.starts_with(shown.substr(0, shown.size() - ellipsis.size()));
}

std::optional<JSONValue> parsed(std::string_view text) {
    try {
        return JSONValue::parse(text);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
}

void pages(std::string_view text) {
    const auto targets = DevToolsTarget::parse(text);
    const auto root = parsed(text);
    check(targets.empty() || (root && root->asArray()), "pages come only from an array");
    std::size_t next = 0;
    for (const DevToolsTarget& target : targets) {
        check(DevToolsTarget::isValidID(target.id) && target.type == "page", "a page target with a valid id");
        // The element it was read from: the next page element with this id, in answer order.
        const JSONArray& elements = *root->asArray();
        while (next < elements.size()) {
            const JSONValue* id = elements[next]["id"];
            const JSONValue* type = elements[next]["type"];
            if (id && id->asString() && *id->asString() == target.id && type && type->asString() &&
                *type->asString() == "page") {
                break;
            }
            ++next;
        }
        check(next < elements.size(), "every page is an element of the answer, in order");
        check(fromAnswer(target.title, elements[next]["title"]) &&
                  fromAnswer(target.url, elements[next]["url"]),
              "titles and addresses are the page's own, cut at most");
        ++next;
    }
}

void version(std::string_view text) {
    const auto read = DevToolsTarget::parseVersion(text);
    const auto root = parsed(text);
    check(!read.engine || (root && fromAnswer(*read.engine, (*root)["Browser"])),
          "the engine is the answer's own");
    check(!read.package || (root && fromAnswer(*read.package, (*root)["Android-Package"])),
          "the package is the answer's own");
}

void pageID(std::string_view text) {
    if (const auto id = DevToolsPageID::parse(text)) {
        check(id->text() == text, "a page id splits back into its text");
        check(DevToolsSocket::isValid(id->socket) && DevToolsTarget::isValidID(id->target),
              "both halves valid");
        check(DevToolsPageID::parse(id->text()) == id, "a page id reads again the same");
    }
}

void sockets(std::string_view text) {
    std::set<std::string> names;
    bool webViews = false;
    for (const DevToolsSocket& socket : DevToolsSocket::parse(text)) {
        check(DevToolsSocket::isValid(socket.name) && names.insert(socket.name).second, "valid and unique");
        check(socket.name.find(DevToolsSocket::marker) != std::string::npos, "a DevTools socket");
        check(text.find("@" + socket.name) != std::string_view::npos, "the name is the table's own");
        check(!webViews || socket.isWebView(), "browsers before web views");
        webViews = socket.isWebView();
        check(!socket.fallbackBrowser().empty(), "every socket names a browser");
        (void)socket.pid();
    }
}

void processes(std::string_view text) {
    for (const auto& [pid, name] : DevToolsSocket::parseProcesses(text)) {
        (void)pid;
        check(!name.empty(), "a process has a name");
        for (char c : name) {
            check(!blank(c), "a name is one word");
        }
        check(text.find(name) != std::string_view::npos, "the name is the listing's own");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrisk::fuzz::pick(data, size, {pages, version, pageID, sockets, processes});
    return 0;
}

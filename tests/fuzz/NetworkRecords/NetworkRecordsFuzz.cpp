// Request payloads of the network relay, read as records: every kept value is within its bound and
// cleaned, the record's row and store entry describe it, and its curl command, split the way a
// POSIX shell splits it, gives back exactly the method, URL, headers and body. The same object is
// also read as a hello's payload.
#include "FuzzCheck.h"
#include "SkarvoClient/CurlExport.h"
#include "SkarvoClient/NetworkPeerIdentity.h"
#include "SkarvoClient/NetworkStore.h"

#include <algorithm>
#include <vector>

namespace {

using namespace obrisk;

bool hasControlBytes(std::string_view text, std::string_view allowed = {}) {
    return std::any_of(text.begin(), text.end(), [&](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 || byte == 0x7F) && allowed.find(c) == std::string_view::npos;
    });
}

void checkLine(std::string_view text, std::size_t maxScalars) {
    fuzz::check(text.size() <= maxScalars * 4, "a line stays within its bound");
    fuzz::check(!hasControlBytes(text), "a line has no control bytes");
}

// The words of a command made only of plain words and single-quoted parts (with '\'' inside).
std::vector<std::string> shellWords(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t at = 0; at < command.size(); ++at) {
        char c = command[at];
        if (c == ' ') {
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else if (c == '\'') {
            auto end = command.find('\'', at + 1);
            fuzz::check(end != std::string_view::npos, "every quote is closed");
            word.append(command.substr(at + 1, end - at - 1));
            at = end;
            inWord = true;
        } else if (c == '\\') {
            fuzz::check(at + 1 < command.size() && command[at + 1] == '\'', "only quotes are escaped");
            word += '\'';
            ++at;
            inWord = true;
        } else {
            fuzz::check((c >= 'a' && c <= 'z') || c == 'X' || c == 'H' || c == '-',
                        "unquoted text is only curl's own words");
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

void checkRecord(const NetworkRecord& record) {
    fuzz::check(!record.id.empty() && !record.url.empty(), "id and URL are present");
    checkLine(record.id, 512);
    checkLine(record.url, 8192);
    fuzz::check(!record.method.empty() && record.method.size() <= 32 && !hasControlBytes(record.method),
                "the method is a token");
    fuzz::check(!record.status || (*record.status >= 0 && *record.status <= 999), "a status is 0 to 999");
    for (const auto& size : {record.requestBodySize, record.responseBodySize}) {
        fuzz::check(!size || (*size >= 0 && *size <= NetworkRecord::bodySizeLimit), "a body size is bounded");
    }
    for (const auto* headers : {&record.requestHeaders, &record.responseHeaders}) {
        fuzz::check(headers->size() <= NetworkRecord::headerLimit, "at most 256 headers");
        for (const auto& header : *headers) {
            fuzz::check(!header.name.empty(), "a header has a name");
            checkLine(header.name, 256);
            checkLine(header.value, 8192);
        }
    }
    for (const auto& body : {record.requestBody, record.responseBody}) {
        // A cut inside a character adds the two more bytes of U+FFFD at most.
        fuzz::check(!body || body->size() <= NetworkRecord::bodyLimit + 2, "a body is bounded");
        fuzz::check(!body || !hasControlBytes(*body, "\t\n"), "a body keeps only tabs and line feeds");
    }
    for (const auto* text : {&record.error, &record.networkProtocol, &record.source}) {
        if (*text) {
            checkLine(**text, text == &record.error ? 2048 : 32);
        }
    }
    fuzz::check(record.cost() >= 512, "a record costs at least its fixed part");

    const NetworkRow row = record.row();
    fuzz::check(row.id == record.id && row.method == record.method && row.size == record.responseBodySize,
                "the row copies the record");
    fuzz::check(row.failed == (record.error || (record.status && *record.status >= 400)),
                "failure as defined");
    fuzz::check(std::none_of(row.searchText.begin(), row.searchText.end(),
                             [](char c) { return c >= 'A' && c <= 'Z'; }),
                "the search text is lower case");

    NetworkStore store(NetworkStore::Limits{.records = 2, .bytes = 1 << 20});
    store.add(record);
    store.add(record);
    fuzz::check(store.received() == 2, "both adds are taken");
    auto rows = store.rows().rows;
    fuzz::check(rows.size() <= 1, "one id is one record");
    fuzz::check(rows.empty() || (rows[0] == row && store.record(record.id) == record),
                "the store keeps the record");

    std::vector<std::string> expected = {"curl", "-X", record.method, "--url", record.url};
    bool compressed = false;
    for (const auto& header : record.requestHeaders) {
        expected.push_back("-H");
        expected.push_back(header.name + ": " + header.value);
        std::string lower = header.name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
        compressed = compressed || lower == "accept-encoding";
    }
    if (compressed) {
        expected.push_back("--compressed");
    }
    if (record.requestBody && !record.requestBody->empty()) {
        expected.push_back("--data-raw");
        expected.push_back(*record.requestBody);
    }
    fuzz::check(shellWords(CurlExport::command(record)) == expected, "the shell reads back every word");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JSONValue payload;
    try {
        payload = JSONValue::parse(fuzz::text(data, size));
    } catch (const JSONParseError&) {
        return 0;
    }
    const JSONObject* object = payload.asObject();
    if (!object) {
        return 0;
    }
    if (auto record = NetworkRecord::fromPayload(*object, "com.example.app")) {
        fuzz::check(record->appID == "com.example.app", "the app id is the caller's");
        checkRecord(*record);
    }
    auto identity = NetworkPeerIdentity::fromHello(*object);
    for (const auto* field : {&identity.runtime, &identity.appName, &identity.bundleID}) {
        fuzz::check(!*field || !(*field)->empty(), "an identity field is absent rather than empty");
    }
    return 0;
}

/*
 * Decides what one HTTP request gets, by checks that run from the cheapest to the most specific:
 * method, Host, shape of the path, secret, and then the path's last piece. The secret is either
 * the gate's fixed token or a ticket from WebTickets, which keeps its entries under a lock because
 * admitting a request can change them. A WebSocket request passes the same checks first and then
 * those of its own headers. Tokens, tickets and session values all come from makeToken and are
 * compared with tokensMatch.
 */
#include "WebGate.h"

#include "Runtime/Text.h"

#include <sys/random.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>

namespace obrisk {

namespace {

const std::string* header(const WebHTTP::Request& request, const std::string& name) {
    auto found = request.headers.find(name);
    return found == request.headers.end() ? nullptr : &found->second;
}

// Empty pieces are kept, and decide relies on it: "/s/abc/" splits into "", "s", "abc" and "",
// where the empty last piece means the page itself. The pieces are views into `text`, which must
// outlive them.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    while (true) {
        const auto at = text.find(separator, from);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(from));
            return out;
        }
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

} // namespace

WebGate::Decision WebGate::decide(const WebHTTP::Request& request) const {
    if (request.method != "GET") {
        return Refuse{405};
    }
    const auto* hostValue = header(request, "host");
    const std::string host = hostValue ? WebHTTP::lowercased(*hostValue) : std::string();
    if (!hostValue || !hosts.contains(host)) {
        return Refuse{403};
    }
    const auto parts = pieces(request.path, '/');
    if (parts.size() != 4 || !parts[0].empty() || parts[1] != "s") {
        return Refuse{403};
    }
    const auto last = parts[3];
    std::optional<std::string> setCookie;
    // The token is tried first, so its links neither spend a ticket nor set a cookie. Without a
    // ticket store the default Admission refuses.
    if (!tokensMatch(parts[2], token)) {
        auto admission = tickets ? tickets->admit(parts[2], last.empty(), header(request, "cookie"))
                                 : WebTickets::Admission{};
        if (!admission.admitted) {
            return Refuse{403};
        }
        setCookie = std::move(admission.setCookie);
    }
    if (last.empty()) {
        return Serve{"page.html", std::move(setCookie)};
    }
    if (last == "page.js" || last == "page.css") {
        return Serve{std::string(last), std::move(setCookie)};
    }
    if (last == "ws") {
        return socketDecision(request, host);
    }
    // Only a request that already showed a valid secret learns that a name is unknown; the others
    // got 403 above.
    return Refuse{404};
}

WebGate::Decision WebGate::socketDecision(const WebHTTP::Request& request, std::string_view host) const {
    const auto* origin = header(request, "origin");
    if (!origin || WebHTTP::lowercased(*origin) != "http://" + std::string(host)) {
        return Refuse{403};
    }
    const auto* upgrade = header(request, "upgrade");
    if (!upgrade || WebHTTP::lowercased(*upgrade) != "websocket") {
        return Refuse{426};
    }
    const auto* connection = header(request, "connection");
    if (!connection) {
        return Refuse{426};
    }
    bool upgrades = false;
    // Connection is a comma-separated list: "keep-alive, Upgrade" gives "keep-alive" and "
    // upgrade", and the second matches once trimmed. The lowered text needs a name of its own
    // because the pieces point into it during the loop.
    const auto lowered = WebHTTP::lowercased(*connection);
    for (auto piece : pieces(lowered, ',')) {
        if (!piece.empty() && text::trimUnicode(piece, text::UnicodeSpace::horizontal) == "upgrade") {
            upgrades = true;
        }
    }
    if (!upgrades) {
        return Refuse{426};
    }
    const auto* version = header(request, "sec-websocket-version");
    if (!version || *version != "13") {
        return Refuse{426};
    }
    const auto* key = header(request, "sec-websocket-key");
    if (!key) {
        return Refuse{426};
    }
    // The key has to be Base64 of exactly 16 bytes; its text is not used for anything else here.
    const auto decoded = text::fromBase64(*key);
    if (!decoded || decoded->size() != 16) {
        return Refuse{426};
    }
    return Upgrade{};
}

std::string WebTickets::mint() {
    std::lock_guard guard(lock_);
    // Dropping the oldest entry also ends its session: the cookie given for that ticket no longer
    // matches an entry.
    if (entries_.size() >= maxTickets) {
        entries_.erase(entries_.begin());
    }
    // Ticket and session are drawn separately, so knowing the link does not reveal the cookie's
    // value.
    entries_.push_back({WebGate::makeToken(), WebGate::makeToken(), false});
    return entries_.back().ticket;
}

WebTickets::Admission WebTickets::admit(std::string_view ticket, bool pageLoad,
                                        const std::string* cookieHeader) {
    // Held over both the test and the setting of `spent`, so of two simultaneous first loads only
    // one gets the cookie.
    std::lock_guard guard(lock_);
    for (Entry& entry : entries_) {
        if (!WebGate::tokensMatch(entry.ticket, ticket)) {
            continue;
        }
        if (cookieHeader != nullptr) {
            for (auto piece : pieces(*cookieHeader, ';')) {
                piece = text::trimUnicode(piece, text::UnicodeSpace::horizontal);
                const auto equals = piece.find('=');
                // A session counts only once its ticket is spent, since before that no browser has
                // been given it. This check comes ahead of the page-load one, so reloading the
                // page with the cookie works and sets no new one.
                if (entry.spent && equals != std::string_view::npos &&
                    piece.substr(0, equals) == cookieName &&
                    WebGate::tokensMatch(piece.substr(equals + 1), entry.session)) {
                    return {true, std::nullopt};
                }
            }
        }
        // Only the page itself can spend a ticket; a script, style or socket request arriving
        // first is refused and leaves it usable.
        if (pageLoad && !entry.spent) {
            entry.spent = true;
            return {true, std::string(cookieName) + "=" + entry.session + "; Path=/s/" + entry.ticket +
                              "/; HttpOnly; SameSite=Strict"};
        }
        return {};
    }
    return {};
}

bool WebGate::tokensMatch(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    // Collects the differing bits of every position instead of returning at the first mismatch.
    // Only a difference in length ends the comparison early.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

std::map<std::string, std::string> WebGate::securityHeaders(std::string_view host) {
    // The policy starts from nothing and opens just the page's own script and style, blob: images
    // and a socket to `host`.
    return {
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src 'self'; img-src blob:; "
                                    "connect-src ws://" +
                                        std::string(host) +
                                        "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    };
}

std::string WebGate::makeToken() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is filled. Any other failure ends the process, so no token is ever built
    // from partly filled bytes.
    while (filled < sizeof bytes) {
        const auto got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fputs("The system random source failed.\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
    return text::hex(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

} // namespace obrisk

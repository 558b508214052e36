#pragma once

// What each request may get from the browser viewer's server: one of the three page files, a
// WebSocket upgrade, or a refusal with a status. Every URL is "/s/" + token + "/" + a last piece,
// the token being the server's capability secret, and the Host header must name the server
// exactly as its link does, so a page of another site (or a DNS name rebound onto this machine)
// cannot reach it.
//
//   WebGate gate{token, {"127.0.0.1:8123"}};
//   auto decision = gate.decide(request);
//
// Light header.

#include "WebHTTP.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

// One-shot links: a ticket stands in the link's place of the token, and its first page load trades
// it for a session cookie (HttpOnly, SameSite=Strict, scoped to the ticket's path). From then on
// only requests that carry the cookie get in, so a link seen elsewhere after that load (a process's
// arguments, a browser's history) opens nothing. Safe from any thread.
class WebTickets {
public:
    static constexpr std::string_view cookieName = "obrisk_viewer";
    // Tickets kept at once, spent or not; a new one past this replaces the oldest.
    static constexpr std::size_t maxTickets = 16;

    struct Admission {
        bool admitted = false;
        std::optional<std::string> setCookie; // for the load that spent the ticket
    };

    std::string mint();
    // Whether a request under /s/<ticket>/ gets in: the ticket's first page load does (and is given
    // its cookie), later ones and everything else only with the cookie.
    Admission admit(std::string_view ticket, bool pageLoad, const std::string* cookieHeader);

private:
    struct Entry {
        std::string ticket;
        std::string session;
        bool spent = false;
    };
    std::mutex lock_;
    std::vector<Entry> entries_; // oldest first
};

struct WebGate {
    struct Serve {
        std::string file; // "page.html", "page.js" or "page.css"
        std::optional<std::string> setCookie;
    };
    struct Upgrade { };
    struct Refuse {
        int status = 403;
    };
    using Decision = std::variant<Serve, Upgrade, Refuse>;

    std::string token;
    std::set<std::string> hosts; // accepted Host values, lower case
    std::shared_ptr<WebTickets> tickets; // none: only the token's links

    Decision decide(const WebHTTP::Request& request) const;
    // For "ws": the Origin must be this very server; then the upgrade headers must be whole.
    Decision socketDecision(const WebHTTP::Request& request, std::string_view host) const;

    // Equal texts, compared in a time that does not depend on where they differ.
    static bool tokensMatch(std::string_view a, std::string_view b) noexcept;
    // The headers served with each page file; the policy lets the page talk to `host` only.
    static std::map<std::string, std::string> securityHeaders(std::string_view host);
    // 64 lowercase hexadecimal characters from 32 bytes of the system's random source.
    static std::string makeToken();
};

} // namespace obrisk

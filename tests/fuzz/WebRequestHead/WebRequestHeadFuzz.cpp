// The browser viewer's request heads as the HTTP parser reads them and this server holds them to:
// any bytes are incomplete, invalid or one request whose head fits the limit, and the gate answers
// every request with a decision, never a crash.
#include "App/Web/WebGate.h"
#include "App/Web/WebHTTP.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto parsed = WebHTTP::parse(fuzz::bytes(data, size));
    if (std::holds_alternative<WebHTTP::Incomplete>(parsed)) {
        fuzz::check(size <= WebHTTP::maxHead, "an incomplete head is within the limit");
        return 0;
    }
    if (auto* request = std::get_if<WebHTTP::Request>(&parsed)) {
        fuzz::check(request->consumed <= size && request->consumed <= WebHTTP::maxHead, "a head fits");
        static const WebGate gate{std::string(64, 'a'), {"127.0.0.1:8080"}, nullptr};
        auto decision = gate.decide(*request);
        if (auto* serve = std::get_if<WebGate::Serve>(&decision)) {
            fuzz::check(request->path.starts_with("/s/" + gate.token + "/"), "files only under the token");
            fuzz::check(serve->file == "page.html" || serve->file == "page.js" || serve->file == "page.css",
                        "only the page's files");
        }
    }
    return 0;
}

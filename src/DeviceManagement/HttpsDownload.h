#pragma once

// Downloads one file over HTTPS into a local file, following redirects, and tells what answered:
// the status and the address after the redirects.
//
//   HttpsDownload::Response response = co_await HttpsDownload::fetch(url, file);
//   if (response.status == 200 && response.finalAddress ...) { ... }
//
// Peers are verified against the system's trusted certificates (plus `extraTrust`, a PEM file, when
// given) and by host name. Only https addresses are fetched: a redirect elsewhere is not followed,
// and the redirect itself is what is reported. Each read and write has an idle limit; a transport
// failure throws (boost::system::system_error with the transport's code). Runs on the awaiting coroutine's
// executor.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace obrisk {

struct HttpsDownload {
    struct Options {
        std::optional<std::filesystem::path> extraTrust;
        int maxRedirects = 10;
        std::chrono::seconds idleLimit{60};
        std::uint64_t bodyLimit = std::uint64_t{1} << 30;
    };

    struct Response {
        int status = 0;
        // The address whose answer this is (after the redirects followed).
        std::string finalAddress;
    };

    static boost::asio::awaitable<Response> fetch(std::string address, std::filesystem::path destination,
                                                  Options options);
    static boost::asio::awaitable<Response> fetch(std::string address, std::filesystem::path destination) {
        return fetch(std::move(address), std::move(destination), Options{});
    }
};

} // namespace obrisk

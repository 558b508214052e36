#include "DeviceManagement/HttpsDownload.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <system_error>

namespace obrisk {

boost::asio::awaitable<HttpsDownload::Response>
HttpsDownload::fetch(std::string address, std::filesystem::path destination, Options options) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace ssl = boost::asio::ssl;
    using boost::asio::ip::tcp;
    auto executor = co_await boost::asio::this_coro::executor;

    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths();
    if (options.extraTrust) {
        context.load_verify_file(options.extraTrust->string());
    }
    context.set_verify_mode(ssl::verify_peer);

    std::string current = std::move(address);
    for (int redirects = 0;; ++redirects) {
        auto parsed = boost::urls::parse_uri(current);
        if (!parsed) {
            throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                    "Not a web address: " + current);
        }
        boost::urls::url_view url = *parsed;
        if (url.scheme_id() != boost::urls::scheme::https || !url.has_authority() || url.host().empty()) {
            co_return Response{0, current}; // nothing but https is fetched
        }
        std::string host = url.host();
        if (host.size() > 1 && host.front() == '[') {
            host = host.substr(1, host.size() - 2);
        }
        std::string port = url.has_port() ? std::string(url.port()) : "443";

        beast::ssl_stream<beast::tcp_stream> stream(executor, context);
        auto& transport = beast::get_lowest_layer(stream);
        if (url.host_type() == boost::urls::host_type::name &&
            !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
            throw beast::system_error(beast::error_code(static_cast<int>(::ERR_get_error()),
                                                        boost::asio::error::get_ssl_category()));
        }
        stream.set_verify_callback(ssl::host_name_verification(host));

        tcp::resolver resolver(executor);
        auto endpoints = co_await resolver.async_resolve(host, port, boost::asio::use_awaitable);
        transport.expires_after(options.idleLimit);
        co_await transport.async_connect(endpoints, boost::asio::use_awaitable);
        transport.expires_after(options.idleLimit);
        co_await stream.async_handshake(ssl::stream_base::client, boost::asio::use_awaitable);

        std::string target(url.encoded_target());
        http::request<http::empty_body> request(http::verb::get, target.empty() ? "/" : target, 11);
        request.set(http::field::host, url.encoded_host_and_port());
        request.set(http::field::user_agent, "ObriskDevices");
        transport.expires_after(options.idleLimit);
        co_await http::async_write(stream, request, boost::asio::use_awaitable);

        beast::flat_buffer buffer;
        http::response_parser<http::file_body> parser;
        parser.body_limit(options.bodyLimit);
        transport.expires_after(options.idleLimit);
        co_await http::async_read_header(stream, buffer, parser, boost::asio::use_awaitable);
        int status = static_cast<int>(parser.get().result_int());

        if (status >= 300 && status < 400 && redirects < options.maxRedirects) {
            auto location = parser.get().find(http::field::location);
            if (location != parser.get().end()) {
                auto reference = boost::urls::parse_uri_reference(location->value());
                boost::urls::url next;
                if (reference && boost::urls::resolve(url, *reference, next)) {
                    current = std::string(next.buffer());
                    continue;
                }
            }
        }
        if (status != 200) {
            co_return Response{status, current};
        }
        beast::error_code error;
        parser.get().body().open(destination.c_str(), beast::file_mode::write, error);
        if (error) {
            throw beast::system_error(error);
        }
        while (!parser.is_done()) {
            transport.expires_after(options.idleLimit);
            co_await http::async_read_some(stream, buffer, parser, boost::asio::use_awaitable);
        }
        parser.get().body().close();
        transport.close();
        co_return Response{status, current};
    }
}

} // namespace obrisk

#include "DeviceManagement/HttpsDownload.h"

#include "Platform/Net/SocketDeadline.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <system_error>

namespace obrisk {

namespace {

// A failed operation throws, as the awaitable's own handler would, with a time-out for one that its
// idle limit ended.
void check(const SocketDeadline& deadline, boost::system::error_code error) {
    if (error) {
        throw boost::system::system_error(deadline.outcome(error));
    }
}

} // namespace

boost::asio::awaitable<HttpsDownload::Response>
HttpsDownload::fetch(std::string address, std::filesystem::path destination, Options options) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace ssl = boost::asio::ssl;
    using boost::asio::ip::tcp;
    constexpr auto tupled = boost::asio::as_tuple(boost::asio::use_awaitable);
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

        // TLS over the plain socket, each operation held to the idle limit by a deadline: a stream with
        // time limits of its own would be compiled into every operation of TLS and HTTP over it.
        ssl::stream<tcp::socket> stream(executor, context);
        auto& transport = stream.next_layer();
        SocketDeadline deadline(transport);
        if (url.host_type() == boost::urls::host_type::name &&
            !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
            throw beast::system_error(beast::error_code(static_cast<int>(::ERR_get_error()),
                                                        boost::asio::error::get_ssl_category()));
        }
        stream.set_verify_callback(ssl::host_name_verification(host));

        tcp::resolver resolver(executor);
        auto endpoints = co_await resolver.async_resolve(host, port, boost::asio::use_awaitable);
        deadline.expiresAfter(options.idleLimit);
        auto [connectError, connected] = co_await boost::asio::async_connect(transport, endpoints, tupled);
        (void)connected;
        check(deadline, connectError);
        deadline.expiresAfter(options.idleLimit);
        auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, tupled);
        check(deadline, handshakeError);

        std::string target(url.encoded_target());
        http::request<http::empty_body> request(http::verb::get, target.empty() ? "/" : target, 11);
        request.set(http::field::host, url.encoded_host_and_port());
        request.set(http::field::user_agent, "ObriskDevices");
        deadline.expiresAfter(options.idleLimit);
        auto [writeError, written] = co_await http::async_write(stream, request, tupled);
        (void)written;
        check(deadline, writeError);

        beast::flat_buffer buffer;
        http::response_parser<http::file_body> parser;
        parser.body_limit(options.bodyLimit);
        deadline.expiresAfter(options.idleLimit);
        auto [headerError, headerSize] = co_await http::async_read_header(stream, buffer, parser, tupled);
        (void)headerSize;
        check(deadline, headerError);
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
            deadline.expiresAfter(options.idleLimit);
            auto [readError, read] = co_await http::async_read_some(stream, buffer, parser, tupled);
            (void)read;
            check(deadline, readError);
        }
        deadline.expiresNever();
        parser.get().body().close();
        transport.close();
        co_return Response{status, current};
    }
}

} // namespace obrisk

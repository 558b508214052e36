#pragma once

// An HTTPS server on a loopback port for download tests, with a self-signed certificate for
// "localhost" made at start (its PEM file is what a test's client trusts). Each path answers with a
// fixed status, headers and body; "{port}" in a header value is replaced by the server's port.
//
//   LocalHttpsServer server({{"/file", {200, {}, bytes}},
//                            {"/moved", {302, {{"Location", "https://127.0.0.1:{port}/file"}}, ""}}});
//   server.address("/file")   // "https://localhost:<port>/file"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace obrisk {

class LocalHttpsServer {
public:
    struct Answer {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };

    explicit LocalHttpsServer(std::map<std::string, Answer> answers)
        : answers_(std::move(answers)), folder_(std::filesystem::temp_directory_path() /
                                                ("obrisk-https-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
        std::filesystem::create_directories(folder_);
        makeCertificate();
        context_.use_certificate_chain_file(certificate().string());
        context_.use_private_key_file((folder_ / "key.pem").string(), boost::asio::ssl::context::pem);
        acceptor_.open(boost::asio::ip::tcp::v4());
        acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }

    ~LocalHttpsServer() {
        io_.stop();
        thread_.join();
        for (auto& serving : serving_) {
            serving.join();
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    int port() const { return port_; }
    std::string address(const std::string& path) const {
        return "https://localhost:" + std::to_string(port_) + path;
    }
    std::filesystem::path certificate() const { return folder_ / "certificate.pem"; }
    int requests() const { return requests_.load(); }

private:
    void makeCertificate() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* x509 = X509_new();
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        X509_gmtime_adj(X509_getm_notBefore(x509), -60);
        X509_gmtime_adj(X509_getm_notAfter(x509), 24 * 3600);
        X509_set_pubkey(x509, key);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(x509, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x509, x509, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(x509, extension, -1);
            X509_EXTENSION_free(extension);
        }
        X509_sign(x509, key, EVP_sha256());
        FILE* out = std::fopen(certificate().c_str(), "w");
        PEM_write_X509(out, x509);
        std::fclose(out);
        out = std::fopen((folder_ / "key.pem").c_str(), "w");
        PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
        X509_free(x509);
        EVP_PKEY_free(key);
    }

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
            if (error) {
                return;
            }
            // One request per connection, served on its own thread so a slow client holds nobody.
            serving_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
            accept();
        });
    }

    void serve(boost::asio::ip::tcp::socket socket) {
        namespace http = boost::beast::http;
        boost::system::error_code error;
        boost::beast::ssl_stream<boost::asio::ip::tcp::socket> stream(std::move(socket), context_);
        stream.handshake(boost::asio::ssl::stream_base::server, error);
        if (error) {
            return;
        }
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(stream, buffer, request, error);
        if (error) {
            return;
        }
        ++requests_;
        http::response<http::string_body> response;
        response.version(11);
        auto found = answers_.find(std::string(request.target()));
        if (found == answers_.end()) {
            response.result(404);
        } else {
            response.result(static_cast<unsigned>(found->second.status));
            for (auto [field, value] : found->second.headers) {
                if (auto at = value.find("{port}"); at != std::string::npos) {
                    value.replace(at, 6, std::to_string(port_));
                }
                response.set(field, value);
            }
            response.body() = found->second.body;
        }
        response.prepare_payload();
        http::write(stream, response, error);
        stream.shutdown(error);
    }

    std::map<std::string, Answer> answers_;
    std::filesystem::path folder_;
    boost::asio::io_context io_;
    boost::asio::ssl::context context_{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
    std::vector<std::thread> serving_; // touched on the server's thread, joined once it ended
};

} // namespace obrisk

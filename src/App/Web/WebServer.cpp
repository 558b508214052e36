#include "WebServer.h"

#include "WebGate.h"
#include "WebHTTP.h"
#include "WebSocketFrames.h"

#include "Runtime/Clock.h"
#include "Runtime/Worker.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <deque>
#include <future>
#include <map>
#include <thread>

namespace obrisk {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t maxConnections = 16;
constexpr int maxViewers = 4;
constexpr std::size_t receiveBytes = 262144;
constexpr std::int64_t maxPending = 64 * 1024 * 1024;
constexpr auto headTime = std::chrono::milliseconds(5000);
constexpr std::string_view plainType = "text/plain; charset=utf-8";

bool isValidUtf8Text(const std::vector<std::uint8_t>& bytes);

class Connection final : public WebConnection, public std::enable_shared_from_this<Connection> {
public:
    using OnSocket = std::function<bool(Connection&)>;

    Connection(tcp::socket socket, std::shared_ptr<asio::io_context> io, WebGate gate, WebServer::Pages pages,
               OnSocket onSocket, Clock& clock)
        : ioOwner_(std::move(io)), io_(*ioOwner_), socket_(std::move(socket)), gate_(std::move(gate)),
          pages_(std::move(pages)), onSocket_(std::move(onSocket)), clock_(clock) { }
    ~Connection() override { headTimeout_.request_stop(); }

    std::function<void(std::shared_ptr<Connection>)> onEnd;

    // On the queue.
    void start() {
        boost::system::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        std::weak_ptr<Connection> weak = weak_from_this();
        clock_.sleepAsync(headTime, headTimeout_.get_token(), [weak, io = ioOwner_](bool elapsed) {
            if (!elapsed) {
                return;
            }
            asio::post(*io, [weak] {
                if (auto self = weak.lock()) {
                    self->closeNow();
                }
            });
        });
        receive();
    }

    void sendText(std::string_view text) override {
        queueFrame(WebSocketFrames::encode(WebSocketFrames::Opcode::text, text));
    }
    void sendBinary(std::span<const std::uint8_t> bytes) override {
        queueFrame(WebSocketFrames::encode(WebSocketFrames::Opcode::binary, bytes));
    }
    void close() override {
        asio::post(io_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->closeNow();
            }
        });
    }
    void setHandlers(std::function<void(std::string)> onText, std::function<void()> onClose) override {
        asio::post(io_, [weak = weak_from_this(), onText = std::move(onText),
                         onClose = std::move(onClose)]() mutable {
            auto self = weak.lock();
            if (!self || self->finished_) {
                if (onClose) {
                    onClose();
                }
                return;
            }
            self->onText_ = std::move(onText);
            self->onClose_ = std::move(onClose);
        });
    }

    // The body of close(), on the queue.
    void closeNow() {
        if (isSocket_ && !isClosed_) {
            static const std::vector<std::uint8_t> closeFrame{0x88, 0x00};
            writeQueued(closeFrame, {});
        }
        isClosed_ = true;
        cancel();
    }

private:
    void queueFrame(std::vector<std::uint8_t> bytes) {
        asio::post(io_, [weak = weak_from_this(), bytes = std::move(bytes)]() mutable {
            if (auto self = weak.lock()) {
                self->sendRaw(std::move(bytes));
            }
        });
    }

    void sendRaw(std::vector<std::uint8_t> bytes) {
        if (isClosed_) {
            return;
        }
        pendingBytes_ += static_cast<std::int64_t>(bytes.size());
        if (pendingBytes_ > maxPending) {
            pendingBytes_ -= static_cast<std::int64_t>(bytes.size());
            closeNow();
            return;
        }
        const auto count = static_cast<std::int64_t>(bytes.size());
        writeQueued(std::move(bytes), [weak = weak_from_this(), count] {
            if (auto self = weak.lock()) {
                self->pendingBytes_ -= count;
            }
        });
    }

    // Writes go out one after another, in the order queued; `done` runs once each is processed.
    void writeQueued(std::vector<std::uint8_t> bytes, std::function<void()> done) {
        writes_.push_back({std::move(bytes), std::move(done)});
        if (writes_.size() == 1) {
            writeNext();
        }
    }

    void writeNext() {
        if (writes_.empty()) {
            return;
        }
        if (!socket_.is_open()) {
            // The socket is gone: report every queued write as processed.
            auto pending = std::move(writes_);
            writes_.clear();
            for (auto& write : pending) {
                if (write.done) {
                    write.done();
                }
            }
            return;
        }
        asio::async_write(socket_, asio::buffer(writes_.front().bytes),
                          [weak = weak_from_this()](boost::system::error_code, std::size_t) {
                              // Held weakly: the queue may end with this write pending, and the
                              // connection (which owns the bytes) must not keep itself alive then.
                              auto self = weak.lock();
                              if (!self) {
                                  return;
                              }
                              auto done = std::move(self->writes_.front().done);
                              self->writes_.pop_front();
                              if (done) {
                                  done();
                              }
                              self->writeNext();
                          });
    }

    void receive() {
        if (isClosed_ || !socket_.is_open()) {
            return;
        }
        incoming_.resize(receiveBytes);
        socket_.async_read_some(asio::buffer(incoming_),
                                [weak = weak_from_this()](boost::system::error_code error, std::size_t got) {
                                    auto self = weak.lock();
                                    if (!self) {
                                        return;
                                    }
                                    if (got > 0) {
                                        self->buffer_.insert(self->buffer_.end(), self->incoming_.begin(),
                                                             self->incoming_.begin() + got);
                                        if (self->isSocket_) {
                                            self->drainFrames();
                                        } else {
                                            self->readHead();
                                        }
                                    }
                                    if (error) {
                                        // The peer's end of stream, a reset or our own cancel.
                                        self->closeNow();
                                        return;
                                    }
                                    self->receive();
                                });
    }

    void readHead() {
        auto parsed = WebHTTP::parse(buffer_);
        if (std::holds_alternative<WebHTTP::Incomplete>(parsed)) {
            return;
        }
        if (std::holds_alternative<WebHTTP::Invalid>(parsed)) {
            respond(WebHTTP::response(400, plainType, {}, {}));
            return;
        }
        auto& request = std::get<WebHTTP::Request>(parsed);
        headTimeout_.request_stop();
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(request.consumed));
        auto host = request.headers.find("host");
        const std::string lowerHost =
            host == request.headers.end() ? std::string() : WebHTTP::lowercased(host->second);
        auto decision = gate_.decide(request);
        if (auto* serve = std::get_if<WebGate::Serve>(&decision)) {
            auto file = pages_ ? pages_(serve->file) : std::nullopt;
            if (file) {
                respond(WebHTTP::response(200, file->type, file->bytes, WebGate::securityHeaders(lowerHost)));
            } else {
                respond(WebHTTP::response(404, plainType, {}, {}));
            }
        } else if (auto* upgrade = std::get_if<WebGate::Upgrade>(&decision)) {
            if (onSocket_ && onSocket_(*this)) {
                isSocket_ = true;
                writeQueued(WebGate::socketReply(upgrade->acceptKey), {});
                drainFrames();
            } else {
                respond(WebHTTP::response(503, plainType, {}, {}));
            }
        } else {
            const int status = std::get<WebGate::Refuse>(decision).status;
            respond(WebHTTP::response(status, plainType, {}, {{"Cache-Control", "no-store"}}));
        }
    }

    void respond(std::vector<std::uint8_t> reply) {
        isClosed_ = true;
        writeQueued(std::move(reply), [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->cancel();
            }
        });
    }

    void drainFrames() {
        while (!isClosed_) {
            std::optional<WebSocketFrames::Frame> frame;
            try {
                frame = WebSocketFrames::decode(buffer_);
            } catch (const WebSocketFrames::ViolationError&) {
                closeNow();
                return;
            }
            if (!frame) {
                return;
            }
            switch (frame->opcode) {
            case WebSocketFrames::Opcode::text:
                if (!isValidUtf8Text(frame->payload)) {
                    closeNow();
                    return;
                }
                if (onText_) {
                    onText_(std::string(frame->payload.begin(), frame->payload.end()));
                }
                break;
            case WebSocketFrames::Opcode::binary:
            case WebSocketFrames::Opcode::close:
                closeNow();
                return;
            case WebSocketFrames::Opcode::ping:
                sendRaw(WebSocketFrames::encode(WebSocketFrames::Opcode::pong, frame->payload));
                break;
            case WebSocketFrames::Opcode::pong:
                break;
            }
        }
    }

    // Closes the socket once the queued writes are out, then finishes.
    void cancel() {
        if (!writes_.empty() && socket_.is_open() && !cancelling_) {
            // Let the close frame (or reply) already queued go out first.
            cancelling_ = true;
            writes_.back().done = [weak = weak_from_this(), previous = std::move(writes_.back().done)] {
                if (previous) {
                    previous();
                }
                if (auto self = weak.lock()) {
                    self->shut();
                }
            };
            finish();
            return;
        }
        if (!cancelling_) {
            shut();
        }
        finish();
    }

    void shut() {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    void finish() {
        isClosed_ = true;
        headTimeout_.request_stop();
        if (finished_) {
            return;
        }
        finished_ = true;
        if (auto onClose = std::move(onClose_)) {
            onClose_ = nullptr;
            onClose();
        }
        onText_ = nullptr;
        if (auto onEndNow = std::move(onEnd)) {
            onEnd = nullptr;
            onEndNow(shared_from_this());
        }
    }

    struct Write {
        std::vector<std::uint8_t> bytes;
        std::function<void()> done;
    };

    // The queue outlives every connection: a viewer may hold its connection after the server ends.
    std::shared_ptr<asio::io_context> ioOwner_;
    asio::io_context& io_;
    tcp::socket socket_;
    WebGate gate_;
    WebServer::Pages pages_;
    OnSocket onSocket_;
    Clock& clock_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> incoming_;
    std::deque<Write> writes_;
    bool isSocket_ = false;
    bool isClosed_ = false;
    bool finished_ = false;
    bool cancelling_ = false;
    std::int64_t pendingBytes_ = 0;
    std::stop_source headTimeout_;
    std::function<void(std::string)> onText_;
    std::function<void()> onClose_;
};

bool isValidUtf8Text(const std::vector<std::uint8_t>& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t length;
        char32_t scalar;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            scalar = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            scalar = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            scalar = b & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t j = 1; j < length; ++j) {
            if ((bytes[i + j] & 0xC0) != 0x80) {
                return false;
            }
            scalar = (scalar << 6) | (bytes[i + j] & 0x3F);
        }
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (scalar < least || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
    Reach reach;
    std::string token = WebGate::makeToken();
    Pages pages;
    MakeViewer makeViewer;
    Clock& clock;
    std::shared_ptr<asio::io_context> ioOwner = std::make_shared<asio::io_context>(1);
    asio::io_context& io = *ioOwner;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    Worker worker;
    std::optional<tcp::acceptor> acceptor;
    std::map<Connection*, std::shared_ptr<Connection>> connections;
    int viewers = 0;
    std::uint16_t port = 0;

    Impl(Reach r, Pages p, MakeViewer m, Clock& c)
        : reach(std::move(r)), pages(std::move(p)), makeViewer(std::move(m)), clock(c) { }

    std::set<std::string> hosts(std::uint16_t onPort) const {
        return {(reach.address ? *reach.address : std::string("127.0.0.1")) + ":" + std::to_string(onPort)};
    }

    void acceptNext() {
        if (!acceptor) {
            return;
        }
        acceptor->async_accept(
            [weak = weak_from_this()](boost::system::error_code error, tcp::socket socket) {
                auto self = weak.lock();
                if (!self || !self->acceptor) {
                    return;
                }
                if (!error) {
                    self->accept(std::move(socket));
                }
                self->acceptNext();
            });
    }

    void accept(tcp::socket socket) {
        if (connections.size() > maxConnections - 1) {
            boost::system::error_code ignored;
            socket.close(ignored);
            return;
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        auto connection = std::make_shared<Connection>(
            std::move(socket), ioOwner, WebGate{token, hosts(port)}, pages,
            [weak](Connection& admitted) {
                auto self = weak.lock();
                if (!self || self->viewers >= maxViewers) {
                    return false;
                }
                self->viewers += 1;
                admitted.onEnd = [weak](std::shared_ptr<Connection> ended) {
                    if (auto server = weak.lock()) {
                        server->viewers -= 1;
                        server->connections.erase(ended.get());
                    }
                };
                if (self->makeViewer) {
                    self->makeViewer(admitted.shared_from_this());
                }
                return true;
            },
            clock);
        connection->onEnd = [weak](std::shared_ptr<Connection> ended) {
            if (auto self = weak.lock()) {
                self->connections.erase(ended.get());
            }
        };
        connections.emplace(connection.get(), connection);
        connection->start();
    }
};

WebServer::Pages WebServer::defaultPages() {
    return [](std::string_view name) { return WebPage::file(name); };
}

WebServer::WebServer(Reach reach, Pages pages, MakeViewer makeViewer, Clock* clock)
    : impl_(std::make_shared<Impl>(std::move(reach), std::move(pages), std::move(makeViewer),
                                   clock ? *clock : Clock::live())) {
    impl_->worker = Worker("web.server", [impl = impl_.get()] { impl->io.run(); });
}

WebServer::~WebServer() {
    stop();
    // Let the closes run, then end the queue.
    std::promise<void> drained;
    auto done = drained.get_future();
    asio::post(impl_->io, [&drained] { drained.set_value(); });
    done.wait_for(std::chrono::seconds(2));
    impl_->work.reset();
    impl_->io.stop();
    impl_->worker.join();
    // Connections hold the queue by reference: drop them while the queue still exists.
    impl_->connections.clear();
    impl_->acceptor.reset();
}

std::uint16_t WebServer::start() {
    std::promise<std::uint16_t> started;
    auto result = started.get_future();
    asio::post(impl_->io, [impl = impl_, &started] {
        try {
            const auto address = impl->reach.address ? asio::ip::make_address_v4(*impl->reach.address)
                                                     : asio::ip::address_v4::loopback();
            tcp::acceptor acceptor(impl->io);
            const tcp::endpoint endpoint(address, 0);
            acceptor.open(endpoint.protocol());
            acceptor.set_option(tcp::acceptor::reuse_address(true));
            acceptor.bind(endpoint);
            acceptor.listen();
            impl->port = acceptor.local_endpoint().port();
            impl->acceptor.emplace(std::move(acceptor));
            impl->acceptNext();
            started.set_value(impl->port);
        } catch (...) {
            started.set_exception(std::current_exception());
        }
    });
    return result.get();
}

void WebServer::stop() {
    asio::post(impl_->io, [impl = impl_] {
        if (impl->acceptor) {
            boost::system::error_code ignored;
            impl->acceptor->close(ignored);
            impl->acceptor.reset();
        }
        for (auto& [key, connection] : impl->connections) {
            asio::post(impl->io, [weak = std::weak_ptr<Connection>(connection)] {
                if (auto live = weak.lock()) {
                    live->closeNow();
                }
            });
        }
    });
}

const std::string& WebServer::token() const {
    return impl_->token;
}

const WebServer::Reach& WebServer::reach() const {
    return impl_->reach;
}

std::set<std::string> WebServer::hosts(std::uint16_t port) const {
    return impl_->hosts(port);
}

std::string WebServer::link(std::uint16_t port) const {
    return "http://" + *impl_->hosts(port).begin() + "/s/" + impl_->token + "/";
}

std::pair<std::size_t, int> WebServer::counts() const {
    std::promise<std::pair<std::size_t, int>> counted;
    auto result = counted.get_future();
    asio::post(impl_->io, [impl = impl_, &counted] {
        counted.set_value({impl->connections.size(), impl->viewers});
    });
    return result.get();
}

} // namespace obrisk

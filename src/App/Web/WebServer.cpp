#include "WebServer.h"

#include "WebGate.h"
#include "WebHTTP.h"

#include "Runtime/Clock.h"
#include "Runtime/DescriptorReserve.h"
#include "Runtime/Log.h"
#include "Runtime/Worker.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <map>

namespace obrisk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr std::size_t maxConnections = 16;
constexpr int maxViewers = 4;
constexpr std::size_t receiveBytes = 16384;
constexpr std::size_t maxMessage = 65536;
constexpr std::int64_t maxPending = 64 * 1024 * 1024;
constexpr auto headTime = std::chrono::milliseconds(5000);
// How long a closing WebSocket waits for the page's own close frame before the socket just ends.
constexpr auto closeTime = std::chrono::milliseconds(1000);
// How long accepting pauses after an accept failed.
constexpr auto acceptBackOff = std::chrono::milliseconds(100);
constexpr std::string_view plainType = "text/plain; charset=utf-8";

// The page's socket as the WebSocket stream sees it. Its teardown closes at once where the usual
// one would read on until the page ends its side: a page that keeps its end open after the close
// frames must not hold its connection (and a viewer's place) for good.
class PageSocket {
public:
    using executor_type = tcp::socket::executor_type;

    explicit PageSocket(tcp::socket socket) : socket(std::move(socket)) { }
    executor_type get_executor() { return socket.get_executor(); }
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return socket.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return socket.async_write_some(buffers, std::forward<Token>(token));
    }
    void end() {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    tcp::socket socket;
};

template <class Handler>
void async_teardown(beast::role_type, PageSocket& socket, Handler&& handler) {
    socket.end();
    asio::post(socket.get_executor(),
               beast::bind_front_handler(std::forward<Handler>(handler), boost::system::error_code()));
}

void beast_close_socket(PageSocket& socket) {
    socket.end();
}

// Without compression, which the server never offers: it would be compiled into every operation.
using Socket = websocket::stream<PageSocket, false>;
using Reply = http::response<http::vector_body<std::uint8_t>>;

std::shared_ptr<Reply> reply(int status, std::string_view type, std::vector<std::uint8_t> body,
                             const std::map<std::string, std::string>& extra) {
    auto out = std::make_shared<Reply>(static_cast<http::status>(status), 11);
    out->set(http::field::content_length, std::to_string(body.size()));
    out->set(http::field::content_type, type);
    out->set(http::field::connection, "close");
    // std::map orders names by their bytes, upper case before lower case.
    for (const auto& [name, value] : extra) {
        out->set(name, value);
    }
    out->body() = std::move(body);
    return out;
}

// One accepted connection: a request head, then one reply or a WebSocket. Lives on the server's
// queue; send and close hop there from any thread.
class Connection final : public WebConnection, public std::enable_shared_from_this<Connection> {
public:
    using OnSocket = std::function<bool(Connection&)>;

    Connection(tcp::socket socket, std::shared_ptr<asio::io_context> io, WebGate gate, WebServer::Pages pages,
               OnSocket onSocket, Clock& clock)
        : ioOwner_(std::move(io)), io_(*ioOwner_), socket_(std::move(socket)), gate_(std::move(gate)),
          pages_(std::move(pages)), onSocket_(std::move(onSocket)), clock_(clock) { }
    ~Connection() override { headTimeout_.request_stop(); }

    // Called once, when the viewer (if any) has been told and the socket has ended.
    std::function<void(std::shared_ptr<Connection>)> onEnd;
    // Called once the connection no longer counts as a viewer.
    std::function<void()> onViewerEnd;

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
        readHead();
    }

    void sendText(std::string_view text) override { queue(true, {text.begin(), text.end()}); }
    void sendBinary(std::span<const std::uint8_t> bytes) override {
        queue(false, {bytes.begin(), bytes.end()});
    }
    void close() override {
        if (ended_) {
            return;
        }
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
            if (!self || self->closing_) {
                if (onClose) {
                    onClose();
                }
                return;
            }
            self->onText_ = std::move(onText);
            self->onClose_ = std::move(onClose);
            self->handlersSet_ = true;
            if (self->accepted_) {
                self->readMessage();
            }
        });
    }

    // The body of close(), on the queue: a WebSocket gets a close frame, the viewer hears at once,
    // and the socket ends once the page answered the close (or after closeTime).
    void closeNow() {
        if (closing_) {
            return;
        }
        closing_ = true;
        ended_ = true;
        headTimeout_.request_stop();
        tellViewer();
        if (ws_ && ws_->is_open() && !accepting_) {
            // Frames not yet begun are dropped; the one being written owns its bytes until done.
            writes_.erase(writes_.begin() + (writing_ && !writes_.empty() ? 1 : 0), writes_.end());
            ws_->async_close(websocket::close_code::normal,
                             [self = shared_from_this()](boost::system::error_code) { self->shut(); });
            return;
        }
        if (!replying_) {
            shut();
        }
    }

    // Ends the socket at once, whatever is in flight.
    void shut() {
        boost::system::error_code ignored;
        auto& socket = ws_ ? ws_->next_layer().socket : socket_;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        closing_ = true;
        ended_ = true;
        tellViewer();
        if (auto done = std::move(onEnd)) {
            onEnd = nullptr;
            done(shared_from_this());
        }
    }

private:
    void readHead() {
        head_.reserve(receiveBytes);
        auto room = std::make_shared<std::array<std::uint8_t, receiveBytes>>();
        socket_.async_read_some(asio::buffer(*room), [weak = weak_from_this(), room](
                                                         boost::system::error_code error, std::size_t got) {
            auto self = weak.lock();
            if (!self || self->closing_) {
                return;
            }
            self->head_.insert(self->head_.end(), room->begin(),
                               room->begin() + static_cast<std::ptrdiff_t>(got));
            if (got > 0 && self->decide()) {
                return;
            }
            if (error) {
                // The peer's end of stream, a reset or our own cancel.
                self->closeNow();
                return;
            }
            self->readHead();
        });
    }

    // True once the head was answered (or the connection became a WebSocket).
    bool decide() {
        auto parsed = WebHTTP::parse(head_);
        if (std::holds_alternative<WebHTTP::Incomplete>(parsed)) {
            return false;
        }
        headTimeout_.request_stop();
        if (std::holds_alternative<WebHTTP::Invalid>(parsed)) {
            respond(reply(400, plainType, {}, {}));
            return true;
        }
        auto& request = std::get<WebHTTP::Request>(parsed);
        auto host = request.headers.find("host");
        const std::string lowerHost =
            host == request.headers.end() ? std::string() : WebHTTP::lowercased(host->second);
        auto decision = gate_.decide(request);
        if (auto* serve = std::get_if<WebGate::Serve>(&decision)) {
            auto file = pages_ ? pages_(serve->file) : std::nullopt;
            if (file) {
                auto headers = WebGate::securityHeaders(lowerHost);
                if (serve->setCookie) {
                    headers.emplace("Set-Cookie", *serve->setCookie);
                }
                respond(reply(200, file->type, {file->bytes.begin(), file->bytes.end()}, headers));
            } else {
                respond(reply(404, plainType, {}, {}));
            }
        } else if (std::holds_alternative<WebGate::Upgrade>(decision)) {
            if (onSocket_ && onSocket_(*this)) {
                upgrade();
            } else {
                respond(reply(503, plainType, {}, {}));
            }
        } else {
            const int status = std::get<WebGate::Refuse>(decision).status;
            respond(reply(status, plainType, {}, {{"Cache-Control", "no-store"}}));
        }
        return true;
    }

    void respond(std::shared_ptr<Reply> out) {
        replying_ = true;
        http::async_write(socket_, *out,
                          [self = shared_from_this(), out](boost::system::error_code, std::size_t) {
                              self->replying_ = false;
                              self->closing_ = true;
                              self->shut();
                          });
    }

    // The head and anything the page sent behind it go to the WebSocket's handshake, which reads
    // the frames among them as the first messages.
    void upgrade() {
        ws_.emplace(std::move(socket_));
        ws_->read_message_max(maxMessage);
        ws_->auto_fragment(false);
        websocket::stream_base::timeout limits =
            websocket::stream_base::timeout::suggested(beast::role_type::server);
        limits.handshake_timeout = closeTime;
        limits.idle_timeout = beast::websocket::stream_base::none();
        ws_->set_option(limits);
        ws_->set_option(websocket::stream_base::decorator(
            [](websocket::response_type& out) { out.erase(http::field::server); }));
        accepting_ = true;
        ws_->async_accept(asio::buffer(head_), [self = shared_from_this()](boost::system::error_code error) {
            self->accepting_ = false;
            self->head_.clear();
            self->head_.shrink_to_fit();
            if (error) {
                self->closeNow();
                return;
            }
            self->accepted_ = true;
            self->writeNext();
            // The page may send as soon as it has the 101 reply, before its viewer has set the
            // handlers: reading waits for them, so its first messages are not dropped.
            if (self->handlersSet_) {
                self->readMessage();
            }
        });
    }

    void readMessage() {
        if (closing_) {
            return;
        }
        ws_->async_read(incoming_, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
            if (error) {
                // The page closed, broke a rule of the protocol (the stream has sent its close frame
                // then), or the socket ended: the viewer hears either way.
                if (!self->closing_) {
                    self->closing_ = true;
                    self->ended_ = true;
                    self->tellViewer();
                    if (error == websocket::error::closed || !self->ws_->is_open()) {
                        self->shut();
                    } else {
                        self->ws_->async_close(websocket::close_code::protocol_error,
                                               [self](boost::system::error_code) { self->shut(); });
                    }
                }
                return;
            }
            if (!self->ws_->got_text()) {
                self->incoming_.clear();
                self->closeNow();
                return;
            }
            std::string text = beast::buffers_to_string(self->incoming_.data());
            self->incoming_.clear();
            if (self->onText_) {
                self->onText_(std::move(text));
            }
            self->readMessage();
        });
    }

    // From any thread: once the connection has ended, frames are dropped here rather than queued
    // into a loop that may have stopped.
    void queue(bool isText, std::vector<std::uint8_t> bytes) {
        if (ended_) {
            return;
        }
        asio::post(io_, [weak = weak_from_this(), isText, bytes = std::move(bytes)]() mutable {
            if (auto self = weak.lock()) {
                self->enqueue(isText, std::move(bytes));
            }
        });
    }

    void enqueue(bool isText, std::vector<std::uint8_t> bytes) {
        if (closing_ || !ws_) {
            return;
        }
        pendingBytes_ += static_cast<std::int64_t>(bytes.size());
        if (pendingBytes_ > maxPending) {
            closeNow();
            return;
        }
        writes_.push_back({isText, std::move(bytes)});
        if (writes_.size() == 1 && !writing_) {
            writeNext();
        }
    }

    void writeNext() {
        if (writes_.empty() || writing_ || accepting_ || closing_) {
            return;
        }
        writing_ = true;
        ws_->text(writes_.front().isText);
        ws_->async_write(asio::buffer(writes_.front().bytes),
                         [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                             self->writing_ = false;
                             if (!self->writes_.empty()) {
                                 self->pendingBytes_ -=
                                     static_cast<std::int64_t>(self->writes_.front().bytes.size());
                                 self->writes_.pop_front();
                             }
                             if (error) {
                                 self->closeNow();
                                 return;
                             }
                             self->writeNext();
                         });
    }

    void tellViewer() {
        if (auto viewerEnd = std::move(onViewerEnd)) {
            onViewerEnd = nullptr;
            viewerEnd();
        }
        onText_ = nullptr;
        if (auto onClose = std::move(onClose_)) {
            onClose_ = nullptr;
            onClose();
        }
    }

    struct Write {
        bool isText;
        std::vector<std::uint8_t> bytes;
    };

    // The queue outlives every connection: a viewer may hold its connection after the server ends.
    std::shared_ptr<asio::io_context> ioOwner_;
    asio::io_context& io_;
    tcp::socket socket_;
    std::optional<Socket> ws_;
    WebGate gate_;
    WebServer::Pages pages_;
    OnSocket onSocket_;
    Clock& clock_;
    std::vector<std::uint8_t> head_;
    beast::flat_buffer incoming_;
    std::deque<Write> writes_;
    bool accepting_ = false;
    bool writing_ = false;
    bool replying_ = false;
    bool closing_ = false;
    bool accepted_ = false;
    bool handlersSet_ = false;
    std::atomic<bool> ended_ = false;
    std::int64_t pendingBytes_ = 0;
    std::stop_source headTimeout_;
    std::function<void(std::string)> onText_;
    std::function<void()> onClose_;
};

} // namespace

struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
    Reach reach;
    std::string token = WebGate::makeToken();
    std::shared_ptr<WebTickets> tickets = std::make_shared<WebTickets>();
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
    bool stopping = false;
    // Ends the pause after a failed accept when the server stops.
    std::stop_source acceptPause;
    DescriptorReserve reserve;
    std::promise<void> drained;
    bool isDrained = false;

    // On the queue: once stopping, the last connection to end lets the destructor go on.
    void settle() {
        if (stopping && connections.empty() && !isDrained) {
            isDrained = true;
            drained.set_value();
        }
    }

    void stop() {
        stopping = true;
        acceptPause.request_stop();
        if (acceptor) {
            boost::system::error_code ignored;
            acceptor->close(ignored);
            acceptor.reset();
        }
        // Copied: a connection that ends at once leaves the map while this walks it.
        std::vector<std::shared_ptr<Connection>> open;
        for (auto& [key, connection] : connections) {
            open.push_back(connection);
        }
        for (auto& connection : open) {
            connection->closeNow();
        }
        settle();
    }

    Impl(Reach r, Pages p, MakeViewer m, Clock& c)
        : reach(std::move(r)), pages(std::move(p)), makeViewer(std::move(m)), clock(c) { }

    std::set<std::string> hosts(std::uint16_t onPort) const {
        return {(reach.address ? *reach.address : std::string("127.0.0.1")) + ":" + std::to_string(onPort)};
    }

    void acceptNext() {
        if (!acceptor) {
            return;
        }
        if (!reserve.fill()) {
            // Not even the reserve fits: nothing is accepted until descriptors come free again.
            pauseAccepting();
            return;
        }
        acceptor->async_accept(
            [weak = weak_from_this()](boost::system::error_code error, tcp::socket socket) {
                auto self = weak.lock();
                if (error && self) {
                    // Let go first: in a sanitized build even telling one error from another takes a
                    // descriptor.
                    self->reserve.release();
                }
                if (!self || !self->acceptor || error == asio::error::operation_aborted) {
                    return; // the listener was closed
                }
                if (!error) {
                    self->accept(std::move(socket));
                    self->acceptNext();
                    return;
                }
                self->pauseAccepting();
            });
    }

    // After a failed accept (out of descriptors or memory, for the most part) the reserve is let go
    // and accepting waits a moment on the clock: the page still waiting is taken after it, and the
    // queue does not spin meanwhile.
    void pauseAccepting() {
        reserve.release();
        clock.sleepAsync(acceptBackOff, acceptPause.get_token(), [weak = weak_from_this()](bool elapsed) {
            auto server = weak.lock();
            if (!elapsed || !server) {
                return;
            }
            asio::post(server->io, [weak] {
                if (auto again = weak.lock()) {
                    again->acceptNext();
                }
            });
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
            std::move(socket), ioOwner, WebGate{token, hosts(port), tickets}, pages,
            [weak](Connection& admitted) {
                auto self = weak.lock();
                if (!self || self->viewers >= maxViewers) {
                    return false;
                }
                self->viewers += 1;
                admitted.onViewerEnd = [weak] {
                    if (auto server = weak.lock()) {
                        server->viewers -= 1;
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
                self->settle();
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
    // Every page gets its close frame and every viewer hears, so their streams stop; only then does
    // the queue end. A page that never answers its close holds this up for closeTime at most, and
    // the bound below ends whatever is still open after that.
    auto done = impl_->drained.get_future();
    stop();
    bool shutInTime = true;
    if (done.wait_for(closeTime + std::chrono::seconds(1)) != std::future_status::ready) {
        // Shared with the queue: when the wait below gives up, the job may still run later (the
        // poll at the end runs whatever is left), after this scope has ended.
        auto shut = std::make_shared<std::promise<void>>();
        auto forced = shut->get_future();
        asio::post(impl_->io, [impl = impl_, shut] {
            std::vector<std::shared_ptr<Connection>> open;
            for (auto& [key, connection] : impl->connections) {
                open.push_back(connection);
            }
            for (auto& connection : open) {
                connection->shut();
            }
            shut->set_value();
        });
        shutInTime = forced.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    }
    impl_->work.reset();
    impl_->io.stop();
    if (!shutInTime) {
        // Said once the loop is told to stop: the shut it never got to runs in the poll below.
        Logger("web").error("the browser viewer's loop was still busy at its end; its pages are cut off");
    }
    impl_->worker.join();
    // The sockets are closed: their aborted operations complete now, here, and let go of the
    // connections they hold.
    impl_->connections.clear();
    impl_->acceptor.reset();
    impl_->io.restart();
    impl_->io.poll();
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
        if (!impl->stopping) {
            impl->stop();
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

std::string WebServer::oneShotLink(std::uint16_t port) const {
    return "http://" + *impl_->hosts(port).begin() + "/s/" + impl_->tickets->mint() + "/";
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

#include "platform/http/web_server.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <exception>
#include <future>
#include <optional>

namespace qvo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string html_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::shared_ptr<asio::ssl::context> make_tls_context() {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    return ctx;
}

// One connection: read a request, dispatch it, write the answer, and go on
// while the peer keeps the connection alive.
template <class Stream>
class session : public std::enable_shared_from_this<session<Stream>> {
public:
    session(Stream stream, web_server& server, std::string remote, bool secure)
        : stream_(std::move(stream)),
          server_(server),
          remote_(std::move(remote)),
          secure_(secure) {}

    void run() { read(); }

    Stream& stream() { return stream_; }

private:
    void read() {
        parser_.emplace();
        parser_->body_limit(web_server::max_content_length);
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_read(ec);
                          });
    }

    void on_read(beast::error_code ec) {
        if (ec) return close();
        auto& in = parser_->get();
        http_request request;
        request.method = std::string(in.method_string());
        const std::string target(in.target());
        const auto q = target.find('?');
        request.resource = target.substr(0, q);
        if (q != std::string::npos) request.query = target.substr(q + 1);
        for (const auto& field : in) request.headers.insert(field.name_string(), field.value());
        request.body = std::move(in.body());
        request.remote_address = remote_;
        request.secure = secure_;
        http_response response;
        response.keep_alive = in.keep_alive();
        server_.handle_request(request, response);

        auto out = std::make_shared<bhttp::response<bhttp::string_body>>();
        out->version(in.version());
        out->result(response.status);
        out->reason(response.reason);
        for (const auto& field : response.headers) out->set(field.name_string(), field.value());
        out->body() = std::move(response.body);
        out->keep_alive(response.keep_alive);
        out->prepare_payload();
        bhttp::async_write(
            stream_, *out,
            [self = this->shared_from_this(), out](beast::error_code wec, std::size_t) {
                if (wec || !out->keep_alive()) return self->close();
                self->read();
            });
    }

    void close() {
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    Stream stream_;
    web_server& server_;
    std::string remote_;
    bool secure_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
};

}  // namespace

// The accepting side of one start: closed by stop().
class web_server::listener : public std::enable_shared_from_this<web_server::listener> {
public:
    listener(web_server& server, scheduler& sched, const tcp::endpoint& endpoint,
             std::shared_ptr<asio::ssl::context> tls)
        : server_(server),
          scheduler_(sched),
          io_(sched.get_io_context()),
          acceptor_(io_),
          tls_(std::move(tls)) {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
    }

    void accept() {
        // Accepted on the acceptor's own context, then handed to the next
        // context in turn: a pending accept never refers to another context,
        // so the contexts may go in any order.
        acceptor_.async_accept(
            io_, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                self->on_accept(ec, std::move(socket));
            });
    }

    unsigned short port() const { return port_; }

    // Closes the acceptor on its own thread and returns once it is closed,
    // so that no connection is taken after stop() returned.
    void close() {
        if (io_.get_executor().running_in_this_thread() || !scheduler_.is_running()) {
            beast::error_code ignored;
            acceptor_.close(ignored);
            return;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto closed = done->get_future();
        asio::post(io_, [self = shared_from_this(), done] {
            beast::error_code ignored;
            self->acceptor_.close(ignored);
            done->set_value();
        });
        closed.wait();
    }

private:
    void on_accept(beast::error_code ec, tcp::socket accepted) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        tcp::socket socket(scheduler_.get_io_context());
        if (!ec) {
            const auto protocol = accepted.local_endpoint(ec).protocol();
            if (!ec) socket.assign(protocol, accepted.release(ec), ec);
        }
        if (!ec) {
            beast::error_code rec;
            auto remote = socket.remote_endpoint(rec);
            const std::string address = rec ? std::string() : remote.address().to_string();
            if (tls_) {
                auto s = std::make_shared<session<beast::ssl_stream<beast::tcp_stream>>>(
                    beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)),
                                                         *tls_),
                    server_, address, true);
                s->stream().async_handshake(asio::ssl::stream_base::server,
                                            [s](beast::error_code hec) {
                                                if (!hec) s->run();
                                            });
            } else {
                std::make_shared<session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)),
                                                             server_, address, false)
                    ->run();
            }
        }
        accept();
    }

    web_server& server_;
    scheduler& scheduler_;
    asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::shared_ptr<asio::ssl::context> tls_;
    unsigned short port_ = 0;
};

web_server::web_server(scheduler& sched) : scheduler_(sched), ssl_context_(make_tls_context()) {}

web_server::~web_server() {
    stop();
}

void web_server::set_endpoint(const tcp::endpoint& endpoint) {
    std::lock_guard<std::mutex> guard(lock_);
    endpoint_ = endpoint;
}

tcp::endpoint web_server::get_endpoint() {
    std::lock_guard<std::mutex> guard(lock_);
    return endpoint_;
}

void web_server::set_ssl_flag(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    ssl_ = on;
}

bool web_server::get_ssl_flag() {
    std::lock_guard<std::mutex> guard(lock_);
    return ssl_;
}

asio::ssl::context& web_server::reset_ssl_context() {
    std::lock_guard<std::mutex> guard(lock_);
    ssl_context_ = make_tls_context();
    return *ssl_context_;
}

asio::ssl::context& web_server::get_ssl_context() {
    std::lock_guard<std::mutex> guard(lock_);
    return *ssl_context_;
}

void web_server::set_authentication(authentication_hook hook) {
    std::lock_guard<std::mutex> guard(lock_);
    auth_ = std::move(hook);
}

void web_server::add_service(const std::string& base_path, std::shared_ptr<web_service> service) {
    std::lock_guard<std::mutex> guard(lock_);
    services_[strip_trailing_slash(base_path)] = std::move(service);
}

void web_server::clear() {
    stop();
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [base, service] : services_) service->stop();
    services_.clear();
}

void web_server::start() {
    std::map<std::string, std::shared_ptr<web_service>> services;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (listener_) return;
        services = services_;
    }
    for (auto& [base, service] : services) service->start();
    scheduler_.startup();
    std::lock_guard<std::mutex> guard(lock_);
    try {
        listener_ =
            std::make_shared<listener>(*this, scheduler_, endpoint_, ssl_ ? ssl_context_ : nullptr);
    } catch (const boost::system::system_error& e) {
        throw std::system_error(e.code().value(), std::system_category(),
                                "cannot listen on " + endpoint_.address().to_string() + ":" +
                                    std::to_string(endpoint_.port()));
    }
    listener_->accept();
}

void web_server::stop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!listener_) return;
    listener_->close();
    listener_.reset();
    stopped_.notify_all();
}

unsigned short web_server::listening_port() {
    std::lock_guard<std::mutex> guard(lock_);
    return listener_ ? listener_->port() : 0;
}

bool web_server::is_listening() {
    std::lock_guard<std::mutex> guard(lock_);
    return listener_ != nullptr;
}

void web_server::wait() {
    std::unique_lock<std::mutex> guard(lock_);
    stopped_.wait(guard, [this] { return listener_ == nullptr; });
}

std::string web_server::strip_trailing_slash(const std::string& resource) {
    if (!resource.empty() && resource.back() == '/') return resource.substr(0, resource.size() - 1);
    return resource;
}

std::shared_ptr<web_service> web_server::find_service(const std::string& resource) {
    const auto path = strip_trailing_slash(resource);
    std::lock_guard<std::mutex> guard(lock_);
    std::shared_ptr<web_service> best;
    std::size_t best_length = 0;
    for (const auto& [base, service] : services_) {
        const bool match =
            path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                             path[base.size()] == '/');
        if (match && (!best || base.size() >= best_length)) {
            best = service;
            best_length = base.size();
        }
    }
    return best;
}

void web_server::handle_request(http_request& request, http_response& response) {
    authentication_hook auth;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auth = auth_;
    }
    try {
        if (auth && !auth(request, response)) return;
        auto service = find_service(request.resource);
        if (!service) {
            response.set_status(404, "Not Found");
            response.headers.set(bhttp::field::content_type, "text/html");
            response.body =
                "<html><head><title>404 Not Found</title></head><body><h1>Not "
                "Found</h1></body></html>";
            return;
        }
        service->handle(request, response);
    } catch (const std::exception& e) {
        response = http_response{};
        response.set_status(500, "Server Error");
        response.headers.set(bhttp::field::content_type, "text/html");
        response.body = std::string(
                            "<html><head><title>500 Server Error</title></head><body>"
                            "<h1>Internal Server Error</h1>") +
                        html_escape(e.what()) + "</body></html>";
    }
}

}  // namespace qvo::http

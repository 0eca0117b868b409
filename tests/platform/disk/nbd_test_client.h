// A bare NBD client for the protocol tests: it sends exactly the bytes a
// test wants, well-formed or not, and reads what comes back.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/disk/nbd_wire.h"

namespace qvo::disk::test {

namespace w = qvo::disk::nbd;

class nbd_test_client {
public:
    explicit nbd_test_client(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~nbd_test_client() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }

    bool send(const std::vector<std::uint8_t>& bytes) {
        return w::write_full(fd_, bytes.data(), bytes.size());
    }
    bool read(void* out, std::size_t n) { return w::read_full(fd_, out, n); }
    void hang_up() {
        close(fd_);
        fd_ = -1;
    }
    // Whether the server closed the connection (waits for it).
    bool closed_by_server() {
        std::uint8_t byte;
        for (;;) {
            const ssize_t n = recv(fd_, &byte, 1, 0);
            if (n == 0 || (n < 0 && errno != EINTR)) return true;
            if (n > 0) return false;
        }
    }

    // Reads the greeting and sends the client flags; false on a bad greeting.
    bool greet(std::uint32_t flags = w::flag_c_fixed_newstyle | w::flag_c_no_zeroes) {
        std::uint8_t hello[18];
        if (!read(hello, sizeof hello) || w::get64(hello) != w::init_magic ||
            w::get64(hello + 8) != w::opts_magic)
            return false;
        std::uint8_t out[4];
        w::put32(out, flags);
        return w::write_full(fd_, out, 4);
    }
    bool option(std::uint32_t option, const std::vector<std::uint8_t>& data,
                std::uint64_t magic = w::opts_magic) {
        std::vector<std::uint8_t> out(16);
        w::put64(out.data(), magic);
        w::put32(out.data() + 8, option);
        w::put32(out.data() + 12, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        return send(out);
    }
    struct option_reply {
        std::uint32_t option = 0, type = 0;
        std::vector<std::uint8_t> data;
    };
    bool reply(option_reply* r) {
        std::uint8_t h[20];
        if (!read(h, sizeof h) || w::get64(h) != w::rep_magic) return false;
        r->option = w::get32(h + 8);
        r->type = w::get32(h + 12);
        r->data.resize(w::get32(h + 16));
        return r->data.empty() || read(r->data.data(), r->data.size());
    }
    static std::vector<std::uint8_t> go_data(const std::string& name,
                                             std::vector<std::uint16_t> infos = {}) {
        std::vector<std::uint8_t> d(4);
        w::put32(d.data(), static_cast<std::uint32_t>(name.size()));
        d.insert(d.end(), name.begin(), name.end());
        d.push_back(static_cast<std::uint8_t>(infos.size() >> 8));
        d.push_back(static_cast<std::uint8_t>(infos.size()));
        for (auto i : infos) {
            d.push_back(static_cast<std::uint8_t>(i >> 8));
            d.push_back(static_cast<std::uint8_t>(i));
        }
        return d;
    }
    // Greets and sends GO for `name`; true once in transmission.
    bool go(const std::string& name = "") {
        if (!greet() || !option(w::opt_go, go_data(name))) return false;
        for (;;) {
            option_reply r;
            if (!reply(&r)) return false;
            if (r.type == w::rep_ack) return true;
            if (r.type != w::rep_info) return false;
        }
    }

    static std::vector<std::uint8_t> request(std::uint16_t command, std::uint64_t cookie,
                                             std::uint64_t offset, std::uint32_t length,
                                             std::uint16_t flags = 0,
                                             std::uint32_t magic = w::request_magic) {
        std::vector<std::uint8_t> r(w::request_size);
        w::put32(r.data(), magic);
        w::put16(r.data() + 4, flags);
        w::put16(r.data() + 6, command);
        w::put64(r.data() + 8, cookie);
        w::put64(r.data() + 16, offset);
        w::put32(r.data() + 24, length);
        return r;
    }
    // Reads one simple reply: false when the connection ended.
    bool simple_reply(std::uint32_t* error, std::uint64_t* cookie) {
        std::uint8_t h[w::simple_reply_size];
        if (!read(h, sizeof h) || w::get32(h) != w::simple_reply_magic) return false;
        *error = w::get32(h + 4);
        *cookie = w::get64(h + 8);
        return true;
    }
    // One write or read in transmission, waiting for its reply; the NBD error.
    std::uint32_t write(std::uint64_t offset, const std::vector<std::uint8_t>& data,
                        std::uint16_t flags = 0) {
        auto r = request(w::cmd_write, 1, offset, static_cast<std::uint32_t>(data.size()), flags);
        r.insert(r.end(), data.begin(), data.end());
        std::uint32_t error = 0xFFFFFFFF;
        std::uint64_t cookie = 0;
        if (!send(r) || !simple_reply(&error, &cookie)) return 0xFFFFFFFF;
        return error;
    }
    std::uint32_t command(std::uint16_t command, std::uint64_t offset, std::uint32_t length,
                          std::uint16_t flags = 0, std::vector<std::uint8_t>* data = nullptr) {
        std::uint32_t error = 0xFFFFFFFF;
        std::uint64_t cookie = 0;
        if (!send(request(command, 2, offset, length, flags)) || !simple_reply(&error, &cookie))
            return 0xFFFFFFFF;
        if (command == w::cmd_read && error == 0 && data) {
            data->resize(length);
            if (!read(data->data(), length)) return 0xFFFFFFFF;
        }
        return error;
    }

private:
    int fd_ = -1;
};

}  // namespace qvo::disk::test

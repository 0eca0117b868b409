#include "platform/disk/nbd_handshake.h"

#include <algorithm>
#include <vector>

#include "platform/disk/nbd_wire.h"

namespace qvo::disk::nbd {

namespace {

constexpr std::uint64_t max_skipped_option = 16u << 20;

bool reply(int fd, std::uint32_t option, std::uint32_t type,
           const std::vector<std::uint8_t>& data = {}) {
    std::vector<std::uint8_t> out(20 + data.size());
    put64(out.data(), rep_magic);
    put32(out.data() + 8, option);
    put32(out.data() + 12, type);
    put32(out.data() + 16, static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), out.begin() + 20);
    return write_full(fd, out.data(), out.size());
}

bool names_export(const export_info& info, const std::string& name) {
    return name.empty() || name == info.name;
}

std::vector<std::uint8_t> info_export_record(const export_info& info) {
    std::vector<std::uint8_t> r(12);
    put16(r.data(), info_export);
    put64(r.data() + 2, info.size);
    put16(r.data() + 10, info.transmission_flags);
    return r;
}

std::vector<std::uint8_t> info_text_record(std::uint16_t type, const std::string& text) {
    std::vector<std::uint8_t> r(2);
    put16(r.data(), type);
    r.insert(r.end(), text.begin(), text.end());
    return r;
}

std::vector<std::uint8_t> info_block_size_record(const export_info& info) {
    std::vector<std::uint8_t> r(14);
    put16(r.data(), info_block_size);
    put32(r.data() + 2, info.min_block);
    put32(r.data() + 6, info.preferred_block);
    put32(r.data() + 10, info.max_block);
    return r;
}

// INFO and GO: name length, name, request count, requests. False when the
// connection must end; `*go` true when GO succeeded.
bool info_or_go(int fd, std::uint32_t option, const std::vector<std::uint8_t>& data,
                const export_info& info, bool* go) {
    *go = false;
    if (data.size() < 6) return reply(fd, option, rep_err_invalid);
    const std::uint32_t name_length = get32(data.data());
    if (name_length > data.size() - 6) return reply(fd, option, rep_err_invalid);
    const std::string name(data.begin() + 4, data.begin() + 4 + name_length);
    const std::uint16_t count = get16(data.data() + 4 + name_length);
    if (data.size() != 6 + static_cast<std::size_t>(name_length) + 2u * count)
        return reply(fd, option, rep_err_invalid);
    if (!names_export(info, name)) return reply(fd, option, rep_err_unknown);
    bool want_name = false, want_description = false, want_block_size = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t type = get16(data.data() + 6 + name_length + 2 * i);
        want_name |= type == info_name;
        want_description |= type == info_description;
        want_block_size |= type == info_block_size;
    }
    if (want_name && !reply(fd, option, rep_info, info_text_record(info_name, info.name)))
        return false;
    if (want_description && !info.description.empty() &&
        !reply(fd, option, rep_info, info_text_record(info_description, info.description)))
        return false;
    if (want_block_size && !reply(fd, option, rep_info, info_block_size_record(info))) return false;
    if (!reply(fd, option, rep_info, info_export_record(info))) return false;
    if (!reply(fd, option, rep_ack)) return false;
    *go = option == opt_go;
    return true;
}

}  // namespace

handshake_result handshake(int fd, const export_info& info) {
    std::uint8_t hello[18];
    put64(hello, init_magic);
    put64(hello + 8, opts_magic);
    put16(hello + 16, flag_fixed_newstyle | flag_no_zeroes);
    if (!write_full(fd, hello, sizeof hello)) return handshake_result::closed;
    std::uint8_t client[4];
    if (!read_full(fd, client, sizeof client)) return handshake_result::closed;
    const std::uint32_t client_flags = get32(client);
    if (client_flags & ~(flag_c_fixed_newstyle | flag_c_no_zeroes)) return handshake_result::closed;
    const bool fixed = client_flags & flag_c_fixed_newstyle;
    const bool no_zeroes = client_flags & flag_c_no_zeroes;

    for (;;) {
        std::uint8_t header[16];
        if (!read_full(fd, header, sizeof header) || get64(header) != opts_magic)
            return handshake_result::closed;
        const std::uint32_t option = get32(header + 8);
        const std::uint32_t length = get32(header + 12);
        if (!fixed && option != opt_export_name) return handshake_result::closed;
        if (length > max_option_data) {
            if (option == opt_export_name || length > max_skipped_option || !skip(fd, length) ||
                !reply(fd, option, rep_err_too_big))
                return handshake_result::closed;
            continue;
        }
        std::vector<std::uint8_t> data(length);
        if (length && !read_full(fd, data.data(), length)) return handshake_result::closed;

        switch (option) {
            case opt_export_name: {
                if (!names_export(info, std::string(data.begin(), data.end())))
                    return handshake_result::closed;
                std::vector<std::uint8_t> out(10 + (no_zeroes ? 0 : 124), 0);
                put64(out.data(), info.size);
                put16(out.data() + 8, info.transmission_flags);
                return write_full(fd, out.data(), out.size()) ? handshake_result::transmission
                                                              : handshake_result::closed;
            }
            case opt_abort:
                // The client may already have gone; the answer is a courtesy.
                (void)reply(fd, option, rep_ack);
                return handshake_result::closed;
            case opt_list: {
                if (length != 0) {
                    if (!reply(fd, option, rep_err_invalid)) return handshake_result::closed;
                    break;
                }
                std::vector<std::uint8_t> entry(4);
                put32(entry.data(), static_cast<std::uint32_t>(info.name.size()));
                entry.insert(entry.end(), info.name.begin(), info.name.end());
                if (!reply(fd, option, rep_server, entry) || !reply(fd, option, rep_ack))
                    return handshake_result::closed;
                break;
            }
            case opt_info:
            case opt_go: {
                bool go = false;
                if (!info_or_go(fd, option, data, info, &go)) return handshake_result::closed;
                if (go) return handshake_result::transmission;
                break;
            }
            default:
                if (!reply(fd, option, rep_err_unsup)) return handshake_result::closed;
        }
    }
}

}  // namespace qvo::disk::nbd

// The server's TLS identity. The live set is either the internal one
// (B/ssl/default/server_cert.pem and server_key.pem, a self-signed
// certificate made at first start for the server's names, key 0600) or the
// external one named in the general settings (files inside B/ssl, with
// "external_pki" on). New files are first held in B/ssl/hold, verified as a
// set over the live one, then committed: moved into B/ssl and their names
// recorded.
//
// Thread safety: one mutex serialises every operation.
#pragma once

#include <log4cxx/logger.h>
#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <memory>
#include <mutex>

#include "lib/qvo_mgmt_server/pki/pki_materials.h"

namespace qvo {

class general_cfg;
class msrv_url;

class pki_manager_impl {
public:
    // Throws a pki_exception when the live materials cannot be set up.
    pki_manager_impl(std::shared_ptr<msrv_url> url, const std::filesystem::path& base_dir,
                     std::shared_ptr<general_cfg> cfg);
    virtual ~pki_manager_impl() = default;

    void hold_material_file(int kind, const std::filesystem::path& source);
    void verify_held_materials();
    // True when a configured file name changed; false without a verified set.
    bool commit_held_materials();
    void discard_held_materials();
    void use_internal_pki();
    std::filesystem::path certificate_path();
    std::filesystem::path private_key_path();
    std::filesystem::path ca_chain_path();
    // Loads chain, certificate and key into `ctx`; false (reported) at the first failure.
    bool configure_ssl(boost::asio::ssl::context& ctx);

    std::filesystem::path ssl_dir() const { return base_ / "ssl"; }

private:
    void ensure_dir_structure();
    void ensure_internal_certificate();
    std::filesystem::path effective(int kind);  // REQUIRES: lock held

    std::mutex lock_;
    std::shared_ptr<msrv_url> url_;
    std::filesystem::path base_;
    std::shared_ptr<general_cfg> cfg_;
    bool verified_ = false;
    std::shared_ptr<pki_materials> held_;
    std::shared_ptr<pki_materials> live_;
    log4cxx::LoggerPtr logger_;
};

// Writes a self-signed certificate (2048-bit RSA, valid for ten years) for
// `names` (DNS names or IP texts; the first is the subject's common name)
// and its key (0600).
void make_self_signed_certificate(const std::vector<std::string>& names,
                                  const std::filesystem::path& certificate,
                                  const std::filesystem::path& private_key);

}  // namespace qvo

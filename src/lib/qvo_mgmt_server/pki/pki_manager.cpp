#include "lib/qvo_mgmt_server/pki/pki_manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/remote/msrv_url.h"
#include "lib/qvo_mgmt_server/repository/general/general_cfg.h"
#include "platform/places/places.h"

namespace qvo {

namespace fs = std::filesystem;

namespace {
const char* const prefixes[] = {"cert.", "pk.", "ca."};
constexpr long ten_years = 10L * 365 * 24 * 3600;

void write_pem(const fs::path& path, mode_t mode, const std::function<int(FILE*)>& write) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw cert_generation_exception("cannot write " + path.string());
    ::fchmod(fd, mode);
    FILE* f = ::fdopen(fd, "w");
    const bool ok = f && write(f) == 1;
    if (f) std::fclose(f);
    if (!ok) throw cert_generation_exception("cannot write " + path.string());
}
}  // namespace

void make_self_signed_certificate(const std::vector<std::string>& names,
                                  const fs::path& certificate, const fs::path& private_key) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw cert_generation_exception("cannot make a key");
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), ten_years);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const std::string cn = names.empty() ? "localhost" : names.front();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), subject);
    std::string san;
    for (const auto& n : names) {
        in6_addr v6{};
        in_addr v4{};
        const bool ip =
            inet_pton(AF_INET, n.c_str(), &v4) == 1 || inet_pton(AF_INET6, n.c_str(), &v6) == 1;
        san += (san.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + n;
    }
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : std::vector<std::pair<int, std::string>>{
             {NID_subject_alt_name, san},
             {NID_basic_constraints, "critical,CA:FALSE"},
             {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
             {NID_ext_key_usage, "serverAuth"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        if (!ext) throw cert_generation_exception("bad certificate extension " + value);
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        throw cert_generation_exception("cannot sign the certificate");
    write_pem(private_key, 0600, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    write_pem(certificate, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
}

pki_manager_impl::pki_manager_impl(std::shared_ptr<msrv_url> url, const fs::path& base_dir,
                                   std::shared_ptr<general_cfg> cfg)
    : url_(std::move(url)),
      base_(base_dir),
      cfg_(std::move(cfg)),
      logger_(log4cxx::Logger::getLogger("service.pki")) {
    ensure_dir_structure();
    url_->scan_addresses();  // the certificate checks need the server's names
    ensure_internal_certificate();
    const auto external = cfg_->get_external_pki();
    if (external == true) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto cert = cfg_->get_ssl_cert();
        const auto key = cfg_->get_private_key();
        const auto chain = cfg_->get_ca_chain();
        if (cert.empty() || key.empty()) {
            report_error(logger_,
                         "Internal consistency error: External PKI enabled but certificate "
                         "and/or private key not set.");
            throw missing_pki_materials_exception();
        }
        try {
            live_ = std::make_shared<pki_materials>(url_, ssl_dir() / cert, ssl_dir() / key,
                                                    chain.empty() ? fs::path() : ssl_dir() / chain);
        } catch (const pki_exception& e) {
            report_error(logger_, std::string("Configured pki materials exception [") + e.kind() +
                                      "]: " + e.what());
            throw;
        }
    } else {
        use_internal_pki();
    }
}

void pki_manager_impl::ensure_dir_structure() {
    for (const auto& dir : {ssl_dir(), ssl_dir() / "default", ssl_dir() / "hold"}) {
        if (auto ec = platform::ensure_private_dir(dir)) {
            const auto text = "Failed to create directory " + dir.string() + ": (" +
                              std::to_string(ec.value()) + ") " + ec.message();
            report_error(logger_, text);
            throw file_system_make_dir_exception(text);
        }
    }
}

void pki_manager_impl::ensure_internal_certificate() {
    const auto cert = ssl_dir() / "default" / "server_cert.pem";
    const auto key = ssl_dir() / "default" / "server_key.pem";
    if (fs::exists(cert) && fs::exists(key)) return;
    std::vector<std::string> names;
    url_->for_each_hostname([&](unsigned, const std::string& h) {
        names.push_back(h);
        return 0;
    });
    url_->for_each_address([&](unsigned, const std::string& a) {
        if (std::find(names.begin(), names.end(), a) == names.end()) names.push_back(a);
        return 0;
    });
    for (const char* local : {"localhost", "127.0.0.1"})
        if (std::find(names.begin(), names.end(), local) == names.end()) names.push_back(local);
    make_self_signed_certificate(names, cert, key);
    MSRV_LOG_INFO(logger_, "Made the internal self-signed certificate " + cert.string());
}

fs::path pki_manager_impl::effective(int kind) {
    if (live_) return live_->get_path(kind);
    switch (kind) {
        case material_certificate: return ssl_dir() / "default" / "server_cert.pem";
        case material_private_key: return ssl_dir() / "default" / "server_key.pem";
        default: return {};
    }
}

fs::path pki_manager_impl::certificate_path() {
    std::lock_guard<std::mutex> guard(lock_);
    return effective(material_certificate);
}

fs::path pki_manager_impl::private_key_path() {
    std::lock_guard<std::mutex> guard(lock_);
    return effective(material_private_key);
}

fs::path pki_manager_impl::ca_chain_path() {
    std::lock_guard<std::mutex> guard(lock_);
    return effective(material_ca_chain);
}

void pki_manager_impl::hold_material_file(int kind, const fs::path& source) {
    std::lock_guard<std::mutex> guard(lock_);
    if (kind < 0 || kind > 2) throw std::out_of_range("material kind");
    if (!held_) {
        held_ = std::make_shared<pki_materials>(url_, fs::path(), fs::path(), fs::path());
        verified_ = false;
    }
    held_->add_material_file(kind, source,
                             ssl_dir() / "hold" / (prefixes[kind] + source.filename().string()));
    verified_ = false;
}

void pki_manager_impl::verify_held_materials() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!held_) return;
    try {
        held_->verify(effective(0), effective(1), effective(2));
        verified_ = true;
    } catch (...) {
        verified_ = false;
        try {
            held_->remove_files_in_directory(ssl_dir() / "hold");
        } catch (const pki_exception&) {
        }
        throw;
    }
}

bool pki_manager_impl::commit_held_materials() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!verified_ || !held_) return false;
    held_->move_to_directory(ssl_dir(), {effective(0), effective(1), effective(2)});
    live_ = held_;
    held_.reset();
    verified_ = false;
    bool changed = false;
    auto record = [&](const std::string& now, const std::string& configured,
                      void (general_cfg::*set)(const std::string&)) {
        if (now != configured) {
            (cfg_.get()->*set)(now);
            changed = true;
        }
    };
    record(live_->get_path(0).filename().string(), cfg_->get_ssl_cert(),
           &general_cfg::set_ssl_cert);
    record(live_->get_path(1).filename().string(), cfg_->get_private_key(),
           &general_cfg::set_private_key);
    record(live_->get_path(2).filename().string(), cfg_->get_ca_chain(),
           &general_cfg::set_ca_chain);
    cfg_->set_validate_hostname(live_->hostname_matches());
    cfg_->set_external_pki(true);
    return changed;
}

void pki_manager_impl::discard_held_materials() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!held_) return;
    verified_ = false;
    held_->remove_files_in_directory(ssl_dir() / "hold");
    held_.reset();
}

void pki_manager_impl::use_internal_pki() {
    discard_held_materials();
    std::lock_guard<std::mutex> guard(lock_);
    cfg_->set_ssl_cert("");
    cfg_->set_private_key("");
    cfg_->set_ca_chain("");
    cfg_->set_external_pki(false);
    cfg_->set_validate_hostname(false);
    live_.reset();
}

bool pki_manager_impl::configure_ssl(boost::asio::ssl::context& ctx) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto chain = effective(material_ca_chain);
    const auto cert = effective(material_certificate);
    const auto key = effective(material_private_key);
    boost::system::error_code ec;
    if (!chain.empty() && ctx.use_certificate_chain_file(chain.string(), ec)) {
        report_error(logger_,
                     "Failed to load SSL CA Chain: " + chain.string() + ". Error: " + ec.message());
        return false;
    }
    if (ctx.use_certificate_file(cert.string(), boost::asio::ssl::context::pem, ec)) {
        report_error(logger_, "Failed to load SSL Certificate: " + cert.string() +
                                  ". Error: " + ec.message());
        return false;
    }
    if (ctx.use_private_key_file(key.string(), boost::asio::ssl::context::pem, ec)) {
        report_error(logger_,
                     "Failed to load SSL Key: " + key.string() + ". Error: " + ec.message());
        return false;
    }
    return true;
}

}  // namespace qvo

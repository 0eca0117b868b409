#include "lib/qvo_mgmt_server/pki/pki_materials.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/remote/http_utils.h"
#include "lib/qvo_mgmt_server/remote/msrv_url.h"

namespace qvo {

namespace fs = std::filesystem;

namespace {

log4cxx::LoggerPtr logger() {
    return log4cxx::Logger::getLogger("service.pki.materials");
}

template <class E>
[[noreturn]] void fail_io(const std::string& message) {
    report_error(logger(), message);
    throw E(message);
}

struct bio_deleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct x509_deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using bio_ptr = std::unique_ptr<BIO, bio_deleter>;
using x509_ptr = std::unique_ptr<X509, x509_deleter>;

// Records that OpenSSL asked for a pass phrase and answers with none, so
// reading an encrypted block fails.
int no_passphrase(char*, int, int, void* asked) {
    *static_cast<bool*>(asked) = true;
    return 0;
}

bio_ptr memory_bio(const std::string& text) {
    bio_ptr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) throw bio_create_exception();
    return bio;
}

std::string openssl_reason(const char* fallback) {
    const unsigned long e = ERR_get_error();
    const char* reason = e ? ERR_reason_error_string(e) : nullptr;
    ERR_clear_error();
    return reason ? reason : fallback;
}

constexpr long expiry_warning_seconds = 10518976;

}  // namespace

void write_file_from_string(const std::string& content, const fs::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        fail_io<file_system_io_exception>("Error opening " + file.string() + " for write: (" +
                                          std::to_string(errno) + ") " + std::strerror(errno));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        fail_io<file_system_io_exception>("Error writing to " + file.string() + ": (" +
                                          std::to_string(errno) + ") " + std::strerror(errno));
}

void read_file_to_string(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        fail_io<file_system_io_exception>("Error opening " + file.string() + " for read: (" +
                                          std::to_string(errno) + ") " + std::strerror(errno));
    const auto size = in.tellg();
    out.assign(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(out.data(), size))
        fail_io<file_system_io_exception>("Error reading " + file.string() + ": (" +
                                          std::to_string(errno) + ") " + std::strerror(errno));
}

pki_materials::pki_materials(std::shared_ptr<msrv_url> url, const fs::path& certificate,
                             const fs::path& private_key, const fs::path& ca_chain)
    : url_(std::move(url)) {
    const fs::path given[] = {certificate, private_key, ca_chain};
    for (int kind = 0; kind < 3; ++kind)
        if (!given[kind].empty()) add_material_file(kind, given[kind], {});
    if (!certificate.empty() && !private_key.empty()) verify(certificate, private_key, ca_chain);
}

void pki_materials::validate(int kind, const std::string& content) {
    switch (kind) {
        case material_certificate: return validate_certificate(content);
        case material_private_key: return validate_private_key(content);
        case material_ca_chain: return validate_ca_chain(content);
        default: throw std::out_of_range("material kind");
    }
}

void pki_materials::add_material_file(int kind, const fs::path& source,
                                      const fs::path& destination) {
    std::string content;
    read_file_to_string(source, content);
    validate(kind, content);
    if (!destination.empty()) {
        write_file_from_string(content, destination);
        fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        paths_.at(kind) = destination;
    } else {
        paths_.at(kind) = source;
    }
}

void pki_materials::validate_certificate(const std::string& text) {
    if (text.empty()) throw not_a_cert_exception();
    auto bio = memory_bio(text);
    const std::string host = url_ ? url_->get_hostname() : std::string();
    int read = 0;
    while (BIO_pending(bio.get()) > 0) {
        bool asked = false;
        x509_ptr cert(PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, &asked));
        if (!cert) {
            ERR_clear_error();
            if (read == 0) {
                if (asked) throw password_protected_exception();
                throw invalid_cert_exception();
            }
            break;
        }
        ++read;
        const std::time_t now = std::time(nullptr);
        if (X509_cmp_time(X509_get0_notBefore(cert.get()), nullptr) >= 0)
            throw cert_used_before_valid_exception();
        if (X509_cmp_time(X509_get0_notAfter(cert.get()), nullptr) <= 0)
            throw cert_expired_exception();
        std::time_t soon = now + expiry_warning_seconds;
        if (X509_cmp_time(X509_get0_notAfter(cert.get()), &soon) <= 0) expiring_soon_ = true;
        hostname_matches_ = http_utils::verify_cert_hostname(cert.get(), host);
    }
    if (read == 0) throw not_a_cert_exception();
}

void pki_materials::validate_private_key(const std::string& text) {
    auto bio = memory_bio(text);
    bool asked = false;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, &asked);
    ERR_clear_error();
    if (asked) {
        EVP_PKEY_free(key);
        throw password_protected_exception();
    }
    if (!key) throw invalid_private_key_exception();
    EVP_PKEY_free(key);
}

void pki_materials::validate_ca_chain(const std::string& text) {
    if (text.empty()) throw no_ca_found_exception();
    auto bio = memory_bio(text);
    bool found_ca = false;
    while (BIO_pending(bio.get()) > 0) {
        bool asked = false;
        x509_ptr cert(PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, &asked));
        if (!cert) {
            ERR_clear_error();
            if (!found_ca) {
                if (asked) throw password_protected_exception();
                throw invalid_ca_chain_exception();
            }
            break;
        }
        auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
            X509_get_ext_d2i(cert.get(), NID_basic_constraints, nullptr, nullptr));
        if (constraints) {
            if (constraints->ca) found_ca = true;
            BASIC_CONSTRAINTS_free(constraints);
        }
    }
    if (!found_ca) throw no_ca_found_exception();
}

namespace {
// A self-signed server certificate passes; everything else as OpenSSL says.
int allow_self_signed(int ok, X509_STORE_CTX* ctx) {
    if (!ok && X509_STORE_CTX_get_error(ctx) == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) return 1;
    return ok;
}
}  // namespace

void pki_materials::verify(fs::path certificate, fs::path private_key, fs::path ca_chain) {
    if (!paths_[0].empty()) certificate = paths_[0];
    if (!paths_[1].empty()) private_key = paths_[1];
    if (!paths_[2].empty()) ca_chain = paths_[2];
    if (certificate.empty()) throw missing_cert_exception();
    if (private_key.empty()) throw missing_private_key_exception();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()),
                                                          SSL_CTX_free);
    if (!ctx) throw cert_context_exception();
    if (!ca_chain.empty() && SSL_CTX_use_certificate_chain_file(ctx.get(), ca_chain.c_str()) != 1)
        throw ca_chain_load_exception(openssl_reason("the CA chain could not be loaded"));
    if (SSL_CTX_use_certificate_file(ctx.get(), certificate.c_str(), SSL_FILETYPE_PEM) != 1)
        throw cert_load_exception(openssl_reason("the certificate could not be loaded"));
    if (SSL_CTX_use_PrivateKey_file(ctx.get(), private_key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw private_key_load_exception(openssl_reason("the private key could not be loaded"));
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  X509_STORE_free);
    if (!store) throw ca_chain_store_create_exception();
    X509_STORE_set_verify_cb(store.get(), allow_self_signed);
    const auto trusted = ca_chain.empty() ? certificate : ca_chain;
    if (X509_STORE_load_file(store.get(), trusted.c_str()) != 1) {
        ERR_clear_error();
        throw ca_chain_store_load_file_exception();
    }
    std::string text;
    read_file_to_string(certificate, text);
    auto bio = memory_bio(text);
    x509_ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) throw invalid_cert_exception();
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
    if (!check) throw cert_context_exception();
    if (X509_STORE_CTX_init(check.get(), store.get(), cert.get(), nullptr) != 1)
        throw cert_context_init_exception();
    if (X509_verify_cert(check.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(check.get());
        throw cert_context_verify_exception("Error verifying certificate: (" +
                                            std::to_string(error) + ") " +
                                            X509_verify_cert_error_string(error));
    }
}

void pki_materials::move_to_directory(const fs::path& directory,
                                      const std::array<fs::path, 3>& defaults) {
    std::array<fs::path, 3> next;
    for (int kind = 0; kind < 3; ++kind) {
        if (paths_[kind].empty()) {
            next[kind] = defaults[kind];
            continue;
        }
        next[kind] = directory / paths_[kind].filename();
        std::error_code ec;
        fs::rename(paths_[kind], next[kind], ec);
        if (ec)
            fail_io<file_system_move_exception>(
                "Error moving certificate from " + paths_[kind].string() + " to " +
                next[kind].string() + ": (" + std::to_string(ec.value()) + ") " + ec.message());
    }
    paths_ = next;
}

void pki_materials::remove_files_in_directory(const fs::path& directory) {
    for (auto& p : paths_) {
        if (p.empty() || p.parent_path() != directory) continue;
        std::error_code ec;
        if (!fs::remove(p, ec))
            fail_io<file_system_remove_exception>("Error removing " + quoted_path(p.string()) +
                                                  ": (" + std::to_string(ec.value()) + ") " +
                                                  ec.message());
        p.clear();
    }
}

}  // namespace qvo

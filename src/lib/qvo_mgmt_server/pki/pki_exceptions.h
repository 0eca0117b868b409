// The exceptions of the server's PKI code: one class per condition, all
// derived from pki_exception, so callers may tell them apart or catch all.
#pragma once

#include <stdexcept>
#include <string>

namespace qvo {

class pki_exception : public std::runtime_error {
public:
    explicit pki_exception(const std::string& text = "") : std::runtime_error(text) {}
    virtual const char* kind() const { return "pki_exception"; }
};

#define QVO_PKI_EXCEPTION(name)                                              \
    class name : public pki_exception {                                      \
    public:                                                                  \
        explicit name(const std::string& text = "") : pki_exception(text) {} \
        const char* kind() const override { return #name; }                  \
    };

QVO_PKI_EXCEPTION(missing_pki_materials_exception)
QVO_PKI_EXCEPTION(file_system_make_dir_exception)
QVO_PKI_EXCEPTION(file_system_io_exception)
QVO_PKI_EXCEPTION(file_system_move_exception)
QVO_PKI_EXCEPTION(file_system_remove_exception)
QVO_PKI_EXCEPTION(bio_create_exception)
QVO_PKI_EXCEPTION(not_a_cert_exception)
QVO_PKI_EXCEPTION(password_protected_exception)
QVO_PKI_EXCEPTION(invalid_cert_exception)
QVO_PKI_EXCEPTION(cert_used_before_valid_exception)
QVO_PKI_EXCEPTION(cert_expired_exception)
QVO_PKI_EXCEPTION(invalid_private_key_exception)
QVO_PKI_EXCEPTION(invalid_ca_chain_exception)
QVO_PKI_EXCEPTION(no_ca_found_exception)
QVO_PKI_EXCEPTION(missing_cert_exception)
QVO_PKI_EXCEPTION(missing_private_key_exception)
QVO_PKI_EXCEPTION(ca_chain_load_exception)
QVO_PKI_EXCEPTION(cert_load_exception)
QVO_PKI_EXCEPTION(private_key_load_exception)
QVO_PKI_EXCEPTION(ca_chain_store_create_exception)
QVO_PKI_EXCEPTION(ca_chain_store_load_file_exception)
QVO_PKI_EXCEPTION(cert_context_exception)
QVO_PKI_EXCEPTION(cert_context_init_exception)
QVO_PKI_EXCEPTION(cert_context_verify_exception)
QVO_PKI_EXCEPTION(cert_generation_exception)

#undef QVO_PKI_EXCEPTION

}  // namespace qvo

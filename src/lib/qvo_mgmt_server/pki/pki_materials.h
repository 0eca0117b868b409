// One set of TLS materials: the paths of a certificate file (PEM, one or
// more certificates, the first is the server's), a private key (PEM, not
// encrypted) and an optional CA chain (PEM, at least one CA certificate).
// Each file is validated when taken in; verify() proves that the set can
// serve TLS and that the certificate verifies (self-signed without a chain,
// else against the chain).
//
// Not thread-safe: the PKI manager's mutex serialises every use.
#pragma once

#include <log4cxx/logger.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/qvo_mgmt_server/pki/pki_exceptions.h"

namespace qvo {

class msrv_url;

enum material_kind : int {
    material_certificate = 0,
    material_private_key = 1,
    material_ca_chain = 2
};

void write_file_from_string(const std::string& content, const std::filesystem::path& file);
void read_file_to_string(const std::filesystem::path& file, std::string& out);

class pki_materials {
public:
    pki_materials(std::shared_ptr<msrv_url> url, const std::filesystem::path& certificate,
                  const std::filesystem::path& private_key, const std::filesystem::path& ca_chain);
    virtual ~pki_materials() = default;

    std::filesystem::path get_path(int kind) const { return paths_.at(kind); }
    bool hostname_matches() const { return hostname_matches_; }
    bool expiring_soon() const { return expiring_soon_; }

    void add_material_file(int kind, const std::filesystem::path& source,
                           const std::filesystem::path& destination);
    void validate(int kind, const std::string& content);
    void validate_certificate(const std::string& text);
    void validate_private_key(const std::string& text);
    void validate_ca_chain(const std::string& text);
    void verify(std::filesystem::path certificate, std::filesystem::path private_key,
                std::filesystem::path ca_chain);
    void move_to_directory(const std::filesystem::path& directory,
                           const std::array<std::filesystem::path, 3>& defaults);
    void remove_files_in_directory(const std::filesystem::path& directory);

private:
    std::shared_ptr<msrv_url> url_;
    bool hostname_matches_ = false;
    bool expiring_soon_ = false;
    std::array<std::filesystem::path, 3> paths_;
};

}  // namespace qvo

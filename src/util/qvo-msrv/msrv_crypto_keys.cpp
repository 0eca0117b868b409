#include "util/qvo-msrv/msrv_crypto_keys.h"

#include <openssl/rand.h>

#include "lib/qvo_mgmt/crypto/protected_file.h"
#include "lib/qvo_mgmt_server/common/msrv_log.h"

namespace qvo::msrv_crypto_keys {

std::uint8_t smtp_key[32], smtp_iv[16];
std::uint8_t ldap_key[32], ldap_iv[16];
std::uint8_t vcenter_key[32], vcenter_iv[16];

bool load_or_create(const std::string& path, std::uint8_t (&key)[32], std::uint8_t (&iv)[16]) {
    switch (symmetric_key_reader().read(path, key, iv)) {
        case protected_read::ok: return true;
        case protected_read::damaged: return false;  // kept for the administrator to look at
        case protected_read::missing: break;
    }
    // Fresh random material for each new file: nothing of it is fixed in the program.
    if (RAND_bytes(key, sizeof key) != 1 || RAND_bytes(iv, sizeof iv) != 1) return false;
    return symmetric_key_writer().write(path, key, iv);
}

bool init(const std::filesystem::path& directory) {
    struct kind {
        const char* file;
        std::uint8_t (&key)[32];
        std::uint8_t (&iv)[16];
        const char* failure;
    } kinds[] = {
        {"zxd890sm.dat", smtp_key, smtp_iv, "Failed to generate SMTP key"},
        {"oua252ld.dat", ldap_key, ldap_iv, "Failed to generate LDAP key"},
        {"qdt835vc.dat", vcenter_key, vcenter_iv, "Failed to generate vCenter key"},
    };
    auto logger = log4cxx::Logger::getLogger("msrv_crypto_keys");
    for (auto& k : kinds) {
        if (!load_or_create((directory / k.file).string(), k.key, k.iv)) {
            report_fatal(logger, k.failure);
            return false;
        }
    }
    return true;
}

}  // namespace qvo::msrv_crypto_keys

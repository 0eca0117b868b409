#include "platform/win32/data_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win32/last_error.h"
#include "platform/places/places.h"

namespace {

constexpr std::size_t key_size = 32;
constexpr std::size_t iv_size = 12;
constexpr std::size_t tag_size = 16;
std::mutex key_lock;

// Reads the machine key, making it on first use; false when it cannot be
// read or made, or when it is not ours alone.
bool machine_key(unsigned char (&key)[key_size]) {
    std::lock_guard<std::mutex> guard(key_lock);
    std::string path;
    try {
        path = (qvo::platform::state_dir() / "machine.key").string();
    } catch (...) {
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        unsigned char fresh[key_size];
        if (RAND_bytes(fresh, key_size) != 1) return false;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const bool ok = ::write(fd, fresh, key_size) == static_cast<ssize_t>(key_size);
            ::close(fd);
            if (!ok) {
                ::unlink(path.c_str());
                return false;
            }
        }
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
    }
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                      (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(key_size);
    const bool read = ours && ::read(fd, key, key_size) == static_cast<ssize_t>(key_size);
    ::close(fd);
    return read;
}

struct cipher_ctx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~cipher_ctx() { EVP_CIPHER_CTX_free(ctx); }
};

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

BOOL CryptProtectData(const DATA_BLOB* in, LPCWSTR, const DATA_BLOB*, void*, void*, DWORD,
                      DATA_BLOB* out) {
    if (!in || !out) return fail(ERROR_INVALID_PARAMETER);
    unsigned char key[key_size];
    if (!machine_key(key)) return fail(ERROR_ACCESS_DENIED);
    std::vector<unsigned char> blob(iv_size + tag_size + in->cbData);
    RAND_bytes(blob.data(), iv_size);
    cipher_ctx c;
    int len = 0;
    bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key, blob.data()) == 1 &&
        EVP_EncryptUpdate(c.ctx, blob.data() + iv_size + tag_size, &len, in->pbData,
                          static_cast<int>(in->cbData)) == 1 &&
        EVP_EncryptFinal_ex(c.ctx, blob.data() + iv_size + tag_size + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tag_size, blob.data() + iv_size) == 1;
    OPENSSL_cleanse(key, key_size);
    if (!ok) return fail(ERROR_INVALID_DATA);
    out->cbData = static_cast<DWORD>(blob.size());
    out->pbData = static_cast<BYTE*>(std::malloc(blob.size()));
    std::memcpy(out->pbData, blob.data(), blob.size());
    return TRUE;
}

BOOL CryptUnprotectData(const DATA_BLOB* in, LPWSTR*, const DATA_BLOB*, void*, void*, DWORD,
                        DATA_BLOB* out) {
    if (!in || !out) return fail(ERROR_INVALID_PARAMETER);
    if (in->cbData < iv_size + tag_size) return fail(ERROR_INVALID_DATA);
    unsigned char key[key_size];
    if (!machine_key(key)) return fail(ERROR_ACCESS_DENIED);
    const std::size_t n = in->cbData - iv_size - tag_size;
    std::vector<unsigned char> plain(n + 1);
    cipher_ctx c;
    int len = 0;
    std::vector<unsigned char> tag(in->pbData + iv_size, in->pbData + iv_size + tag_size);
    bool ok = c.ctx &&
              EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key, in->pbData) == 1 &&
              EVP_DecryptUpdate(c.ctx, plain.data(), &len, in->pbData + iv_size + tag_size,
                                static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, plain.data() + len, &len) == 1;
    OPENSSL_cleanse(key, key_size);
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(ERROR_INVALID_DATA);
    }
    out->cbData = static_cast<DWORD>(n);
    out->pbData = static_cast<BYTE*>(std::malloc(n + 1));
    std::memcpy(out->pbData, plain.data(), n);
    OPENSSL_cleanse(plain.data(), plain.size());
    return TRUE;
}

#include "lib/qvo_mgmt/crypto/protected_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "lib/qvo_logger/event_log_report.h"
#include "platform/win32/data_protection.h"
#include "platform/win32/last_error.h"

namespace qvo {

namespace {
constexpr std::uint32_t record_size = 48;

void report_fatal(const log4cxx::LoggerPtr& logger, const std::string& text) {
    LOG4CXX_FATAL(logger, text);
    report_to_event_log(logger, text, event_level_error, event_id_error);
}
}  // namespace

protected_file_reader::protected_file_reader()
    : logger_(log4cxx::Logger::getLogger("protected_file_reader")) {}

protected_read protected_file_reader::read_from_disk(const std::string& path,
                                                     std::shared_ptr<std::uint8_t[]>& data,
                                                     std::uint32_t& size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return protected_read::missing;
        report_fatal(logger_, "Cannot read " + path);
        return protected_read::damaged;
    }
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    DATA_BLOB plain{0, nullptr};
    if (!CryptUnprotectData(&blob, nullptr, nullptr, nullptr, nullptr, 0, &plain)) {
        report_fatal(logger_, "Decryption error using CryptUnprotectData: " +
                                  std::to_string(GetLastError()));
        return protected_read::damaged;
    }
    data.reset(new std::uint8_t[plain.cbData ? plain.cbData : 1]);
    std::memcpy(data.get(), plain.pbData, plain.cbData);
    size = plain.cbData;
    OPENSSL_cleanse(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    return protected_read::ok;
}

protected_read symmetric_key_reader::read(const std::string& path, std::uint8_t (&key)[32],
                                          std::uint8_t (&iv)[16]) {
    std::shared_ptr<std::uint8_t[]> data;
    std::uint32_t size = 0;
    const auto result = read_from_disk(path, data, size);
    if (result != protected_read::ok) return result;
    if (size != record_size) {
        report_fatal(logger_, "Key record in " + path + " has " + std::to_string(size) +
                                  " bytes instead of 48");
        OPENSSL_cleanse(data.get(), size);
        return protected_read::damaged;
    }
    std::memcpy(key, data.get(), 32);
    std::memcpy(iv, data.get() + 32, 16);
    OPENSSL_cleanse(data.get(), size);
    return protected_read::ok;
}

protected_file_writer::protected_file_writer()
    : logger_(log4cxx::Logger::getLogger("protected_file_writer")) {}

bool protected_file_writer::store_to_disk(const std::string& path, const std::uint8_t* data,
                                          std::uint32_t size) {
    DATA_BLOB plain{size, const_cast<BYTE*>(data)};
    DATA_BLOB blob{0, nullptr};
    if (!CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE,
                          &blob)) {
        report_fatal(logger_,
                     "Encryption error using CryptProtectData: " + std::to_string(GetLastError()));
        return false;
    }
    // Written beside the file and renamed over it: a crash never leaves a
    // half-written key.
    const std::string temp = path + ".new";
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
              ::write(fd, blob.pbData, blob.cbData) == static_cast<ssize_t>(blob.cbData) &&
              ::fsync(fd) == 0;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    LocalFree(blob.pbData);
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool symmetric_key_writer::write(const std::string& path, const std::uint8_t (&key)[32],
                                 const std::uint8_t (&iv)[16]) {
    std::uint8_t record[record_size];
    std::memcpy(record, key, 32);
    std::memcpy(record + 32, iv, 16);
    const bool ok = store_to_disk(path, record, record_size);
    OPENSSL_cleanse(record, record_size);
    return ok;
}

}  // namespace qvo

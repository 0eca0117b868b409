// Files whose whole content is protected for this machine (the data
// protection calls): a reader that unprotects a file and a writer that
// protects a buffer and writes it (owner-only, 0600), and their forms for a
// symmetric key record of 48 bytes (32-byte key, 16-byte IV).
#pragma once

#include <log4cxx/logger.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qvo {

enum class protected_read : int { ok, missing, damaged };

class protected_file_reader {
public:
    protected_file_reader();
    virtual ~protected_file_reader() = default;
    // missing: no such file (nothing logged); damaged: it could not be
    // read or unprotected (fatal log and event-log error).
    protected_read read_from_disk(const std::string& path, std::shared_ptr<std::uint8_t[]>& data,
                                  std::uint32_t& size);

protected:
    log4cxx::LoggerPtr logger_;
};

class symmetric_key_reader : public protected_file_reader {
public:
    // A record of any other length than 48 bytes counts as damaged.
    protected_read read(const std::string& path, std::uint8_t (&key)[32], std::uint8_t (&iv)[16]);
};

class protected_file_writer {
public:
    protected_file_writer();
    virtual ~protected_file_writer() = default;
    bool store_to_disk(const std::string& path, const std::uint8_t* data, std::uint32_t size);

protected:
    log4cxx::LoggerPtr logger_;
};

class symmetric_key_writer : public protected_file_writer {
public:
    bool write(const std::string& path, const std::uint8_t (&key)[32],
               const std::uint8_t (&iv)[16]);
};

}  // namespace qvo

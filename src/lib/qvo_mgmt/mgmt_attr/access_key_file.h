// Access-key files. A key file holds exactly one AgentAccessKey (full key) or
// AgentAccessKeyLite (lite key) in the wire encoding and nothing else: no
// header, length, armour or checksum. Readers tell the forms apart by trying
// the full key first; neither form parses as the other.
//
// Key files hold the agent's password on its server, so they are written
// owner-only (0600) into owner-only folders, and replaced atomically: a reader
// sees the old key or the new one, never a torn file. No function here logs
// or returns a password except agent_key_accessor::get_password.
#pragma once

#include <filesystem>
#include <string>

#include <google/protobuf/message_lite.h>

#include "common/AgentAccessKey.pb.h"
#include "lib/qvo_mgmt/mgmt_attr/endpoint_identity.h"

namespace qvo {

class agent_key_writer {
public:
    // Writes `key` (a full key, a lite key or any complete message) to
    // `path`, creating missing parent folders. False, leaving any old file in
    // place, when a required field is missing or the file cannot be written.
    static bool write_key(const std::filesystem::path& path,
                          const google::protobuf::MessageLite& key);
    // Writes `count` bytes as the whole file, the same way (owner-only,
    // atomic replace, missing folders made).
    static bool write_file(std::size_t count, const std::shared_ptr<const std::uint8_t[]>& bytes,
                           const std::filesystem::path& path);
};

// One key file and the identity (user name) taken out of it.
class agent_key_accessor : public endpoint_identity {
public:
    explicit agent_key_accessor(std::filesystem::path path) : path_(std::move(path)) {}

    // Reads the file as a full key, moves `auth_user` into this accessor's
    // identity and clears it from `key`. False when the file cannot be read
    // or is not a complete full key.
    bool load_key(AgentAccessKey& key);
    // As load_key, and also clears `auth_pass`, so that no copy of the
    // credentials stays in the key object.
    bool load_key_without_password(AgentAccessKey& key);
    // Reads the file again and gives its `auth_pass`.
    bool get_password(std::string& password) const override;
    // Reads the file into any message (a lite key); false when it does not
    // parse or lacks a required field.
    bool load_message(google::protobuf::MessageLite& message) const;
    // Writes `key` back to this accessor's file with the credentials restored:
    // the user name from this identity, the password read again from the
    // file. False, leaving the file as it was, when the password cannot be
    // read or the write fails.
    bool write_back(const AgentAccessKey& key) const;
    // Whether both files name the same account on the same server: equal
    // host, port and user, and equal passwords (compared in constant time).
    bool same_identity(const agent_key_accessor& other) const;
    std::shared_ptr<const std::string> get_user() const override;
    // same_identity with another key accessor; false for any other identity.
    bool same_endpoint(const endpoint_identity& other) const override;

    const std::string& user_name() const { return user_name_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string user_name_;
};

enum class key_file_kind { unreadable, full, lite };

// What a key file holds: a full key, a lite key, or neither (missing,
// unreadable, truncated or incomplete).
key_file_kind classify_key_file(const std::filesystem::path& path);

// Places of keys, under the agent's base directory.
inline constexpr char key_folder_name[] = "agent_keys";
inline constexpr char cert_folder_name[] = "cm_certs";
inline constexpr char key_extension[] = ".key";
inline constexpr char obtained_key_extension[] = ".aky";
inline constexpr char cert_extension[] = ".cert";
// The full key a server on the same host writes; never converted or copied.
inline constexpr char localhost_key_name[] = "localhost.key";

// Whether `path` names a key as delivered (extension ".key").
bool is_key_file(const std::filesystem::path& path);
// The ".aky" file beside a ".key" file, holding the full key obtained for it.
std::filesystem::path obtained_key_path(const std::filesystem::path& key_path);
// The ".cert" file in `cert_folder` named after the key file.
std::filesystem::path cert_path_for(const std::filesystem::path& cert_folder,
                                    const std::filesystem::path& key_path);

// Writes a key's CA certificate text beside the keys, unless the file already
// holds the same text. Sets `written` to whether it wrote. False when the
// file cannot be written.
bool write_ca_cert_file(const std::filesystem::path& cert_folder,
                        const std::filesystem::path& key_path, const std::string& ca_cert,
                        bool& written);

}  // namespace qvo

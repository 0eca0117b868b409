#include "lib/qvo_mgmt/mgmt_attr/access_key_file.h"

#include <openssl/crypto.h>

#include <optional>
#include <system_error>

#include "lib/qvo_mgmt/mgmt_attr/message_bytes.h"
#include "platform/win32/file_store.h"
#include "platform/places/places.h"

namespace qvo {

namespace {

std::optional<std::string> read_key_bytes(const std::filesystem::path& path) {
    try {
        return platform::read_whole_file(path);
    } catch (const std::system_error&) {
        return std::nullopt;  // unreadable counts as no key
    }
}

bool parse_file(const std::filesystem::path& path, google::protobuf::MessageLite& message) {
    const auto bytes = read_key_bytes(path);
    // ParseFromString refuses a message that lacks a required field.
    return bytes && message.ParseFromString(*bytes);
}

bool write_private_file(const std::filesystem::path& path, const std::string& bytes) {
    // A missing key or certificate folder is made owner-only; an existing
    // folder is left as its owner set it. A failure here shows up as a failed
    // write just below.
    std::error_code ec;
    if (path.has_parent_path() && !std::filesystem::exists(path.parent_path(), ec))
        (void)platform::ensure_private_dir(path.parent_path());
    return !platform::replace_file_atomically(path, bytes, 0600);
}

}  // namespace

bool agent_key_writer::write_key(const std::filesystem::path& path,
                                 const google::protobuf::MessageLite& key) {
    std::string bytes;
    if (!serialize_complete(key, bytes)) return false;
    return write_private_file(path, bytes);
}

bool agent_key_accessor::load_key(AgentAccessKey& key) {
    AgentAccessKey read;
    if (!parse_file(path_, read)) return false;
    user_name_ = read.auth_user();
    read.clear_auth_user();
    key.Swap(&read);
    return true;
}

bool agent_key_accessor::load_key_without_password(AgentAccessKey& key) {
    if (!load_key(key)) return false;
    key.clear_auth_pass();
    return true;
}

bool agent_key_writer::write_file(std::size_t count,
                                  const std::shared_ptr<const std::uint8_t[]>& bytes,
                                  const std::filesystem::path& path) {
    if (!bytes && count) return false;
    const std::string data(reinterpret_cast<const char*>(bytes.get()), count);
    return write_private_file(path, data);
}

bool agent_key_accessor::get_password(std::string& password) const {
    AgentAccessKey read;
    if (!parse_file(path_, read)) return false;
    password = read.auth_pass();
    return true;
}

bool agent_key_accessor::write_back(const AgentAccessKey& key) const {
    AgentAccessKey whole = key;
    std::string password;
    if (!get_password(password)) return false;
    whole.set_auth_user(user_name_);
    whole.set_auth_pass(password);
    return agent_key_writer::write_key(path_, whole);
}

bool agent_key_accessor::load_message(google::protobuf::MessageLite& message) const {
    return parse_file(path_, message);
}

bool agent_key_accessor::same_identity(const agent_key_accessor& other) const {
    AgentAccessKey mine;
    AgentAccessKey theirs;
    if (!parse_file(path_, mine) || !parse_file(other.path_, theirs)) return false;
    const bool same_account = mine.hostname() == theirs.hostname() &&
                              mine.port() == theirs.port() &&
                              mine.auth_user() == theirs.auth_user();
    const std::string& a = mine.auth_pass();
    const std::string& b = theirs.auth_pass();
    const bool same_password =
        a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
    mine.clear_auth_pass();
    theirs.clear_auth_pass();
    return same_account && same_password;
}

std::shared_ptr<const std::string> agent_key_accessor::get_user() const {
    return std::make_shared<const std::string>(user_name_);
}

bool agent_key_accessor::same_endpoint(const endpoint_identity& other) const {
    const auto* accessor = dynamic_cast<const agent_key_accessor*>(&other);
    return accessor && same_identity(*accessor);
}

key_file_kind classify_key_file(const std::filesystem::path& path) {
    const auto bytes = read_key_bytes(path);
    if (!bytes) return key_file_kind::unreadable;
    if (AgentAccessKey full; full.ParseFromString(*bytes)) return key_file_kind::full;
    if (AgentAccessKeyLite lite; lite.ParseFromString(*bytes)) return key_file_kind::lite;
    return key_file_kind::unreadable;
}

bool is_key_file(const std::filesystem::path& path) {
    return path.extension() == key_extension;
}

std::filesystem::path obtained_key_path(const std::filesystem::path& key_path) {
    auto aky = key_path;
    aky.replace_extension(obtained_key_extension);
    return aky;
}

std::filesystem::path cert_path_for(const std::filesystem::path& cert_folder,
                                    const std::filesystem::path& key_path) {
    auto name = key_path.filename();
    name.replace_extension(cert_extension);
    return cert_folder / name;
}

bool write_ca_cert_file(const std::filesystem::path& cert_folder,
                        const std::filesystem::path& key_path, const std::string& ca_cert,
                        bool& written) {
    written = false;
    const auto path = cert_path_for(cert_folder, key_path);
    if (const auto current = read_key_bytes(path); current && *current == ca_cert) return true;
    if (!write_private_file(path, ca_cert)) return false;
    written = true;
    return true;
}

}  // namespace qvo

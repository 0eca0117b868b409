// Access-key files as the agent reads them: classified, loaded as a full key
// and as a lite key, the password read again.
#include <string>

#include "fuzz_support.h"
#include "lib/qvo_mgmt/mgmt_attr/access_key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = qvo::fuzz::scratch_dir() / "server.key";
    qvo::fuzz::write_input(file, data, size);
    (void)qvo::classify_key_file(file);
    qvo::agent_key_accessor accessor(file);
    qvo::AgentAccessKey key;
    (void)accessor.load_key_without_password(key);
    std::string password;
    (void)accessor.get_password(password);
    qvo::AgentAccessKeyLite lite;
    (void)accessor.load_message(lite);
    return 0;
}

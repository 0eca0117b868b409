// The management API answered in process, from facts of this host and values
// kept in the object; no library is behind it. Never reports a failure code.
//
// No lock: called from the update pass, one call at a time.
#pragma once

#include <string>

#include "lib/qvo_mgmt/mgmt/mgmt_api.h"

namespace qvo {

// "3.12.0.60", and that with a blank and the build's source revision.
const std::string& agent_version_text();
const std::string& agent_version_long_text();

class production_mgmt_api : public mgmt_api {
public:
    std::uint64_t mgmt_init(std::uint32_t access_code, qvo_error* err) override;
    void mgmt_fini() override {}
    std::uint64_t mgmt_destroy(mgmt_handle* handle, qvo_error* err) override;
    std::uint64_t mgmt_clear_cache(mgmt_handle handle, qvo_error* err) override;
    std::uint64_t mgmt_host_create(mgmt_handle* handle, qvo_error* err) override;
    bool mgmt_has_agent_version(mgmt_handle handle, qvo_error* err) override;
    const char* mgmt_agent_version(mgmt_handle handle, qvo_error* err) override;
    bool mgmt_has_agent_version_long(mgmt_handle handle, qvo_error* err) override;
    const char* mgmt_agent_version_long(mgmt_handle handle, qvo_error* err) override;
    bool mgmt_has_enabled_features(mgmt_handle handle, qvo_error* err) override;
    std::uint64_t mgmt_enabled_features(mgmt_handle handle, qvo_error* err) override;
    bool mgmt_has_zms_data(mgmt_handle handle, qvo_error* err) override;
    std::uint64_t mgmt_zms_data(mgmt_handle handle, qvo_error* err) override;
    std::uint64_t mgmt_set_zms_data(mgmt_handle handle, std::uint64_t value,
                                    qvo_error* err) override;
    std::uint64_t mgmt_clear_zms_data(mgmt_handle handle, qvo_error* err) override;
    bool mgmt_has_zms_enabled(mgmt_handle handle, qvo_error* err) override;
    bool mgmt_zms_enabled(mgmt_handle handle, qvo_error* err) override;
    std::uint64_t mgmt_set_zms_enabled(mgmt_handle handle, std::uint8_t value,
                                       qvo_error* err) override;
    std::uint64_t mgmt_clear_zms_enabled(mgmt_handle handle, qvo_error* err) override;
    bool mgmt_has_hostname(mgmt_handle handle, qvo_error* err) override;
    const char* mgmt_hostname(mgmt_handle handle, qvo_error* err) override;
    bool mgmt_has_is_vm(mgmt_handle handle, qvo_error* err) override;
    bool mgmt_is_vm(mgmt_handle handle, qvo_error* err) override;
    bool mgmt_has_os_name(mgmt_handle handle, qvo_error* err) override;
    const char* mgmt_os_name(mgmt_handle handle, qvo_error* err) override;
    bool mgmt_has_supported_managed_obj_types(mgmt_handle handle, qvo_error* err) override;
    const char* mgmt_supported_managed_obj_types(mgmt_handle handle, qvo_error* err) override;

private:
    std::uint64_t enabled_features_ = 0;
    std::uint64_t zms_data_ = 0;
    bool zms_data_set_ = false;
    bool zms_enabled_ = false;
    bool zms_enabled_set_ = false;
    std::string hostname_text_;
    bool is_vm_ = false;
    std::string os_name_text_;
    std::string supported_types_text_;
};

}  // namespace qvo

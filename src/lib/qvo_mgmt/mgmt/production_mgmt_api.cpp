#include "lib/qvo_mgmt/mgmt/production_mgmt_api.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/qvo_mgmt/app/vm_identity.h"
#include "lib/qvo_mgmt/mgmt/os_version_name.h"
#include "lib/qvo_mgmt/mobj/error_messages.h"
#include "lib/qvo_mgmt/mobj/mgmt_type_callbacks.h"

#ifndef QVO_SOURCE_REVISION
#define QVO_SOURCE_REVISION "000000000000"
#endif

namespace qvo {

namespace {

std::uint64_t ok(qvo_error* err) {
    return set_error(0, err);
}

}  // namespace

const std::string& agent_version_text() {
    static const std::string text = "3.12.0.60";
    return text;
}

const std::string& agent_version_long_text() {
    static const std::string text = agent_version_text() + " " + QVO_SOURCE_REVISION;
    return text;
}

std::uint64_t production_mgmt_api::mgmt_init(std::uint32_t, qvo_error* err) {
    return ok(err);
}

std::uint64_t production_mgmt_api::mgmt_destroy(mgmt_handle*, qvo_error* err) {
    return ok(err);
}

std::uint64_t production_mgmt_api::mgmt_clear_cache(mgmt_handle, qvo_error* err) {
    return ok(err);
}

std::uint64_t production_mgmt_api::mgmt_host_create(mgmt_handle* handle, qvo_error* err) {
    if (handle) *handle = nullptr;
    return ok(err);
}

bool production_mgmt_api::mgmt_has_agent_version(mgmt_handle, qvo_error* err) {
    ok(err);
    return true;
}

const char* production_mgmt_api::mgmt_agent_version(mgmt_handle, qvo_error* err) {
    ok(err);
    return agent_version_text().c_str();
}

bool production_mgmt_api::mgmt_has_agent_version_long(mgmt_handle, qvo_error* err) {
    ok(err);
    return true;
}

const char* production_mgmt_api::mgmt_agent_version_long(mgmt_handle, qvo_error* err) {
    ok(err);
    return agent_version_long_text().c_str();
}

bool production_mgmt_api::mgmt_has_enabled_features(mgmt_handle, qvo_error* err) {
    enabled_features_ = 51;
    ok(err);
    return true;
}

std::uint64_t production_mgmt_api::mgmt_enabled_features(mgmt_handle, qvo_error* err) {
    ok(err);
    return enabled_features_;
}

bool production_mgmt_api::mgmt_has_zms_data(mgmt_handle, qvo_error*) {
    return zms_data_set_;
}

std::uint64_t production_mgmt_api::mgmt_zms_data(mgmt_handle, qvo_error*) {
    return zms_data_;
}

std::uint64_t production_mgmt_api::mgmt_set_zms_data(mgmt_handle, std::uint64_t value,
                                                     qvo_error* err) {
    zms_data_ = value;
    zms_data_set_ = true;
    return ok(err);
}

std::uint64_t production_mgmt_api::mgmt_clear_zms_data(mgmt_handle, qvo_error* err) {
    zms_data_set_ = false;
    return ok(err);
}

bool production_mgmt_api::mgmt_has_zms_enabled(mgmt_handle, qvo_error* err) {
    ok(err);
    return zms_enabled_set_;
}

bool production_mgmt_api::mgmt_zms_enabled(mgmt_handle, qvo_error* err) {
    ok(err);
    return zms_enabled_;
}

std::uint64_t production_mgmt_api::mgmt_set_zms_enabled(mgmt_handle, std::uint8_t value,
                                                        qvo_error* err) {
    zms_enabled_ = value != 0;
    zms_enabled_set_ = true;
    return ok(err);
}

std::uint64_t production_mgmt_api::mgmt_clear_zms_enabled(mgmt_handle, qvo_error* err) {
    zms_enabled_set_ = false;
    return ok(err);
}

bool production_mgmt_api::mgmt_has_hostname(mgmt_handle, qvo_error* err) {
    ok(err);
    return true;
}

const char* production_mgmt_api::mgmt_hostname(mgmt_handle, qvo_error* err) {
    char name[1024] = {};
    errno = 0;
    if (gethostname(name, sizeof name - 1) != 0 && errno != 0)
        throw std::system_error(errno, std::system_category());
    hostname_text_ = name;
    ok(err);
    return hostname_text_.c_str();
}

bool production_mgmt_api::mgmt_has_is_vm(mgmt_handle, qvo_error* err) {
    std::string vendor;
    is_vm_ = get_hypervisor_vendor(vendor);
    ok(err);
    return true;
}

bool production_mgmt_api::mgmt_is_vm(mgmt_handle, qvo_error* err) {
    ok(err);
    return is_vm_;
}

bool production_mgmt_api::mgmt_has_os_name(mgmt_handle, qvo_error*) {
    return true;
}

const char* production_mgmt_api::mgmt_os_name(mgmt_handle, qvo_error*) {
    if (os_name_text_.empty()) os_name_text_ = os_version_name();
    return os_name_text_.c_str();
}

bool production_mgmt_api::mgmt_has_supported_managed_obj_types(mgmt_handle, qvo_error* err) {
    ok(err);
    return true;
}

const char* production_mgmt_api::mgmt_supported_managed_obj_types(mgmt_handle, qvo_error* err) {
    if (supported_types_text_.empty()) {
        const auto types = all_managed_object_types();
        for (managed_object_type type : *types)
            supported_types_text_ += std::to_string(static_cast<int>(type)) + " ";
    }
    ok(err);
    return supported_types_text_.c_str();
}

}  // namespace qvo

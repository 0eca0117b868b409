// The management API: the facts of the managed host that the management
// product reads (agent versions, enabled features, host name, virtual
// machine, operating system, supported object types) and two values it keeps
// on the product's behalf (zms data, zms enabled). The in-process form answers
// from this host; the REST form asks a simulator's "/mgmt" service.
//
// Attribute operations take the host handle first (the in-process form
// ignores it) and an error record last (may be null). Strings returned stay
// valid until the same operation is called again or the object goes away.
#pragma once

#include <cstdint>

#include "lib/qvo_mgmt/mobj/api.h"

namespace qvo {

using mgmt_handle = void*;

class mgmt_api : public api {
public:
    virtual std::uint64_t mgmt_init(std::uint32_t access_code, qvo_error* err) = 0;
    virtual void mgmt_fini() = 0;
    virtual std::uint64_t mgmt_destroy(mgmt_handle* handle, qvo_error* err) = 0;
    virtual std::uint64_t mgmt_clear_cache(mgmt_handle handle, qvo_error* err) = 0;
    virtual std::uint64_t mgmt_host_create(mgmt_handle* handle, qvo_error* err) = 0;
    virtual bool mgmt_has_agent_version(mgmt_handle handle, qvo_error* err) = 0;
    virtual const char* mgmt_agent_version(mgmt_handle handle, qvo_error* err) = 0;
    virtual bool mgmt_has_agent_version_long(mgmt_handle handle, qvo_error* err) = 0;
    virtual const char* mgmt_agent_version_long(mgmt_handle handle, qvo_error* err) = 0;
    virtual bool mgmt_has_enabled_features(mgmt_handle handle, qvo_error* err) = 0;
    virtual std::uint64_t mgmt_enabled_features(mgmt_handle handle, qvo_error* err) = 0;
    virtual bool mgmt_has_zms_data(mgmt_handle handle, qvo_error* err) = 0;
    virtual std::uint64_t mgmt_zms_data(mgmt_handle handle, qvo_error* err) = 0;
    virtual std::uint64_t mgmt_set_zms_data(mgmt_handle handle, std::uint64_t value,
                                            qvo_error* err) = 0;
    virtual std::uint64_t mgmt_clear_zms_data(mgmt_handle handle, qvo_error* err) = 0;
    virtual bool mgmt_has_zms_enabled(mgmt_handle handle, qvo_error* err) = 0;
    virtual bool mgmt_zms_enabled(mgmt_handle handle, qvo_error* err) = 0;
    virtual std::uint64_t mgmt_set_zms_enabled(mgmt_handle handle, std::uint8_t value,
                                               qvo_error* err) = 0;
    virtual std::uint64_t mgmt_clear_zms_enabled(mgmt_handle handle, qvo_error* err) = 0;
    virtual bool mgmt_has_hostname(mgmt_handle handle, qvo_error* err) = 0;
    virtual const char* mgmt_hostname(mgmt_handle handle, qvo_error* err) = 0;
    virtual bool mgmt_has_is_vm(mgmt_handle handle, qvo_error* err) = 0;
    virtual bool mgmt_is_vm(mgmt_handle handle, qvo_error* err) = 0;
    virtual bool mgmt_has_os_name(mgmt_handle handle, qvo_error* err) = 0;
    virtual const char* mgmt_os_name(mgmt_handle handle, qvo_error* err) = 0;
    virtual bool mgmt_has_supported_managed_obj_types(mgmt_handle handle, qvo_error* err) = 0;
    virtual const char* mgmt_supported_managed_obj_types(mgmt_handle handle, qvo_error* err) = 0;

    std::uint64_t close_handle(void** handle, qvo_error* err) override {
        return mgmt_destroy(handle, err);
    }
};

}  // namespace qvo

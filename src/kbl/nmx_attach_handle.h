// The attach operation: asks the driver to bring a detached device up as
// block storage (optionally only when no rescan is needed, or with a forced
// rescan).
//
// Properties, all in group 1 (loaded at construction): auto_online_all_vsu
// (145, default 1), two internal flags (146 default 1, 147 default 0; 147
// asks for a read-only attach), scan_mode (148: 0 default, 1 clean only,
// 2 force rescan).
#pragma once

#include "kbl/nmx_device_operation.h"

namespace kbl {

enum : std::uint64_t {
    attach_scan_default = 0,
    attach_clean_only = 1,
    attach_force_rescan = 2,
};

class nmx_attach_handle : public nmx_device_operation {
public:
    // 6 with null when memory runs out; the device is checked by check.
    static std::uint64_t create(handle_base* device, nmx_attach_handle** out, qvo_error* error);
    ~nmx_attach_handle() override { end_pending_steps(); }

    object_kind kind() const override { return object_kind::nmx_attach; }
    const char* type_name() const override { return "nmx_attach"; }
    std::uint64_t set_u8(std::uint32_t attribute, std::uint8_t value, qvo_error* error) override;
    std::uint64_t set_u64(std::uint32_t attribute, std::uint64_t value, qvo_error* error) override;
    std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                  qvo_error* error) override;

    std::uint64_t check(qvo_error* error) override;
    std::uint64_t run(qvo_error* error) override;
    std::uint8_t progress() override;

    // The attach request's flags from the properties.
    std::uint32_t request_flags() const;

private:
    explicit nmx_attach_handle(handle_base* device);
};

kind_tables& nmx_attach_tables();
bool nmx_attach_tables_init();

}  // namespace kbl

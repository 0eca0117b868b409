// The detach operation: waits until the driver allows a detach, pauses the
// host's background trim, removes the card's disk from the operating system,
// asks the driver to detach, and resumes the trim afterwards.
//
// Properties (group 1): force (150, default 0: a disk the system cannot
// remove then fails the detach); an internal immediate-detach flag (151),
// which this hardware does not offer (19).
//
// A busy device is asked again up to ten times, 200 ms apart, over the
// readiness wait and the detach request together.
#pragma once

#include <chrono>

#include "kbl/nmx_device_operation.h"

namespace kbl {

class nmx_detach_handle : public nmx_device_operation {
public:
    static std::uint64_t create(handle_base* device, nmx_detach_handle** out, qvo_error* error);
    ~nmx_detach_handle() override { end_pending_steps(); }

    object_kind kind() const override { return object_kind::nmx_detach; }
    const char* type_name() const override { return "nmx_detach"; }
    std::uint64_t set_u8(std::uint32_t attribute, std::uint8_t value, qvo_error* error) override;
    std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                  qvo_error* error) override;

    std::uint64_t check(qvo_error* error) override;
    std::uint64_t prepare(qvo_error* error) override;
    std::uint64_t run(qvo_error* error) override;
    std::uint64_t finish(qvo_error* error) override;
    std::uint8_t progress() override;

    // Test hook: the pause between busy retries.
    void set_retry_pause_for_test(std::chrono::milliseconds pause) { retry_pause_ = pause; }

private:
    explicit nmx_detach_handle(handle_base* device);
    // One more busy retry, after a pause; false once the budget is spent.
    bool retry_busy();
    // Switches the host's trim on or off; false when no host handle could be made.
    static bool host_trim(bool* running, const bool* enable);

    bool trim_stopped_ = false;
    std::uint32_t busy_retries_ = 0;
    std::chrono::milliseconds retry_pause_{200};
};

kind_tables& nmx_detach_tables();
bool nmx_detach_tables_init();

}  // namespace kbl

// The host handle: facts about this machine rather than a card: whether the
// driver is loaded and the memory figures.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kbl/handle_base.h"

namespace kbl {

// Memory counters of the machine; each is read at most once per object.
class host_platform {
public:
    enum counter { total_physical = 0, available_physical, total_virtual, available_virtual, kernel_pool, count };
    virtual ~host_platform() = default;
    // Refreshes every counter the system gives (index below 5).
    virtual void refresh(int index) = 0;
    bool asked(int index) const { return asked_ & (1u << index); }
    bool valid(int index) const { return valid_ & (1u << index); }
    std::uint64_t value(int index) const { return counters_[index]; }
    void mark_asked(int index) { asked_ |= 1u << index; }

protected:
    void store(int index, std::uint64_t value) {
        counters_[index] = value;
        asked_ |= 1u << index;
        valid_ |= 1u << index;
    }

private:
    std::uint64_t counters_[count] = {};
    std::uint32_t asked_ = 0;
    std::uint32_t valid_ = 0;
};

// The platform over /proc/meminfo.
std::unique_ptr<host_platform> make_host_platform();

class host_handle : public cachable_handle {
public:
    static std::uint64_t create(host_handle** out, qvo_error* error);
    // For tests: a handle over a given platform.
    explicit host_handle(std::shared_ptr<host_platform> platform) : platform_(std::move(platform)) {}

    object_kind kind() const override { return object_kind::host; }
    const char* type_name() const override { return "host"; }
    std::uint64_t load_attribute_group(std::uint16_t group, qvo_error* error) override;
    std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group, qvo_error* error) override;

private:
    std::shared_ptr<host_platform> platform_;
};

kind_tables& host_tables();
// Builds the host kind's tables once; false when memory runs out.
bool host_tables_init();

}  // namespace kbl

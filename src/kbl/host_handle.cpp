// Host handle, its kind tables and the memory counters of Linux.
#include "kbl/host_handle.h"

#include <fstream>
#include <new>
#include <string>
#include <unistd.h>

#include "kbl/error_table.h"
#include "kbl/library_state.h"

namespace kbl {
namespace {

const std::uint16_t group_1[] = {1, 47, 0};
const std::uint16_t group_2[] = {2, 320, 321, 322, 323, 324, 0};
const std::uint16_t group_3[] = {3, 80, 278, 279, 389, 0};
const std::uint16_t* const host_rows[] = {group_1, group_2, group_3};

void host_tables_free() { release_kind_tables(host_tables()); }

// Counters from /proc/meminfo, in bytes. The commit limit stands for the
// virtual memory total, as the platform's performance information gives it.
class proc_host_platform : public host_platform {
public:
    void refresh(int index) override {
        if (index >= count) return;
        std::ifstream meminfo("/proc/meminfo");
        std::string key;
        std::uint64_t kib = 0;
        std::string unit;
        std::uint64_t commit_limit = 0, committed = 0;
        bool have_limit = false, have_committed = false;
        while (meminfo >> key >> kib) {
            std::getline(meminfo, unit);
            const std::uint64_t bytes = kib * 1024;
            if (key == "MemTotal:") store(total_physical, bytes);
            else if (key == "MemAvailable:") store(available_physical, bytes);
            else if (key == "SUnreclaim:") store(kernel_pool, bytes);
            else if (key == "CommitLimit:") commit_limit = bytes, have_limit = true;
            else if (key == "Committed_AS:") committed = bytes, have_committed = true;
        }
        if (have_limit) store(total_virtual, commit_limit);
        if (have_limit && have_committed)
            store(available_virtual, commit_limit > committed ? commit_limit - committed : 0);
    }
};

}  // namespace

std::unique_ptr<host_platform> make_host_platform() { return std::make_unique<proc_host_platform>(); }

kind_tables& host_tables() {
    static kind_tables tables;
    return tables;
}

bool host_tables_init() {
    return init_kind_tables(host_tables(), host_rows, std::size(host_rows), host_tables_free);
}

std::uint64_t host_handle::create(host_handle** out, qvo_error* error) {
    try {
        *out = new host_handle(std::shared_ptr<host_platform>(make_host_platform()));
        return 0;
    } catch (const std::bad_alloc&) {
        return set_error(err_no_memory, error);
    }
}

std::uint64_t host_handle::attribute_group(std::uint32_t attribute, std::uint16_t* group, qvo_error* error) {
    return kind_attribute_group(host_tables(), attribute, group, error);
}

std::uint64_t host_handle::load_attribute_group(std::uint16_t group, qvo_error* error) {
    std::uint64_t code = 0;
    if (group == 1) {
        set_u8_flag(47, kbl_is_driver_loaded() ? 1 : 0);
    } else if (group == 2) {
        static const std::pair<int, std::uint32_t> order[] = {
            {host_platform::kernel_pool, 320},       {host_platform::total_physical, 323},
            {host_platform::total_virtual, 324},     {host_platform::available_virtual, 322},
            {host_platform::available_physical, 321}};
        for (const auto& [index, attribute] : order) {
            if (!platform_->asked(index)) {
                platform_->refresh(index);
                platform_->mark_asked(index);
            }
            if (platform_->valid(index)) set_u64_value(attribute, platform_->value(index));
        }
    } else if (group == 3) {
        code = err_not_implemented;
    }
    return record_group_code(group, code, error);
}

}  // namespace kbl

// The information nodes of a mem_stat: "mem_stats" with "alloced_bytes",
// "high_bytes" and "all", each read under the stat's lock.
#include "driver/port/kinfo.h"
#include "driver/port/kqvo_mem.h"

namespace {

void read_stat(mem_stat* stat, unsigned long long* alloced, unsigned long long* high) {
    stat->lock.acquire();
    *alloced = stat->alloced_bytes;
    *high = stat->high_bytes;
    stat->lock.release();
}

int print_alloced(void* user, std::uint32_t, qvo::driver::kinfo_buffer* out) {
    unsigned long long alloced, high;
    read_stat(static_cast<mem_stat*>(user), &alloced, &high);
    qvo::driver::kinfo_printf(out, "%llu\n", alloced);
    return 0;
}

int print_high(void* user, std::uint32_t, qvo::driver::kinfo_buffer* out) {
    unsigned long long alloced, high;
    read_stat(static_cast<mem_stat*>(user), &alloced, &high);
    qvo::driver::kinfo_printf(out, "%llu\n", high);
    return 0;
}

int print_all(void* user, std::uint32_t, qvo::driver::kinfo_buffer* out) {
    unsigned long long alloced, high;
    read_stat(static_cast<mem_stat*>(user), &alloced, &high);
    qvo::driver::kinfo_printf(out, "alloced_bytes: %llu\n", alloced);
    qvo::driver::kinfo_printf(out, "high_bytes:    %llu\n", high);
    return 0;
}

}  // namespace

int mem_stat_kinfo_init(mem_stat* stat, qvo::driver::kinfo_node* parent) {
    qvo::driver::kinfo_node* dir = nullptr;
    const int rc = qvo::driver::kinfo_create_dir(parent, "mem_stats", &dir);
    if (rc != 0) return rc;
    // A node that cannot be made is skipped: the others still answer.
    qvo::driver::kinfo_create_file(dir, "alloced_bytes", print_alloced, stat);
    qvo::driver::kinfo_create_file(dir, "high_bytes", print_high, stat);
    qvo::driver::kinfo_create_file(dir, "all", print_all, stat);
    return 0;
}

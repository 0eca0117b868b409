#include "driver/ctrl/channel_queues.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver/ctrl/ctrl_params.h"
#include "platform/kernel/cpu.h"

namespace qvo::driver {

int completion_queues_setup(nand_dev* nd)
{
    unsigned processors = qvo::kernel::active_processor_count();
    nd->cpu_rings.assign(processors, 0);
    if (nd->hardware_queues > 2) {
        nd->primary_ring = 1;
        unsigned groups = std::min(processors, nd->hardware_queues - 2);
        for (unsigned p = 0; p < processors; ++p)
            nd->cpu_rings[p] = 2 + p % groups;
        nd->queues_in_use = groups + 2;
    } else {
        nd->primary_ring = 0;
        nd->queues_in_use = 1;
    }
    return 0;
}

int channel_queues_init(nand_dev* nd, const char* display_name)
{
    for (unsigned i = 0; i < 16; ++i) {
        nd->queues[i] = channel_queue{};
        nd->queues[i].owner = nd;
        nd->queues[i].index = i;
    }
    if (int rc = completion_queues_setup(nd); rc != 0)
        return rc;
    const char* short_name = display_name ? display_name : "";
    if (std::strncmp(short_name, "Tarvex ", 7) == 0)
        short_name += 7;
    std::uint32_t slots = ctrl_params_current().max_requests;
    bool single = nd->queues_in_use <= 1;
    for (unsigned q = 0; q < nd->hardware_queues && q < 16; ++q) {
        channel_queue& queue = nd->queues[q];
        if (single || q == 1) {
            queue.slots = new (std::nothrow) std::uint64_t[slots]();
            if (!queue.slots) {
                channel_queues_free(nd);
                return -ENOMEM;
            }
        }
        if (single) {
            std::snprintf(queue.name, sizeof queue.name, "tarvex-%s", short_name);
        } else {
            char role[16];
            if (q == 0)
                std::snprintf(role, sizeof role, "admin");
            else if (q == 1)
                std::snprintf(role, sizeof role, "write");
            else
                std::snprintf(role, sizeof role, "read-%u", q - 2);
            std::snprintf(queue.name, sizeof queue.name, "tarvex-%s-%s", short_name, role);
        }
    }
    return 0;
}

void channel_queues_free(nand_dev* nd)
{
    for (auto& queue : nd->queues) {
        if (!queue.owner)
            break;
        delete[] queue.slots;
        queue.slots = nullptr;
    }
}

}  // namespace qvo::driver

#include "driver/host/first_start.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "driver/bdev/nand_bdev.h"
#include "driver/block/bdev_instance.h"
#include "driver/card/card_device.h"
#include "driver/ctrl/ctrl_bringup.h"
#include "driver/disk/disk_attach_load.h"
#include "driver/disk/disk_register.h"
#include "driver/ftl/eb_opener.h"
#include "driver/ftl/format.h"
#include "driver/ftl/lebmap.h"
#include "driver/port/qvo_uuid.h"
#include "platform/kernel/child_list.h"

namespace qvo::driver_host {

namespace d = qvo::driver;

namespace {

std::vector<d::pipeline_dev*> started_cards() {
    std::vector<d::pipeline_dev*> cards;
    d::nand_dev_for_each(
        [](d::pipeline_dev* pd, void* user) {
            static_cast<std::vector<d::pipeline_dev*>*>(user)->push_back(pd);
            return 0;
        },
        &cards);
    return cards;
}

// No LEB map and no block that holds data: nothing was ever written. (A
// block may read as damaged on a new card; it holds nothing either.)
bool blank(d::nand_dev* nd) {
    const std::uint32_t blocks = d::nand_bdev_of(nd)->erase_blocks;
    if (d::lebmap_present_clean(nd) || blocks == 0) return false;
    std::vector<d::eb_block_info> info(blocks);
    auto scan = std::make_unique<d::eb_attach_scan>();
    if (d::eb_headers_read(nd, info.data(), scan.get()) != 0) return false;
    for (const auto& block : info)
        if (block.kind == d::eb_block_data) return false;
    return true;
}

// The card's default format: its sector size and default capacity.
int format(d::nand_dev* nd) {
    if (int rc = d::lebmap_write_all(nd); rc != 0) return rc;
    qvo::control_api::format_request_record record{};
    const std::uint32_t sector_size = nd->sector_size ? nd->sector_size : 512;
    record.sector_size = sector_size;
    record.format_type = 1;
    record.sectors = static_cast<std::uint64_t>(nd->mid.default_capacity_mb) * 1000000 / sector_size;
    qvo_uuid_generate(record.volume_id);
    record.fast_rescan_level = 1;
    if (int rc = d::format_request(nd, &record); rc != 0) return rc;
    while (d::format_running(nd)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return d::format_result(nd);
}

}  // namespace

std::vector<first_start_result> format_blank_cards() {
    std::vector<first_start_result> results;
    for (d::pipeline_dev* pd : started_cards()) {
        d::nand_dev* nd = &pd->nand;
        if (d::bdev_instance_of(nd) || !blank(nd)) continue;
        first_start_result r;
        r.card = nd->name;
        r.error = format(nd);
        r.formatted = r.error == 0;
        if (r.formatted) {
            d::kqvo_card_context* card = d::kqvo_disk_card_of(nd);
            if (card) {
                d::kqvo_evt_child_scan(card);
                if (!d::bdev_instance_of(nd)) r.error = -EIO;
            }
        }
        results.push_back(r);
    }
    return results;
}

std::vector<std::string> exposed_disk_names() {
    std::vector<std::string> names;
    for (d::pipeline_dev* pd : started_cards()) {
        d::kqvo_card_context* card = d::kqvo_disk_card_of(&pd->nand);
        if (!card || !card->children) continue;
        // The children are made on work items: wait for them.
        qvo::kernel::child_list_settle(card->children);
        for (auto& name : d::kqvo_disk_names(card)) names.push_back(name);
    }
    return names;
}

}  // namespace qvo::driver_host

#include "driver/disk/disk_register.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "driver/block/bdev_instance.h"
#include "driver/card/card_device.h"
#include "driver/disk/disk_identity.h"
#include "driver/disk/disk_ioctl.h"
#include "driver/disk/disk_scsi.h"
#include "driver/port/kqvo_print.h"
#include "driver/port/qvo_uuid.h"
#include "platform/kernel/disk_request.h"

namespace qvo::driver {

namespace k = qvo::kernel;

namespace {

constexpr k::NTSTATUS STATUS_RETRY = k::nt(0xC000022D);

// Cards and the registration records of their disks.
struct card_entry {
    kqvo_card_context* card = nullptr;
    std::vector<kqvo_disk_reg*> regs;
};
std::mutex cards_mutex;
std::vector<card_entry> cards;  // protected by cards_mutex

card_entry* entry_of(kqvo_card_context* card) {
    for (auto& e : cards)
        if (e.card == card) return &e;
    return nullptr;
}

// The device disk behind a disk: its own for a device disk, the parent's
// for a unit disk.
bdev_instance* instance_of(bdev_disk* block_device) {
    bdev_disk* device_disk = block_device->parent ? block_device->parent : block_device;
    return static_cast<bdev_instance*>(device_disk->owner);
}

void uuid_text_of(bdev_disk* block_device, char* text) {
    std::uint8_t uuid[16] = {};
    if (block_device->ops && block_device->ops->volume_identity)
        if (const std::uint8_t* identity = block_device->ops->volume_identity(block_device))
            std::memcpy(uuid, identity, sizeof uuid);
    qvo_uuid_unparse(uuid, text);
}

int prepare(bdev_disk*) {
    return 0;
}
void release(bdev_disk*) {}
int stop(bdev_disk* block_device, std::uint32_t flags) {
    return kqvo_disk_unregister(block_device, flags);
}

void disk_cleanup(k::device* child) {
    if (auto* disk = static_cast<kqvo_disk*>(k::device_context(child))) disk->~kqvo_disk();
}

}  // namespace

const bdev_disk_interface kqvo_disk_interface = {
    .type = BDEV_IFACE_OS,
    .reserved = 0,
    .init = kqvo_disk_default_name,
    .prepare = prepare,
    .expose = kqvo_disk_register,
    .stop = stop,
    .release = release,
    .unit_event = nullptr,
    .map_lock = nullptr,
    .in_flight = nullptr,
    .completed = nullptr,
};

void kqvo_disk_size(kqvo_disk* disk, std::uint32_t block_size, std::uint64_t block_sectors,
                    std::uint32_t card_sector_size) {
    disk->block_size = block_size;
    disk->block_sectors = block_sectors;
    disk->sector_size = card_sector_size >= block_size ? card_sector_size : block_size;
    disk->ratio = disk->sector_size / block_size;
    disk->sectors = block_sectors / disk->ratio;
    disk->capacity = disk->sectors * disk->sector_size;
    disk->capacity_10gb = kqvo_disk_capacity_10gb(disk->capacity);
}

kqvo_disk* kqvo_disk_of(k::device* child) {
    return static_cast<kqvo_disk*>(k::device_context(child));
}

bdev_disk* kqvo_disk_block_device(kqvo_disk* disk) {
    kqvo_disk_reg* reg = disk ? disk->reg : nullptr;
    return reg && reg->ready.load() ? reg->block_device : nullptr;
}

void kqvo_disk_default_name(bdev_disk* block_device) {
    if (!block_device->name[0])
        std::snprintf(block_device->name, sizeof block_device->name, "zdv%u",
                      block_device->device_number);
}

void kqvo_disk_card_add(kqvo_card_context* card) {
    std::lock_guard lock(cards_mutex);
    if (!entry_of(card)) cards.push_back({card, {}});
}

void kqvo_disk_card_remove(kqvo_card_context* card) {
    std::vector<kqvo_disk_reg*> regs;
    {
        std::lock_guard lock(cards_mutex);
        auto it = std::find_if(cards.begin(), cards.end(), [&](auto& e) { return e.card == card; });
        if (it == cards.end()) return;
        regs.swap(it->regs);
        cards.erase(it);
    }
    // The card's child list goes with its device; the records go here.
    for (auto* reg : regs) delete reg;
}

std::vector<std::string> kqvo_disk_names(kqvo_card_context* card) {
    std::vector<std::string> names;
    std::lock_guard lock(cards_mutex);
    if (card_entry* entry = entry_of(card))
        for (auto* reg : entry->regs) {
            k::device* child = k::child_list_retrieve_device(card->children, &reg->description,
                                                             sizeof reg->description);
            if (const k::child_identity* identity = k::child_device_identity(child))
                names.push_back(identity->disk_name);
        }
    return names;
}

kqvo_card_context* kqvo_disk_card_of(const nand_dev* nd) {
    std::lock_guard lock(cards_mutex);
    for (auto& e : cards)
        if (e.card->ctrl && e.card->ctrl->pipeline && &e.card->ctrl->pipeline->nand == nd)
            return e.card;
    return nullptr;
}

int kqvo_disk_register(bdev_disk* block_device) {
    bdev_instance* inst = instance_of(block_device);
    kqvo_card_context* card = inst ? kqvo_disk_card_of(inst->nd) : nullptr;
    if (!card || !card->children) return -22;
    char uuid_text[44] = {};
    uuid_text_of(block_device, uuid_text);

    kqvo_disk_reg* reuse = nullptr;
    {
        std::lock_guard lock(cards_mutex);
        card_entry* entry = entry_of(card);
        if (!entry) return -22;
        for (auto* reg : entry->regs)
            if (std::strncmp(reg->description.uuid_text, uuid_text, sizeof uuid_text) == 0)
                reuse = reg;
        if (!reuse) {
            auto* reg = new (std::nothrow) kqvo_disk_reg;
            if (!reg) return -12;
            reg->card = card;
            reg->block_device = block_device;
            reg->unit_number = static_cast<std::uint32_t>(block_device->unit_handle);
            std::memcpy(reg->description.uuid_text, uuid_text, sizeof uuid_text);
            reg->description.handle = reinterpret_cast<std::uintptr_t>(reg);
            block_device->os_context = reg;
            entry->regs.push_back(reg);
            const k::NTSTATUS status = k::child_list_add_or_update_present(
                card->children, &reg->description, sizeof reg->description);
            return k::nt_success(status) ? 0 : -12;
        }
    }
    // The unit's child is still there (stopped, not removed): it serves again.
    reuse->busy.take();
    k::device* child = k::child_list_retrieve_device(card->children, &reuse->description,
                                                     sizeof reuse->description);
    reuse->block_device = block_device;
    block_device->os_context = reuse;
    if (child) {
        reuse->child = child;
        reuse->ready.store(1);
        k::queue_start(kqvo_disk_of(child)->queue);
    }
    reuse->busy.give();
    k::child_list_add_or_update_present(card->children, &reuse->description,
                                        sizeof reuse->description);
    return 0;
}

int kqvo_disk_unregister(bdev_disk* block_device, std::uint32_t flags) {
    auto* reg = static_cast<kqvo_disk_reg*>(block_device->os_context);
    if (!reg || !reg->card->children) return -2;
    reg->busy.take();
    k::device* child = k::child_list_retrieve_device(reg->card->children, &reg->description,
                                                     sizeof reg->description);
    if (child) k::queue_stop_synchronously(kqvo_disk_of(child)->queue);
    reg->ready.store(0);
    reg->child = nullptr;
    reg->block_device = nullptr;
    block_device->os_context = nullptr;
    reg->busy.give();
    if ((flags & 1) || !child) {
        k::child_list_update_as_missing(reg->card->children, &reg->description,
                                        sizeof reg->description);
        {
            std::lock_guard lock(cards_mutex);
            if (card_entry* entry = entry_of(reg->card)) std::erase(entry->regs, reg);
        }
        delete reg;
    }
    return 0;
}

k::NTSTATUS kqvo_evt_child_create(k::child_list*, const void* description, std::size_t size,
                                  k::child_init* init) {
    if (size != sizeof(kqvo_disk_description)) return k::STATUS_INVALID_PARAMETER;
    kqvo_disk_description wanted;
    std::memcpy(&wanted, description, sizeof wanted);
    auto* reg = reinterpret_cast<kqvo_disk_reg*>(static_cast<std::uintptr_t>(wanted.handle));
    reg->busy.take();
    struct give_back {
        kqvo_disk_reg* reg;
        ~give_back() { reg->busy.give(); }
    } give{reg};

    bdev_disk* block_device = reg->block_device;
    if (!block_device) return k::STATUS_UNSUCCESSFUL;
    kqvo_card_context* card = reg->card;
    if (!card->ctrl || !card->ctrl->pipeline) return STATUS_RETRY;
    const nand_dev& nd = card->ctrl->pipeline->nand;
    const pipeline_dev& pd = *card->ctrl->pipeline;

    const std::uint64_t bytes =
        static_cast<std::uint64_t>(block_device->sector_size) * block_device->capacity;
    const std::uint64_t capacity_10gb = kqvo_disk_capacity_10gb(bytes);
    k::child_identity identity;
    identity.device_id = kqvo_disk_device_id(capacity_10gb);
    identity.hardware_id = identity.device_id;
    identity.instance_id = wanted.uuid_text;
    identity.compatible_id = "GenDisk";
    bool defaulted = false;
    identity.description = kqvo_disk_description_text(
        nd.mid.product_name, pd.board_class, pd.adapter_position, capacity_10gb, &defaulted);
    if (defaulted) kqvo_print("WARNING: product name is empty, using default \"Tarvex\"\n", 2);
    identity.location =
        kqvo_disk_location_text(card->port.bus, card->port.ui_number, wanted.uuid_text);
    identity.disk_name =
        block_device->exposed_name[0] ? block_device->exposed_name : block_device->name;
    k::child_init_set_identity(init, identity);

    k::device* child = nullptr;
    if (k::NTSTATUS status = k::child_device_create(init, sizeof(kqvo_disk), disk_cleanup, &child);
        !k::nt_success(status))
        return status;
    auto* disk = new (k::device_context(child)) kqvo_disk;
    disk->child = child;
    disk->card = card->device;
    disk->reg = reg;
    kqvo_disk_size(disk, block_device->sector_size, block_device->capacity, card->sector_size);
    disk->target_id = static_cast<std::uint8_t>(card->card_number);
    disk->lun = static_cast<std::uint8_t>(reg->unit_number);
    std::memcpy(disk->uuid_text, wanted.uuid_text, sizeof disk->uuid_text - 1);
    std::snprintf(disk->card_serial, sizeof disk->card_serial, "%s", pd.adapter_serial_text);
    disk->version_word = nd.firmware_version;
    disk->revision = nd.firmware_build;
    kqvo_print("Creating block device external sector size: %d...\n", 0,
               static_cast<int>(disk->sector_size));

    k::queue_config queue;
    queue.io_device_control = kqvo_disk_ioctl;
    queue.io_internal_device_control = kqvo_disk_scsi;
    if (k::NTSTATUS status = k::queue_create(child, queue, &disk->queue); !k::nt_success(status))
        return status;

    reg->child = child;
    reg->ready.store(1);
    {
        std::lock_guard lock(reg->created_mutex);
        reg->created = true;
        reg->created_cv.notify_all();
    }
    return k::STATUS_SUCCESS;
}

}  // namespace qvo::driver

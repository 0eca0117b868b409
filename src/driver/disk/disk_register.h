// The operating system's disk interface of the block layer: a unit's disk
// appears as a child device of its card when the block layer exposes it and
// disappears (or stops) when it is stopped. Also the child devices
// themselves and the list of cards whose children they are.
//
// Thread safety: register and unregister run at passive level in the block
// layer's expose and stop paths; each registration record's busy lock
// serialises them with the child's creation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/block/bdev_disk.h"
#include "driver/disk/kqvo_disk.h"
#include "platform/kernel/child_list.h"

namespace qvo::driver {

struct nand_dev;

// The interface record for slot 1 (type 1).
extern const bdev_disk_interface kqvo_disk_interface;

// Names a disk without a name "zdv<n>".
void kqvo_disk_default_name(bdev_disk* block_device);
// Makes the unit's disk appear: 0, -22 (no card or child list), -12.
int kqvo_disk_register(bdev_disk* block_device);
// Stops the disk's queue and detaches it; with flags bit 0 (or when it has
// no child) the disk disappears. 0, or -2 when the disk was not registered.
int kqvo_disk_unregister(bdev_disk* block_device, std::uint32_t flags);

// The child list's create callback.
qvo::kernel::NTSTATUS kqvo_evt_child_create(qvo::kernel::child_list* list, const void* description,
                                            std::size_t size, qvo::kernel::child_init* init);

// Cards whose child lists hold the disks: added at device add, removed when
// the card's context goes.
void kqvo_disk_card_add(kqvo_card_context* card);
void kqvo_disk_card_remove(kqvo_card_context* card);
// The names of the card's disks that have a child device now.
std::vector<std::string> kqvo_disk_names(kqvo_card_context* card);
// The card whose controller is `nd`, or nullptr.
kqvo_card_context* kqvo_disk_card_of(const nand_dev* nd);

}  // namespace qvo::driver

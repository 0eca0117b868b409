#include "driver/ctrl/nce_microcode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver/ctrl/bank_cmd.h"
#include "driver/ctrl/ctrl_bytes.h"
#include "driver/ctrl/ctrl_print.h"
#include "driver/ctrl/ctrl_window.h"

namespace qvo::driver {

namespace {

constexpr std::uint32_t archive_magic = 0x02281989;
constexpr std::uint32_t image_magic = 0x11A2BFDC;
constexpr std::uint32_t queue_slots = 0x20000;

void queue_register(nand_dev* nd, std::uint32_t reg, std::uint32_t value)
{
    const cmd_entry entry{value, 0x8000 + reg, false};
    ctrl_cmd_queue_append(nd, &entry, 1);
}

}  // namespace

unsigned ctrl_cmd_queue_append(nand_dev* nd, const cmd_entry* entries, unsigned count)
{
    auto* slots = static_cast<std::uint32_t*>(nd->command_queue);
    unsigned used = 0;
    auto put = [&](std::uint32_t value, std::uint32_t address) {
        if (slots) {
            slots[2 * nd->command_producer] = value;
            slots[2 * nd->command_producer + 1] = address;
        }
        nd->command_producer = (nd->command_producer + 1) & (queue_slots - 1);
        ++used;
    };
    for (unsigned i = 0; i < count; ++i) {
        if (entries[i].byte_split) {
            for (int b = 0; b < 4; ++b)
                put((entries[i].value >> (8 * b)) & 0xFF, entries[i].address);
        } else {
            put(entries[i].value, entries[i].address);
        }
    }
    return used;
}

std::uint32_t nce_wanted_kind(unsigned variant)
{
    if (variant == 0 || variant == 2)
        return 0x10100;
    if (variant == 1)
        return 0x20100;
    return 0x100;
}

int nce_microcode_boot(nand_dev* nd)
{
    int rc = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        rc = nce_microcode_load_once(nd);
        if (rc == 0) {
            ctrl_print(ctrl_info, "%s: Microcoded loaded (%d).\n", nd->name, attempt);
            return 0;
        }
    }
    ctrl_print(ctrl_error, "%s: Failed to boot microcode (%d)!\n", nd->name, 3);
    return rc;
}

int nce_microcode_load_once(nand_dev* nd)
{
    std::vector<std::uint8_t> images;
    int rc;
    try {
        rc = nce_archive_read(nd, &images);
    } catch (const std::bad_alloc&) {
        return -ENOENT;
    }
    if (rc != 0)
        return rc;
    const std::uint8_t* image = nce_image_find(nd, images.data(), static_cast<std::uint32_t>(images.size()),
                                               nce_wanted_kind(nd->engine_variant));
    if (!image)
        return microcode_error;
    return nce_image_load(nd, image);
}

int nce_archive_read(nand_dev* nd, std::vector<std::uint8_t>* images)
{
    std::uint32_t address = 0, size = 0;
    if (ctrl_mgmt_record_find(nd, 0, &address, &size) != 0)
        return microcode_error;
    std::uint8_t header[48];
    if (ctrl_read_bytes(nd, address, sizeof header, header) != 0)
        return microcode_error;
    std::uint32_t length = ctrl_le32(header + 8);
    std::uint32_t firmware = nd->firmware_version;
    if (ctrl_le32(header) != archive_magic || ctrl_le32(header + 4) == 0 || ctrl_le32(header + 12) != 0 ||
        firmware < ctrl_le32(header + 16) || firmware >= ctrl_le32(header + 20) || length > 0x7FFFF || length < 48)
        return microcode_error;
    images->assign(length - 48, 0);
    if (ctrl_read_bytes(nd, address + 48, length - 48, images->data()) != 0)
        return microcode_error;
    return 0;
}

const std::uint8_t* nce_image_find(nand_dev* nd, const std::uint8_t* images, std::uint32_t length, std::uint32_t kind)
{
    std::uint32_t at = 0;
    while (at + 28 <= length && ctrl_le32(images + at) == image_magic) {
        const std::uint8_t* image = images + at;
        std::uint32_t payload = ctrl_le32(image + 8);
        std::uint32_t flags = ctrl_le32(image + 12);
        std::uint32_t version = ctrl_le32(image + 16) & 0xFFFFFF;
        std::uint32_t revision = ctrl_le32(image + 20);
        if (ctrl_le32(image + 4) != 0)
            return nullptr;
        if (flags & 4) {
            ctrl_print(ctrl_error, "%s: The NCE image is a poisoned version - Internal use only!\n", nd->name);
            return nullptr;
        }
        if (version < 258 || revision < 672 || revision > 680) {
            ctrl_print(ctrl_error, "%s: Microcode out of date!\n", nd->name);
            return nullptr;
        }
        // An image that runs past the archive is as bad as a wrong checksum.
        if (payload > length - at - 28 || ctrl_crc16(image + 28, payload % 65536) != (ctrl_le32(image + 24) & 0xFFFF))
            return nullptr;
        if ((flags & ~4u) == kind)
            return image;
        at += 28 + payload;
    }
    return nullptr;
}

int nce_image_load(nand_dev* nd, const std::uint8_t* image)
{
    std::uint32_t payload_length = ctrl_le32(image + 8);
    std::uint32_t flags = ctrl_le32(image + 12);
    std::uint32_t version = ctrl_le32(image + 16);
    std::uint32_t revision = ctrl_le32(image + 20);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>((version >> 16) & 0xFF),
                  static_cast<int>((version >> 8) & 0xFF), static_cast<int>(version & 0xFF));
    ctrl_print(ctrl_info, "%s: Loading microcode image %s rev %u with flags 0x%08x\n", nd->name, text, revision, flags);
    std::lock_guard lock(nd->command_lock);
    nd->microcode_version = version;
    nd->microcode_flags = flags;
    nd->microcode_revision = revision;
    queue_register(nd, 0x48, 1);
    const std::uint8_t* p = image + 28;
    const std::uint8_t* end = p + payload_length;
    while (p + 8 <= end) {
        std::uint32_t type = ctrl_le32(p), count = ctrl_le32(p + 4);
        if (count == 0)
            break;
        if (type > 2 || count > static_cast<std::uint32_t>(end - p - 8) / 4)
            return microcode_error;
        if (type == 1) {
            queue_register(nd, 0x180, ctrl_le32(p + 8));
            for (std::uint32_t i = 1; i < count; ++i)
                queue_register(nd, 0x184, ctrl_le32(p + 8 + 4 * i));
        }
        p += 8 + 4 * count;
    }
    queue_register(nd, 0x188, 0);
    // The engine starts once the controller has taken every slot.
    ctrl_cmd_queue_kick(nd);
    return 0;
}

}  // namespace qvo::driver

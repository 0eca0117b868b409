// The firmware-update operation's plan: loading the archive, evaluating it
// against the card component by component, and the checks of each component.
#include <sys/stat.h>

#include <cstring>

#include "control_api/controller_image.h"
#include "kbl/accessors.h"
#include "kbl/error_table.h"
#include "kbl/nmx_update_attrs.h"
#include "kbl/nmx_update_handle.h"
#include "kbl/nor_flash.h"
#include "kbl/record.h"

namespace kbl {

namespace a = update_attr;

namespace {

using namespace update_reg;
constexpr std::uint32_t bytecode_magic = 0x02281989;
constexpr std::uint32_t optrom_trailer_magic = 0xEF10B001;
constexpr std::uint32_t uefi_low = 0xA00000, uefi_high = 0xFFFFFFF;
constexpr std::uint32_t default_uefi_base = 0x1E00000;
// What must stay clear of a controller image: the option ROM's default area
// and everything from the board record up.
constexpr std::uint32_t board_record_area = 0x1F10000;
constexpr std::uint32_t option_rom_span = 0x100000;
constexpr std::uint64_t attached_not_supported = 19;

bool uefi_address_ok(std::uint32_t a) {
    return a >= uefi_low && a <= uefi_high;
}

}  // namespace

void nmx_update_handle::set_status(std::uint64_t code, const std::string& detail) {
    clear_error(&status_);
    if (code == 0) return;
    set_error(code, &status_);
    if (!detail.empty()) {
        const std::string text = std::string(status_.message) + " " + detail;
        std::snprintf(status_.message, sizeof status_.message, "%s", text.c_str());
    }
}

void nmx_update_handle::copy_after_from_archive() {
    set_u32_value(a::fw_after_major_ver, fwinfo_.major);
    set_u32_value(a::fw_after_minor_ver, fwinfo_.minor);
    set_u32_value(a::fw_after_micro_ver, fwinfo_.micro);
    set_u32_value(a::fw_after_revision, fwinfo_.revision);
}

void nmx_update_handle::preload_option_rom(const std::string& part_text) {
    optrom_preloaded_ = false;
    forget_value(a::attached_update_enabled);
    if (part_text.empty() || !archive_open_ || !kbl_optrom_base_supported(device_, nullptr)) return;
    qfw_part rom;
    if (qfw_load_part(&archive_, &rom, nullptr, part_text.c_str(), part_uefi) != 0) return;
    slots_[slot_uefi].part.version = rom.version;
    optrom_preloaded_ = true;
    set_u8_flag(a::attached_update_enabled, 0);
    if (kbl_optrom_enabled(device_, nullptr)) set_u8_flag(a::program_optrom, 1);
}

std::uint64_t nmx_update_handle::load_archive(const char* path) {
    if (std::uint64_t code = device_->open(&status_)) return code;
    std::string part_text;
    if (kbl_has_part_number_legacy(device_, nullptr))
        part_text = kbl_part_number_legacy(device_, nullptr);
    if (part_text.rfind("NOUP", 0) == 0) {
        set_status(5002);
        return 5002;
    }
    if (!part_text.empty())
        cache_string(a::part_number, part_text.substr(0, 64).c_str(), a::text_room);
    else if (!kbl_has_fw_family_node_ids(device_, nullptr))
        set_status(err_missing);

    if (!kbl_has_fw_current_major_ver(device_, nullptr) ||
        !kbl_has_fw_current_minor_ver(device_, nullptr) ||
        !kbl_has_fw_current_micro_ver(device_, nullptr) ||
        !kbl_has_fw_current_revision(device_, nullptr)) {
        set_status(49);
        return 0;
    }
    set_u32_value(a::fw_before_major_ver, kbl_fw_current_major_ver(device_, nullptr));
    set_u32_value(a::fw_before_minor_ver, kbl_fw_current_minor_ver(device_, nullptr));
    set_u32_value(a::fw_before_micro_ver, kbl_fw_current_micro_ver(device_, nullptr));
    set_u32_value(a::fw_before_revision, kbl_fw_current_revision(device_, nullptr));
    for (slot& s : slots_) s.loaded = false;
    wipe_ = version_stage_ = false;
    slots_[slot_nce].part.nor_address = slots_[slot_ecc1].part.nor_address = 0xFFFFFFFF;

    if (path) {
        struct stat st {};
        if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return set_error(50, &status_);
        if (qfw_archive_read_info(&archive_, path) != 0) {
            set_status(51, archive_.problem().empty() ? "" : "(" + archive_.problem() + ")");
            return 51;
        }
        archive_open_ = true;
        qfw_read_fwinfo(&archive_, &fwinfo_);
        if (fwinfo_.present) copy_after_from_archive();
        preload_option_rom(part_text);
    } else {
        for (std::uint32_t p :
             {a::program_fpga, a::program_ctrlpdi, a::program_adaptpdi, a::program_optrom,
              a::program_nce, a::program_ecc1, a::program_version})
            set_u8_flag(p, 0);
    }

    if (std::uint64_t code = device_->open_nor_flash(&status_)) {
        device_->close(nullptr);
        return code;
    }
    window_open_ = true;
    const bool bytecode = (window_read(*device_->nor_flash(), features) & 0x7F) == 7;
    set_u8_flag(a::nce_nor_supported, bytecode);
    set_u8_flag(a::ecc1_nor_supported, bytecode);
    if (status_.code == 0) evaluate();
    return 0;
}

void nmx_update_handle::evaluate() {
    nce_missing_ = ecc1_missing_ = false;
    running_image_current_ = false;
    if (status_.code >= 53 && status_.code <= 56) set_status(0);
    const char* override_text = cached_string(a::override_part_number);
    const char* own = cached_string(a::part_number);
    const std::string part_text = override_text && *override_text ? override_text : own ? own : "";
    const bool node_ids = kbl_has_fw_family_node_ids(device_, nullptr);
    if (part_text.empty() && !node_ids) {
        set_status(err_missing);
        return;
    }
    if ((status_.code == err_missing || status_.code == 52) && !part_text.empty()) set_status(0);
    if (status_.code != 0) return;
    if (!archive_open_) {
        for (std::uint32_t p : {a::program_fpga, a::program_ctrlpdi, a::program_adaptpdi,
                                a::program_optrom, a::program_nce, a::program_ecc1})
            if (flag(p)) {
                set_status(50);
                return;
            }
    }
    // Components found by the card's bytecode objects are not listed by this
    // library; every component is chosen by the part text.
    const std::uint64_t controller = select_component(a::program_fpga, part_controller, false,
                                                      part_text, slots_[slot_controller]);
    if (controller == 52) set_status(52);
    if (select_component(a::program_nce, part_nce, false, part_text, slots_[slot_nce]) == 52)
        nce_missing_ = true;
    if (select_component(a::program_ecc1, part_ecc1, false, part_text, slots_[slot_ecc1]) == 52)
        ecc1_missing_ = true;
    if (status_.code == 0 && controller != 0 && controller != 52 && controller != 53)
        set_status(controller);

    // The option ROM: a program, or a wipe.
    std::uint64_t uefi =
        select_component(a::program_optrom, part_uefi, false, part_text, slots_[slot_uefi]);
    if (flag(a::wipe_optrom)) {
        set_u8_flag(a::attached_update_enabled, 0);
        const std::uint64_t w = check_uefi(nullptr);
        wipe_ = w == 0;
        if (w != 0) uefi = w;
    }
    if (uefi == 89 || uefi == 51) set_status(uefi);

    bool any = wipe_;
    for (const slot& s : slots_) any = any || s.loaded;
    if (status_.code == 0 && !any && version_record_stale()) {
        // The card runs this archive's image but its version record names
        // another: an update cut off before its last stage. Finish it.
        version_stage_ = true;
        if (fwinfo_.present) copy_after_from_archive();
        reevaluate_ = false;
        return;
    }
    if (status_.code == 0 && !any) {
        std::uint32_t base = 0;
        if (!flag(a::wipe_optrom) || !kbl_has_optrom_base_addr(device_, nullptr) ||
            (base = kbl_optrom_base_addr(device_, nullptr)) == 0) {
            set_status(53);
            set_u32_value(a::fw_after_major_ver, u32(a::fw_before_major_ver));
            set_u32_value(a::fw_after_minor_ver, u32(a::fw_before_minor_ver));
            set_u32_value(a::fw_after_micro_ver, u32(a::fw_before_micro_ver));
            set_u32_value(a::fw_after_revision, u32(a::fw_before_revision));
        }
    }
    version_stage_ = any;
    if (any && fwinfo_.present) copy_after_from_archive();
    reevaluate_ = false;
}

bool nmx_update_handle::version_record_stale() const {
    if (!fwinfo_.present || !running_image_current_ || !flag(a::program_fpga)) return false;
    return u32(a::fw_before_major_ver) != fwinfo_.major ||
           u32(a::fw_before_minor_ver) != fwinfo_.minor ||
           u32(a::fw_before_micro_ver) != fwinfo_.micro ||
           u32(a::fw_before_revision) != fwinfo_.rev;
}

std::uint64_t nmx_update_handle::select_component(std::uint32_t program_attribute,
                                                  std::uint32_t component, bool wipe,
                                                  const std::string& part_text, slot& s) {
    const auto unload = [&s] {
        s.part.image.clear();
        s.part.image.shrink_to_fit();
        s.loaded = false;
    };
    if (!flag(program_attribute)) {
        unload();
        return 0;
    }
    if (s.loaded && reevaluate_) unload();
    if (!wipe && !s.loaded) {
        const std::uint32_t keep_nor = s.part.nor_address;
        s.part = qfw_part{};
        s.part.nor_address = keep_nor;
        s.part.component = component;
        if (part_text.empty() || !archive_open_ ||
            qfw_load_part(&archive_, &s.part, nullptr, part_text.c_str(), component) != 0) {
            unload();
            if (archive_open_ && !archive_.problem().empty() &&
                archive_.problem().find("damaged") != std::string::npos) {
                set_status(51, "(" + archive_.problem() + ")");
                return 51;
            }
            return component == part_uefi ? 89 : 52;
        }
    }
    const std::uint64_t code = check_component(component, wipe, s);
    switch (code) {
        case 0: s.loaded = true; return 0;
        case 53:
            if (u64(a::bypass_check) & bypass_up_to_date) {
                if (component == part_controller) set_u8_flag(a::forcing_downgrade, 1);
                s.loaded = true;
                return 0;
            }
            unload();
            return 53;
        case 52:
        case 89:
            if (component == part_uefi) set_u8_flag(a::attached_update_enabled, 0);
            unload();
            return code;
        default:
            unload();
            if (component == part_controller) {
                if (status_.code == 0) set_status(code);
                return code;
            }
            return code == 51 ? 51 : 0;  // other components are left out without an error
    }
}

std::uint64_t nmx_update_handle::check_component(std::uint32_t component, bool wipe, slot& s) {
    switch (component) {
        case part_controller: return check_controller(s);
        case part_uefi: return check_uefi(wipe ? nullptr : &s.part);
        case part_nce:
        case part_ecc1: return check_bytecode(component, s);
        default: return err_internal;
    }
}

std::uint64_t nmx_update_handle::check_controller(slot& s) {
    if (kbl_nmx_state(device_, nullptr) == 2 && flag(a::attached_update_enabled) &&
        s.part.format == qfw_format_other) {
        set_error_formatted(attached_not_supported, &status_, "attached update");
        return attached_not_supported;
    }
    const nor_window& w = *device_->nor_flash();
    const fw_version current =
        unpack_version(window_read(w, running_version), window_read(w, running_revision));
    cache_string(a::controller_before_ver, version_text(current).c_str(), a::text_room);
    cache_string(a::controller_after_ver, version_text(s.part.version).c_str(), a::text_room);
    if (!fwinfo_.present) {
        set_u32_value(a::fw_after_major_ver, s.part.version.major);
        set_u32_value(a::fw_after_minor_ver, s.part.version.minor);
        set_u32_value(a::fw_after_micro_ver, s.part.version.micro);
        set_u32_value(a::fw_after_revision, s.part.version.revision);
    }
    // Nothing unchecked is written: the image must fit below the board
    // record and stay clear of the option ROM.
    const std::uint32_t size = s.part.size;
    const std::uint32_t at = u32(a::nor_address) == nor_flash::choose_address
                                 ? nor_flash::default_image_address(size)
                                 : u32(a::nor_address);
    std::uint32_t rom =
        kbl_has_optrom_base_addr(device_, nullptr) ? kbl_optrom_base_addr(device_, nullptr) : 0;
    if (rom == 0xCAFECAFE) rom = default_uefi_base;
    const std::uint64_t end = std::uint64_t{at} + size;
    if (size == 0 || size % 2 || end > board_record_area ||
        (rom != 0 && at < std::uint64_t{rom} + option_rom_span && end > rom)) {
        set_status(51, "(" + s.part.member + " does not fit its NOR area)");
        return 51;
    }
    // A raw image must be one the card can boot: header and digest intact.
    if (s.part.format == qfw_format_bin &&
        !qvo::control_api::controller_image_valid(s.part.image)) {
        set_status(51, "(" + s.part.member + " fails the controller image check)");
        return 51;
    }
    running_image_current_ =
        !version_newer(s.part.version, current) && !version_newer(current, s.part.version);
    if (!version_newer(s.part.version, current)) return 53;

    if (!(u64(a::bypass_check) & bypass_barrier) &&
        kbl_has_fw_barrier_major_ver(device_, nullptr) &&
        kbl_has_fw_barrier_minor_ver(device_, nullptr) &&
        kbl_has_fw_barrier_micro_ver(device_, nullptr)) {
        fw_version barrier;
        barrier.major = kbl_fw_barrier_major_ver(device_, nullptr);
        barrier.minor = kbl_fw_barrier_minor_ver(device_, nullptr);
        barrier.micro = kbl_fw_barrier_micro_ver(device_, nullptr);
        barrier.kind = fw_version_three;
        if (kbl_has_fw_barrier_revision(device_, nullptr)) {
            barrier.revision = kbl_fw_barrier_revision(device_, nullptr);
            barrier.kind = fw_version_four;
        }
        // An image past the barrier needs firmware at least at the barrier.
        if (version_newer(s.part.version, barrier) && version_newer(barrier, current)) return 54;
    }
    return 0;
}

std::uint64_t nmx_update_handle::check_uefi(const qfw_part* image) {
    std::uint32_t base = kbl_has_optrom_base_addr(device_, nullptr)
                             ? kbl_optrom_base_addr(device_, nullptr)
                             : 0xFFFFFFFF;
    if (!image) {
        if (base == 0) return 0;
        if (base == 0xCAFECAFE) base = default_uefi_base;
    } else if (base == 0xCAFECAFE || base == 0) {
        base = image->nor_address;
    }
    default_uefi_address_ = base;
    if (!uefi_address_ok(base)) return 89;
    const std::uint32_t target =
        u32(a::optrom_nor_address) == 0xFFFFFFFF ? base : u32(a::optrom_nor_address);
    std::uint64_t answer = uefi_address_ok(target) ? 0 : 89;
    if (!image) return answer;
    cache_string(a::uefi_after_ver, version_text(image->version).c_str(), a::text_room);
    const auto& bytes = image->image;
    if (bytes.size() >= 8 &&
        (get<std::uint16_t>(bytes.data(), 0) == 0xAA55 ||
         get<std::uint16_t>(bytes.data(), 0) == 0x55AA) &&
        get<std::uint32_t>(bytes.data(), 4) == 0x0EF1 &&
        get<std::uint16_t>(bytes.data(), 2) < 2048 &&
        512u * get<std::uint16_t>(bytes.data(), 2) != bytes.size())
        return 51;  // the image's own length disagrees with its member
    if (device_->acquire_hw_semaphore(read_lease) != 0) {
        set_error_formatted(5008, &status_, device_->ctrl_path().c_str());
        return 5008;
    }
    const nor_window& w = *device_->nor_flash();
    window_write(w, nor_control_register, 1);
    std::uint8_t header[28] = {};
    nor_flash::read_words(w, target, sizeof header, header);
    const std::uint16_t signature = get<std::uint16_t>(header, 0);
    const std::uint16_t blocks = get<std::uint16_t>(header, 2);
    if ((signature == 0xAA55 || signature == 0x55AA) && get<std::uint32_t>(header, 4) == 0x0EF1 &&
        blocks < 2048) {
        std::uint8_t trailer[24] = {};
        nor_flash::read_words(w, target + 512u * blocks, sizeof trailer, trailer);
        if (get<std::uint32_t>(trailer, 0) == optrom_trailer_magic) {
            fw_version installed{get<std::uint32_t>(trailer, 4), get<std::uint32_t>(trailer, 8),
                                 get<std::uint32_t>(trailer, 12), get<std::uint32_t>(trailer, 16),
                                 static_cast<std::int32_t>(get<std::uint32_t>(trailer, 20))};
            cache_string(a::uefi_before_ver, version_text(installed).c_str(), a::text_room);
            if (!version_newer(image->version, installed)) answer = 53;
        }
    }
    nor_clear_address_window(w);
    device_->release_hw_semaphore();
    return answer;
}

std::uint64_t nmx_update_handle::read_bytecode_block(int index, std::uint32_t address) {
    bytecode_block& block = blocks_[index];
    if (device_->acquire_hw_semaphore(read_lease) != 0) return block.error = 5008;
    const nor_window& w = *device_->nor_flash();
    window_write(w, nor_control_register, 1);
    block.error = 5005;
    for (int hops = 0; hops < 16; ++hops) {
        std::uint8_t header[48] = {};
        nor_flash::read_words(w, address, sizeof header, header);
        if (get<std::uint32_t>(header, 0) != bytecode_magic) break;
        const std::uint32_t type = get<std::uint32_t>(header, 12),
                            length = get<std::uint32_t>(header, 8);
        if (type > 1 || length < 76 || length > 0x80000) break;
        if (static_cast<int>(type) != index) {
            address += length;
            continue;
        }
        std::uint8_t after[28] = {};
        nor_flash::read_words(w, address + 48, sizeof after, after);
        const bool sane = index == 0 ? get<std::uint32_t>(after, 0) == 0x11A2BFDC
                                     : get<std::uint32_t>(after, 4) == 0xBEEFCAFE &&
                                           get<std::uint32_t>(after, 8) == 0;
        if (!sane) break;
        block.data.resize(length);
        nor_flash::read_words(w, address, length, block.data.data());
        block.error = 0;
        break;
    }
    nor_clear_address_window(w);
    device_->release_hw_semaphore();
    return block.error;
}

std::uint64_t nmx_update_handle::check_bytecode(std::uint32_t component, slot& s) {
    const bool nce = component == part_nce;
    if (!flag(nce ? a::nce_nor_supported : a::ecc1_nor_supported)) return 52;
    cache_string(nce ? a::nce_after_ver : a::ecc1_after_ver, version_text(s.part.version).c_str(),
                 a::text_room);
    const std::uint32_t at = s.part.nor_address == 0xFFFFFFFF ? bytecode_area : s.part.nor_address;
    const int index = nce ? 0 : 1;
    if (read_bytecode_block(index, at) != 0) return 0;
    const auto& d = blocks_[index].data;
    fw_version current;
    if (nce)
        current = {d[66], d[65], d[64], get<std::uint32_t>(d.data(), 68), fw_version_four};
    else {
        current = unpack_version(get<std::uint32_t>(d.data(), 48), 0);
        current.kind = fw_version_three;
    }
    cache_string(nce ? a::nce_before_ver : a::ecc1_before_ver, version_text(current).c_str(),
                 a::text_room);
    return version_newer(s.part.version, current) ? 0 : 53;
}

}  // namespace kbl

// The firmware-update operation's run: the check that takes the locks an
// update needs, the stages that write the planned components, progress over
// the planned stages, and the clean-up.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kbl/accessors.h"
#include "kbl/error_table.h"
#include "kbl/nmx_update_attrs.h"
#include "kbl/nmx_update_handle.h"
#include "kbl/nor_flash.h"
#include "kbl/record.h"
#include "kbl/requests.h"

namespace kbl {

namespace a = update_attr;

namespace {

using namespace update_reg;
constexpr std::uint32_t rom_granule = 16384;
constexpr std::uint32_t wipe_length = 65536;

enum : int { at_start = 0, at_controller = 1, at_uefi = 6, at_bytecode = 7, at_version = 8 };

enum device_state : std::uint32_t {
    detached = 0,
    attaching = 1,
    attached = 2,
    minimal = 5,
    failed = 6
};

void store_progress(void*, std::uint16_t percent, void* context) {
    static_cast<std::atomic<int>*>(context)->store(percent);
}

std::uint32_t round_up(std::uint32_t n, std::uint32_t granule) {
    return (n + granule - 1) / granule * granule;
}

}  // namespace

std::uint32_t nmx_update_handle::planned_stages() const {
    std::uint32_t n = 0;
    if (slots_[slot_controller].loaded) ++n;
    if (slots_[slot_uefi].loaded || wipe_) ++n;
    if (slots_[slot_nce].loaded || slots_[slot_ecc1].loaded) ++n;
    if (version_stage_) ++n;
    return n;
}

std::uint8_t nmx_update_handle::progress() {
    const std::uint32_t n = planned_stages();
    if (n == 0) return 0;
    const int current = stage_.load();
    std::uint32_t done = 0;
    if (slots_[slot_controller].loaded && at_controller < current) done += 100 / n;
    if ((slots_[slot_uefi].loaded || wipe_) && at_uefi < current) done += 100 / n;
    if ((slots_[slot_nce].loaded || slots_[slot_ecc1].loaded) && at_bytecode < current)
        done += 100 / n;
    if (version_stage_ && at_version < current) done += 100 / n;
    done += static_cast<std::uint32_t>(stage_progress_.load()) / n;
    return static_cast<std::uint8_t>(done > 100 ? 100 : done);
}

std::uint64_t nmx_update_handle::check(qvo_error* error) {
    clear_error(error);
    stage_.store(at_start);
    if (status_.code != 0) {
        if (error) *error = status_;
        return status_.code;
    }
    const std::uint32_t state = kbl_nmx_state(device_, nullptr);
    const bool is_attached = state == attached;
    switch (state) {
        case detached:
            if (std::uint64_t code = device_->acquire_ioctl_lock(error)) return code;
            ioctl_lock_held_ = true;
            break;
        case minimal: break;
        case attached:
            if (!flag(a::attached_update_enabled)) return set_error(24, error);
            break;
        case attaching: return set_error(24, error);
        case failed:
            if ((u64(a::bypass_check) & 7) == 7) break;
            return set_error(err_bad_state, error);
        default: return set_error(err_bad_state, error);
    }
    // The per-card process lock keeps other programs' configuration
    // requests off the card until clean-up.
    const int rc =
        ioctl_lock_acquire(device_->device_handle(), static_cast<std::uint32_t>(::getpid()));
    if (rc == 0) {
        process_lock_held_ = true;
        return 0;
    }
    if (!is_attached && ioctl_lock_held_) {
        device_->release_ioctl_lock(nullptr);
        ioctl_lock_held_ = false;
    }
    return set_error(rc == -EBUSY ? std::uint64_t{30} : std::uint64_t{err_internal}, error);
}

std::uint64_t nmx_update_handle::program_nor(const std::vector<std::uint8_t>& image,
                                             std::uint32_t address, std::uint32_t lease) {
    if (device_->acquire_hw_semaphore(lease) != 0) return 5008;
    const nor_window& w = *device_->nor_flash();
    window_write(w, nor_control_register, 1);
    const progress_sink sink{nullptr, store_progress, 200, &stage_progress_};
    const int rc = nor_flash::program_image(
        w, image.data(), static_cast<std::uint32_t>(image.size()), address, &sink);
    nor_clear_address_window(w);
    device_->release_hw_semaphore();
    return rc == 0 ? 0 : 1;
}

std::uint64_t nmx_update_handle::stage_controller(qvo_error* error) {
    slot& s = slots_[slot_controller];
    if (!s.loaded) return 0;
    begin_stage(at_controller);
    std::uint64_t code = 0;
    if (s.part.format != qfw_format_bin) {
        code = set_error(58, error);
    } else if (!flag(a::pretend)) {
        code = program_nor(s.part.image, u32(a::nor_address), program_lease);
        if (code == 5008)
            set_error_formatted(5008, error, device_->ctrl_path().c_str());
        else if (code)
            code = set_error(57, error);
    }
    set_u64_value(a::fpga_result, code ? update_programming_failed : update_programmed);
    stage_progress_.store(100);
    return code;
}

std::uint64_t nmx_update_handle::stage_uefi(qvo_error* error) {
    slot& s = slots_[slot_uefi];
    if (!s.loaded && !wipe_) return 0;
    begin_stage(at_uefi);
    std::uint64_t code = 0;
    const std::uint32_t address = u32(a::optrom_nor_address) != 0xFFFFFFFF
                                      ? u32(a::optrom_nor_address)
                                      : default_uefi_address_;
    if (address < 0xA00000 || address > 0xFFFFFFF) {
        code = set_error(90, error);
    } else if (!flag(a::pretend)) {
        std::vector<std::uint8_t> buffer;
        if (wipe_) {
            buffer.assign(wipe_length, 0);
        } else {
            // The image, its version trailer, and erased bytes up to the
            // next 16 KiB boundary.
            buffer = s.part.image;
            const fw_version& v = s.part.version;
            const std::uint32_t trailer[6] = {0xEF10B001, v.major,
                                              v.minor,    v.micro,
                                              v.revision, static_cast<std::uint32_t>(v.kind)};
            const auto* t = reinterpret_cast<const std::uint8_t*>(trailer);
            buffer.insert(buffer.end(), t, t + sizeof trailer);
            buffer.resize(round_up(static_cast<std::uint32_t>(buffer.size()), rom_granule), 0xFF);
        }
        code = program_nor(buffer, address, program_lease);
        if (code == 5008)
            set_error_formatted(5008, error, device_->ctrl_path().c_str());
        else if (code)
            code = set_error(90, error);
    }
    set_u64_value(a::optrom_result, code ? update_programming_failed : update_programmed);
    stage_progress_.store(100);
    return code;
}

std::uint64_t nmx_update_handle::stage_bytecode(qvo_error* error) {
    slot& nce = slots_[slot_nce];
    slot& ecc1 = slots_[slot_ecc1];
    if (!nce.loaded && !ecc1.loaded) return 0;
    begin_stage(at_bytecode);
    std::uint32_t address = nce.loaded ? nce.part.nor_address : ecc1.part.nor_address;
    if (address == 0xFFFFFFFF) address = bytecode_area;
    std::uint64_t code = 0;
    // The two blocks are rewritten together: the one not updated goes back
    // as it was, and must be readable before anything is written.
    if (!nce.loaded && blocks_[0].error && read_bytecode_block(0, address)) code = blocks_[0].error;
    if (!code && !ecc1.loaded && blocks_[1].error && read_bytecode_block(1, address))
        code = blocks_[1].error;
    if (code) {
        set_error_formatted(code, error, device_->ctrl_path().c_str());
    } else if (!flag(a::pretend)) {
        std::vector<std::uint8_t> buffer = nce.loaded ? nce.part.image : blocks_[0].data;
        const auto& second = ecc1.loaded ? ecc1.part.image : blocks_[1].data;
        buffer.insert(buffer.end(), second.begin(), second.end());
        buffer.resize(round_up(static_cast<std::uint32_t>(buffer.size()), rom_granule), 0);
        code = program_nor(buffer, address, program_lease);
        if (code == 5008)
            set_error_formatted(5008, error, device_->ctrl_path().c_str());
        else if (code)
            code = set_error(ecc1.loaded ? 5007 : 5003, error);
    }
    if (nce.loaded)
        set_u64_value(a::nce_result, code ? update_programming_failed : update_programmed);
    if (ecc1.loaded)
        set_u64_value(a::ecc1_result, code ? update_programming_failed : update_programmed);
    stage_progress_.store(100);
    return code;
}

std::uint64_t nmx_update_handle::stage_version(qvo_error* error) {
    if (!version_stage_) return 0;
    const nor_window& w = *device_->nor_flash();
    if ((window_read(w, features) & 0x7F) != 7) return 0;
    begin_stage(at_version);
    const bool pretend = flag(a::pretend);
    std::uint64_t code = 0;
    std::uint8_t record[nor_flash::board_record_size];
    if (fwinfo_.present) {
        std::uint8_t current[160] = {};
        if (device_->acquire_hw_semaphore(read_lease) != 0) {
            code = set_error_formatted(5008, error, device_->ctrl_path().c_str());
        } else {
            window_write(w, nor_control_register, 1);
            const int rc = nor_flash::read_block(w, current);
            nor_clear_address_window(w);
            device_->release_hw_semaphore();
            if (rc != 0) {
                window_write(w, previous_version, window_read(w, running_version));
                window_write(w, previous_revision, window_read(w, running_revision));
            } else {
                const fw_version previous{get<std::uint32_t>(current, 0),
                                          get<std::uint32_t>(current, 4),
                                          get<std::uint32_t>(current, 8), 0, fw_version_three};
                window_write(w, previous_version, pack_version(previous));
                window_write(w, previous_revision, get<std::uint32_t>(current, 28));
            }
        }
        std::memset(record, 0, sizeof record);
        put<std::uint32_t>(record, 0, nor_flash::board_record_magic);
        put<std::uint32_t>(record, 4, 0x000100A8);
        const std::uint32_t words[] = {fwinfo_.major,
                                       fwinfo_.minor,
                                       fwinfo_.micro,
                                       fwinfo_.revision,
                                       static_cast<std::uint32_t>(fwinfo_.day),
                                       static_cast<std::uint32_t>(fwinfo_.month),
                                       static_cast<std::uint32_t>(fwinfo_.year),
                                       fwinfo_.rev};
        for (std::size_t i = 0; i < std::size(words); ++i)
            put<std::uint32_t>(record, 8 + 4 * i, words[i]);
        std::strncpy(reinterpret_cast<char*>(record + 40), fwinfo_.name.c_str(), 64);
        std::strncpy(reinterpret_cast<char*>(record + 104), fwinfo_.description.c_str(), 64);
    } else {
        if (u64(a::fpga_result) != update_programmed) return 0;
        std::memset(record, 0xFF, sizeof record);
    }
    if (!code && !pretend) {
        if (device_->acquire_hw_semaphore(program_lease) != 0) {
            code = set_error_formatted(5008, error, device_->ctrl_path().c_str());
        } else {
            window_write(w, nor_control_register, 1);
            if (nor_flash::write_rmw(w, nor_flash::board_record_address, sizeof record, record) !=
                0)
                code = set_error(5009, error);
            else
                window_write(w, version_written, 1);
            nor_clear_address_window(w);
            device_->release_hw_semaphore();
        }
    }
    set_u64_value(a::version_result, code ? update_programming_failed : update_programmed);
    stage_progress_.store(100);
    return code;
}

std::uint64_t nmx_update_handle::run(qvo_error* error) {
    clear_error(error);
    const nor_window& w = *device_->nor_flash();
    const bool pretend = flag(a::pretend);
    if (!pretend) window_write(w, update_running, window_read(w, update_running) | 1u);
    std::uint64_t first = 0;
    qvo_error first_record{};
    for (auto stage : {&nmx_update_handle::stage_controller, &nmx_update_handle::stage_uefi,
                       &nmx_update_handle::stage_bytecode}) {
        qvo_error record{};
        const std::uint64_t code = (this->*stage)(&record);
        if (code && !first) {
            first = code;
            first_record = record;
        }
    }
    // The version record names what the card holds, so it is written only
    // when every planned component was written.
    if (!first) {
        qvo_error record{};
        if (const std::uint64_t code = stage_version(&record)) {
            first = code;
            first_record = record;
        }
    }
    if (!pretend) window_write(w, update_running, window_read(w, update_running) & ~1u);
    if (first && error) *error = first_record;
    return first;
}

std::uint64_t nmx_update_handle::clean_up(qvo_error* error) {
    clear_error(error);
    std::uint64_t first = 0;
    const bool is_attached = kbl_nmx_state(device_, nullptr) == attached;
    if (process_lock_held_) {
        if (ioctl_lock_release(device_->device_handle()) != 0 && !first)
            first = set_error(err_internal, error);
        process_lock_held_ = false;
    }
    if (ioctl_lock_held_ && !is_attached) {
        device_->release_ioctl_lock(nullptr);
        ioctl_lock_held_ = false;
    }
    if (window_open_) {
        const nor_window& w = *device_->nor_flash();
        window_write(w, update_running, window_read(w, update_running) & ~1u);
        device_->close_nor_flash(nullptr);
        device_->close(nullptr);
        window_open_ = false;
    }
    return first;
}

}  // namespace kbl

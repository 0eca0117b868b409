// The firmware-update operation: updates one card's firmware components
// from a firmware archive (qfw_archive.h).
//
// Creation loads the archive and evaluates it against the card; every
// property change evaluates it again. The evaluation decides, component by
// component, what will be written (version comparison, downgrade and
// barrier rules, part numbers) and leaves its outcome as the object's
// recorded status, which validate returns and past which the run does not
// start. Every planned image is loaded and checked before anything is
// written. The run then writes the planned components stage by stage and,
// only when every planned stage succeeded, the board's version record.
//
// Components written here: the controller image, the option ROM and the
// NCE/ECC1 bytecode area, all in NOR flash. The management
// microcontrollers are not planned: their programming paths are not built.
//
// Thread safety: properties are set and read by one thread; the run reads
// them on its own thread after start, while the caller only polls progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "kbl/nmx_handle.h"
#include "kbl/operation_handle.h"
#include "kbl/qfw_archive.h"

namespace kbl {

enum : std::uint64_t {
    update_not_programmed = 0,
    update_programmed = 1,
    update_programming_failed = 2,
};
enum : std::uint64_t {
    bypass_up_to_date = 1,
    bypass_ecc = 2,
    bypass_barrier = 4,
};

class nmx_update_handle : public operation_handle {
public:
    // Makes the operation for `device` from the archive at `path` (or none):
    // 0 with the handle, or the code with null and the record filled.
    static std::uint64_t create(handle_base* device, const char* path, nmx_update_handle** out,
                                qvo_error* error);
    ~nmx_update_handle() override;

    object_kind kind() const override { return object_kind::nmx_update; }
    const char* type_name() const override { return "nmx_update"; }

    std::uint64_t set_u8(std::uint32_t attribute, std::uint8_t value, qvo_error* error) override;
    std::uint64_t set_u32(std::uint32_t attribute, std::uint32_t value, qvo_error* error) override;
    std::uint64_t set_u64(std::uint32_t attribute, std::uint64_t value, qvo_error* error) override;
    std::uint64_t set_string(std::uint32_t attribute, const char* value, qvo_error* error) override;
    std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                  qvo_error* error) override;

    // Copies the recorded status into `error` and returns its code.
    std::uint64_t validate(qvo_error* error) const;

    std::uint64_t check(qvo_error* error) override;
    std::uint64_t run(qvo_error* error) override;
    std::uint64_t clean_up(qvo_error* error) override;
    std::uint8_t progress() override;

private:
    struct slot {
        qfw_part part;
        bool loaded = false;
    };
    enum slot_index { slot_controller, slot_uefi, slot_nce, slot_ecc1, slot_count };
    struct bytecode_block {
        std::vector<std::uint8_t> data;
        std::uint64_t error = 12;  // not read yet
    };

    explicit nmx_update_handle(nmx_handle* device);

    // Creation and evaluation (nmx_update_plan.cpp).
    std::uint64_t load_archive(const char* path);
    void evaluate();
    std::uint64_t select_component(std::uint32_t program_attribute, std::uint32_t component,
                                   bool wipe, const std::string& part_text, slot& s);
    std::uint64_t check_component(std::uint32_t component, bool wipe, slot& s);
    std::uint64_t check_controller(slot& s);
    std::uint64_t check_uefi(const qfw_part* image);
    std::uint64_t check_bytecode(std::uint32_t component, slot& s);
    std::uint64_t read_bytecode_block(int index, std::uint32_t address);
    void preload_option_rom(const std::string& part_text);
    void set_status(std::uint64_t code, const std::string& detail = "");
    void copy_after_from_archive();
    // Whether the card runs the archive's controller image while its version
    // record still names other firmware.
    bool version_record_stale() const;
    std::uint32_t planned_stages() const;

    // The run's stages (nmx_update_run.cpp).
    std::uint64_t stage_controller(qvo_error* error);
    std::uint64_t stage_uefi(qvo_error* error);
    std::uint64_t stage_bytecode(qvo_error* error);
    std::uint64_t stage_version(qvo_error* error);
    std::uint64_t program_nor(const std::vector<std::uint8_t>& image, std::uint32_t address,
                              std::uint32_t lease);
    void begin_stage(int stage) {
        stage_.store(stage);
        stage_progress_.store(0);
    }

    bool flag(std::uint32_t attribute) const;
    std::uint64_t u64(std::uint32_t attribute) const;
    std::uint32_t u32(std::uint32_t attribute) const;

    nmx_handle* device_;
    qvo_error status_{};
    qfw_archive archive_;
    bool archive_open_ = false;
    qfw_fwinfo fwinfo_;
    slot slots_[slot_count];
    bool wipe_ = false;
    bool version_stage_ = false;
    bool optrom_preloaded_ = false;
    bool reevaluate_ = false;
    bool running_image_current_ = false;  // the controller check found the image running
    bool nce_missing_ = false;
    bool ecc1_missing_ = false;
    std::uint32_t default_uefi_address_ = 0xFFFFFFFF;
    bytecode_block blocks_[2];
    bool ioctl_lock_held_ = false;
    bool process_lock_held_ = false;
    bool window_open_ = false;
    std::atomic<int> stage_{0};
    std::atomic<int> stage_progress_{0};
};

kind_tables& nmx_update_tables();
// Builds the kind's tables once (freed by kbl_fini); false when memory runs out.
bool nmx_update_tables_init();

nmx_update_handle* as_nmx_update_handle(handle_base* h);

}  // namespace kbl

// The per-card records of controller management:
//  - `ctrl_record`: one per card from D0 entry to D0 exit: name, register
//    access, the pipeline device;
//  - `pipeline_dev`: the card's pipeline device (names, card number,
//    minimal-mode flags, adapter serial, board class) with the `nand_dev`
//    embedded;
//  - `nand_dev`: the controller as the driver knows it: register access,
//    controller type and firmware words, the management-processor block,
//    the link to the management processor, the manufacturing data values,
//    the channel state and failure record.
//
// Thread safety: built and changed during bring-up on the host's power
// thread; afterwards the channel state and failure fields are atomics and
// the PMP request state is guarded by `pmp_mutex`. The rest is constant
// while the card runs.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/ctrl/channel_config.h"
#include "driver/ctrl/channel_thread_state.h"
#include "driver/ctrl/ctrl_regs.h"
#include "driver/ctrl/intr_ring.h"
#include "driver/ctrl/nand_cmd_state.h"
#include "driver/ctrl/pmp_link.h"

namespace qvo::driver {

struct pipeline_dev;
struct ctrl_record;
struct nand_bdev;
// Releases the NAND pipeline's state of a card (driver/bdev/nand_bdev.cpp).
struct nand_bdev_release {
    void operator()(nand_bdev* b) const;
};
struct nand_issue;
// Releases the issue path's state of a card (driver/bdev/nand_issue.cpp).
struct nand_issue_release {
    void operator()(nand_issue* i) const;
};
struct kinfo_node;
struct smp_monitor;
struct smp_thread_state;

// One bus path entry of the management-processor block: byte 0 length,
// bytes 1-7 hops, byte 8 zero, byte 9 sub-device number, word at 12 state.
struct smp_path {
    std::uint8_t length;
    std::uint8_t hops[7];
    std::uint8_t end;
    std::uint8_t sub_device;
    std::uint8_t unused[2];
    std::uint32_t state;
};
static_assert(sizeof(smp_path) == 16);

enum smp_path_index : unsigned {
    smp_own = 0,
    smp_adapter = 1,
    smp_unfilled_1 = 2,
    smp_controller = 3,
    smp_sub_1 = 4,
    smp_sub_2 = 5,
    smp_sub_3 = 6,
    smp_unfilled_2 = 7,
    smp_function_2000 = 8,
    smp_function_4000 = 9,
    smp_path_count = 10,
};

struct smp_block {
    smp_path paths[smp_path_count];
    std::uint8_t controller_present;
    std::uint8_t adapter_present;
    std::uint32_t controller_app_version;
    std::uint32_t controller_boot_version;
    std::uint32_t adapter_app_version;
    std::uint32_t adapter_boot_version;
};

// A manufacturing data record's locator: a bus path and the record number
// on that node; length 0 names nothing.
struct mid_locator {
    std::uint8_t length;
    std::uint8_t hops[8];
    std::uint8_t record;
};

// One cached 1,024-byte management data page, by locator.
struct mgmt_page {
    mid_locator key;
    std::uint8_t data[1024];
};

// Values the manufacturing data gives (Part names in mid.h).
struct mid_values {
    char product_name[129];
    char product_text6[128];
    char product_text9[128];
    char product_text10[129];
    char min_driver_version[128];
    char product_uuid[37];
    std::uint32_t product_min_power_mw;
    std::uint32_t product_max_throttle_mw;
    std::uint32_t default_capacity_mb;
    std::uint32_t max_capacity_mb;
    std::uint32_t rated_endurance;
    std::uint64_t rated_endurance_x1000;
    std::uint8_t two_plane_request;
    std::uint16_t block_range_base;
    std::uint16_t block_range_count;
    std::uint16_t temp_range_c;
    std::uint8_t controller_byte14;
    std::uint8_t nand_module_mask;
    std::uint32_t bank_limit;
    std::uint16_t nand_if_word1, nand_if_word2, nand_if_word3;
    std::uint32_t pads_per_bank;
    std::uint32_t physical_banks;
    std::uint32_t dies_per_target;  // 0: from the part's identity
    std::uint32_t ecc_blocks_per_sector;
    std::uint8_t calibration[30];
    std::uint32_t calibration_sample_rate;
    bool controller_mark31;
    std::uint8_t power_cut_capability;
    std::uint16_t min_fan_rpm;
    std::uint8_t eq_table1[128];
    std::uint32_t eq_table1_length;
    std::uint8_t eq_table2[128];
    std::uint32_t eq_table2_length;
    std::uint32_t read_count_step;
    std::uint32_t read_count_limit;
    std::int32_t nand_flag15;
    bool nand_flag17;
    std::uint16_t worn_ranges[10][2];
    std::uint32_t worn_range_count;
    std::uint8_t nand_byte19;
    std::uint8_t nand_id[8];
    std::uint32_t nand_id_length;
    std::uint8_t nand_signature[4];
    std::uint32_t nand_signature_length;
    char board_serial[130];
    std::uint64_t board_serial_hash;
};

// Channel states (the device-state numbers the channel goes through).
enum : int { channel_state_failed = 4, channel_state_running = 3 };

// One hardware queue as the channel knows it: the slot table of the
// requests it carries (only on the queues that carry requests) and its name.
struct channel_queue {
    nand_dev* owner = nullptr;
    unsigned index = 0;
    std::uint64_t* slots = nullptr;  // max_requests entries
    std::uint32_t counters[2] = {};
    char name[32] = {};
};

struct nand_dev {
    pipeline_dev* pipeline = nullptr;
    char name[33] = "zdv??";  // "zdvN:0" once the card has a number
    ctrl_regs regs;

    std::uint8_t controller_type = 0;
    unsigned hardware_queues = 1;
    std::uint32_t firmware_version = 0;
    std::uint32_t firmware_build = 0;
    std::uint32_t controller_words[3] = {};  // 0x122C, 0x1234, 0x1230
    std::uint32_t sector_size = 512;
    std::uint32_t reserve_hundredths = 200;
    std::uint32_t capacity_warning_threshold = 1000;
    std::uint8_t minimal = 0;
    bool smp_present = false;

    bool window_semaphore = false;  // the window is guarded by 0x10D8

    // Board information block (controller type 3).
    bool board_info_present = false;
    std::uint32_t board_info_words[8] = {};
    char firmware_archive_name[65] = {};
    char firmware_archive_description[65] = {};

    smp_block smp = {};
    std::uint8_t device_info[9][39] = {};  // by path length
    mid_locator mid_locators[6] = {};      // 1, 2, 3, 4a, 4b, 4c at 0..5
    mid_values mid = {};
    std::uint64_t monitor_counters[18] = {};  // the monitor record (data_block.h)
    std::list<mgmt_page> mgmt_pages;          // guarded by mgmt_lock
    std::mutex mgmt_lock;

    // Link to the management processor.
    pmp_link link;
    std::mutex pmp_mutex;
    std::mutex smp_bus_lock;  // the two-wire bus

    // Channel resources.
    void* command_queue = nullptr;
    std::uint64_t command_queue_bus = 0;
    std::mutex command_lock;  // appends to the command queue and their kick
    std::vector<void*> rings;
    unsigned command_producer = 0;  // next slot of the command queue
    unsigned engine_variant = 0;    // picks the microcode image kind
    std::uint32_t microcode_version = 0;
    std::uint32_t microcode_flags = 0;
    std::uint32_t microcode_revision = 0;
    channel_queue queues[16];
    std::vector<unsigned> cpu_rings;  // ring serving each processor
    unsigned primary_ring = 0;
    unsigned queues_in_use = 0;

    // The NAND geometry the channel configuration found.
    std::uint32_t pages_per_block = 0;
    std::uint32_t page_size = 0;
    std::uint32_t planes = 0;
    std::uint32_t data_pads = 0;
    std::uint32_t total_pads = 0;
    std::uint32_t banks = 0;
    std::uint8_t banks_per_channel = 0;  // chips on the NAND bus
    bool bank_engine = false;            // banks take management commands
    // The page's ECC geometry (channel configuration): what a page holds
    // with all data pads and with the fewest good ones the channel accepts.
    std::uint32_t raw_page_bytes = 17600;
    std::uint32_t min_good_data_pads = 0;
    std::uint32_t ecc_alignment_bytes = 0;
    std::uint32_t codeword_bytes = 0, codeword_data_bytes = 0, codeword_ecc_bytes = 0;
    std::uint32_t ecc_strength = 0;
    std::uint32_t ecc_sector_bytes = 0, ecc_sector_data_bytes = 0;
    std::uint32_t page_data_bytes = 0, page_data_bytes_min = 0, page_ecc_bytes = 0;
    std::uint32_t upsets[3] = {};  // single-bit, fatal, multi-bit
    // Media traffic: counted on the completion path, read by the monitoring
    // thread and information requests.
    std::atomic<std::uint64_t> physical_bytes_written{0};
    std::atomic<std::uint64_t> physical_bytes_read{0};

    // The ioctl lock: a non-zero count is lock mode; the owner is the
    // process id that holds it (-1 free).
    std::atomic<std::int32_t> ioctl_lock_count{0};
    std::atomic<std::int32_t> ioctl_lock_owner{-1};

    // Record rings and what their records report.
    intr_ring intr[16];
    intr_counters counters;
    std::mutex poll_lock;
    bool polling = false;     // guarded by poll_lock
    unsigned idle_polls = 0;  // guarded by poll_lock
    std::mutex mask_lock;
    std::atomic<std::uint32_t> channel_flags{
        0};                                // 0x200000 needs completion, 0x800000 collecting pads
    std::uint64_t bad_pads[8] = {};        // 480 bits of pads seen failing at start-up
    std::uint8_t nand_identity[8] = {};    // the identity the pads agree on
    int nand_part_index = -1;              // the identified part's row in the part table; -1 none
    std::uint8_t expected_pad_status = 0;  // status bits a healthy pad reports
    // Replies of direct management commands (internal-buffer mode).
    std::atomic<bool> internal_mode{false};
    std::uint32_t* internal_buffer = nullptr;
    std::uint32_t internal_words = 0;
    int internal_result = -EIO;
    std::atomic<bool> internal_arrived{false};

    // The monitoring thread and what it keeps.
    smp_monitor* monitor = nullptr;
    smp_thread_state* monitor_thread = nullptr;

    // Indicators: the adapter's indicator word (1 normal, 2 beacon) and the
    // modes last applied.
    std::uint32_t* indicator_word = nullptr;
    unsigned indicators_last[4] = {};
    bool indicators_applied = false;

    // Channel configuration: bank command counts, geometry, capabilities and
    // the values the channel bring-up keeps (channel_config.h).
    channel_config config;

    // Channel state and failure record.
    std::atomic<int> channel_state{0};
    std::atomic<std::uint32_t> failure_flags{0};
    std::atomic<std::uint32_t> failure_reason{0};
    std::atomic<unsigned> channel_wakeups{0};

    // The NAND pipeline's state of the card: geometry record, erase-block
    // tables, request pool, issue queues (driver/bdev/nand_bdev.h). Made by
    // the pipeline's first set-up step; released with the device.
    std::unique_ptr<nand_bdev, nand_bdev_release> bdev;

    // Channel threads: worker and poller wait queues, submit lock, service
    // pass and watchdog state (channel_thread_state.h).
    channel_thread_state threads;

    // NAND command encoding: the hardware command queue's doorbell index,
    // issue counters, barrier bank and credits, and the geometry the
    // encoders use (nand_cmd_state.h). Guarded by command_lock.
    nand_cmd_state cmd;

    // The issue path's state: in-flight page window, requests in flight,
    // doorbell and channel targets (nand_issue.h). Made by the first issue
    // and published for readers that take no lock; released with the device.
    std::unique_ptr<nand_issue, nand_issue_release> issue;
    std::atomic<nand_issue*> issue_published{nullptr};

    // The DMA engine's start state (ctrl/dma_engine.h): set at channel
    // bring-up, cleared at teardown.
    struct {
        std::uint8_t queues_started = 0;
    } engine;
};

struct pipeline_dev {
    char name[256] = {};
    char control_name[33] = {};
    std::uint32_t card_number = 0;
    bool has_card_number = false;
    std::uint8_t bus_present = 0;
    std::uint32_t minimal_mode_flags = 0;
    int startup_error = 0;
    bool channel_started = false;
    bool on_device_list = false;
    std::uint64_t adapter_serial = 0;
    char adapter_serial_text[130] = {};
    std::uint64_t adapter_serial_hash = 0;
    bool adapter_known = false;
    std::uint16_t board_class = 0;
    std::uint8_t adapter_position = 0;
    bool external_power_override = false;
    bool power_monitor_master = false;
    bool preallocate = false;
    ctrl_record* ctrl = nullptr;
    // The card's information directory, while it exists; set after the
    // monitoring thread (which reads it) has started.
    std::atomic<kinfo_node*> kinfo_dir{nullptr};
    nand_dev nand;
};

}  // namespace qvo::driver

// The records of the control requests, as the device library sends them and
// the driver answers them: one struct a record, little-endian, byte-packed,
// every byte placed. Bytes a request leaves undefined are reserved_* and go
// out as zero unless the request echoes the caller's bytes.
//
// The table of requests (control_requests.tbl) names each request's record;
// the generated header checks that each struct is its request's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvo::control_api {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are little-endian");

#pragma pack(push, 1)

struct probe_record {
    std::uint32_t value;  // 1
};

// The media geometry of a card as its erase-block set-up built it: the
// 288 bytes the geometry request answers from +32.
struct geometry_wire {
    std::uint16_t erase_blocks;
    std::uint8_t reserved_2[2];
    std::uint32_t planes;
    std::uint8_t reserved_8[8];
    std::uint32_t banks;
    std::uint32_t data_pads;
    std::uint32_t parity_pads;
    std::uint32_t total_pads;
    std::uint8_t reserved_32[16];
    std::uint64_t block_data_bytes;  // nominal: every data pad good
    std::uint8_t reserved_56[8];
    std::uint64_t block_raw_bytes;
    std::uint8_t reserved_72[8];
    std::uint32_t block_pages;  // bank pages of an erase block
    std::uint8_t reserved_84[8];
    std::uint32_t physical_page;  // data area of one NAND page
    std::uint32_t physical_oob;   // spare area of one NAND page
    std::uint32_t page_size;      // data bytes of a bank page
    std::uint32_t page_raw;       // raw bytes of a bank page
    std::uint8_t reserved_108[28];
    std::uint32_t ecc_chunk_data;
    std::uint32_t ecc_chunk_raw;
    std::uint8_t reserved_144[12];
    std::uint32_t vstripe_codewords;
    std::uint8_t reserved_160[8];
    std::uint32_t word_168;  // echoed at +12 of the geometry request
    std::uint8_t reserved_172[12];
    std::uint32_t sector_size;  // the default sector size
    std::uint8_t reserved_188[16];
    std::uint32_t reduced_write;  // thresholds in hundredths of a percent
    std::uint32_t reserve_warning;
    std::uint32_t read_only;
    std::uint32_t reserve;
    std::uint8_t reserved_220[17];
    std::uint8_t sector_overhead;  // per-packet overhead in bytes
    std::uint8_t reserved_238[50];
};
static_assert(sizeof(geometry_wire) == 288);
static_assert(offsetof(geometry_wire, block_data_bytes) == 48 &&
              offsetof(geometry_wire, block_pages) == 80);
static_assert(offsetof(geometry_wire, ecc_chunk_data) == 136 &&
              offsetof(geometry_wire, vstripe_codewords) == 156);
static_assert(offsetof(geometry_wire, sector_size) == 184 &&
              offsetof(geometry_wire, reduced_write) == 204);
static_assert(offsetof(geometry_wire, sector_overhead) == 237);

struct geometry_record {
    std::int32_t version;           // in: 0 or less
    std::uint32_t controller_kind;  // 0 to 3, else left as sent
    std::uint32_t controller_sub_kind;
    std::uint32_t geometry_word;  // a copy of geometry.word_168
    std::uint16_t nand_if_word1;
    std::uint8_t reserved_18[2];
    std::uint16_t nand_if_word2;
    std::uint8_t reserved_22[2];
    std::uint8_t codeword_geometry;  // the controller's configuration flags
    std::uint8_t nand_controller_type;
    std::uint8_t ecc_correction_method;
    std::uint8_t reserved_27[5];
    geometry_wire geometry;
};
static_assert(offsetof(geometry_record, codeword_geometry) == 24 &&
              offsetof(geometry_record, geometry) == 32);

struct leb_mapping_record {
    std::uint32_t channel;  // in: 0
    std::uint16_t leb;      // in
    std::uint8_t reserved_6[2];
    std::uint32_t reserved;  // the block's retirement byte
    struct {
        std::uint32_t mask[2];  // the bank's pad mask, once a plane slot
    } banks[8];
    std::uint32_t parity_pad[8];
    std::uint8_t reserved_108[4];
};
static_assert(offsetof(leb_mapping_record, banks) == 12 &&
              offsetof(leb_mapping_record, parity_pad) == 76);

struct pci_address_record {
    std::uint8_t bus, device, function;
    std::uint8_t adapter_index;  // the card's index on its board
    std::uint32_t vendor_id;
    std::uint32_t device_id;
    std::uint16_t subsystem_vendor_id;
    std::uint16_t subsystem_id;
};
static_assert(offsetof(pci_address_record, subsystem_vendor_id) == 12);

struct hook_query_record {
    std::uint32_t command;  // 0 off, 1 on, 2 query; after a query, the state
    std::uint32_t reserved_4;
};

struct sensor_list_record {
    std::uint32_t count;  // at most 64
    std::uint8_t reserved_4[4];
    struct {
        std::uint8_t node_kind;
        std::uint8_t sensor_id;
        std::uint8_t reserved_2[2];
        std::int32_t value;  // tenths of a degree C
    } entries[64];
};
static_assert(offsetof(sensor_list_record, entries) == 8);

struct state_record {
    std::int32_t version;  // in: 0 or less
    std::uint32_t state;   // 10 once the channel failed
    std::uint32_t failure_reason;
    std::uint32_t progress;  // percent, or 0xFFFFFFFF
    std::uint32_t client_tag;
    std::uint32_t client_word1;
    std::uint32_t client_word2;
    std::uint32_t client_kind;
    std::uint32_t minimal_reasons;
    std::uint8_t minimal;
    std::uint8_t reserved_37[3];
};
static_assert(offsetof(state_record, minimal_reasons) == 32 &&
              offsetof(state_record, minimal) == 36);

struct api_version_record {
    std::uint32_t major;
    std::uint32_t minor;
};

struct sensors_record {
    std::uint16_t temperature;  // raw, the controller's own
    std::uint16_t temperature_peak;
    std::uint16_t vccint_average;
    std::uint16_t vccint_minimum;
    std::uint16_t vccint_peak;
    std::uint16_t vccaux_average;
    std::uint16_t vccaux_minimum;
    std::uint16_t vccaux_peak;
    std::uint8_t power_monitor;
    std::uint8_t reserved_17;
    std::uint16_t bus_mv;
    std::uint8_t reserved_20[12];
    std::int32_t bus_mw;
    std::uint8_t reserved_36[6];
    std::uint16_t bus_ma;
    std::uint32_t throttle_reason;
    std::uint32_t nand_threshold_c;
    std::uint32_t nand_temperature_c;
    std::uint32_t nand_throttle_start_c;
    std::uint32_t controller_limit_c;
    std::uint32_t controller_throttle_start_c;
    std::uint8_t reserved_68[4];
};
static_assert(offsetof(sensors_record, bus_mv) == 18 && offsetof(sensors_record, bus_mw) == 32);
static_assert(offsetof(sensors_record, bus_ma) == 42 &&
              offsetof(sensors_record, controller_limit_c) == 60);

struct timings_record {
    std::uint8_t capability;
    std::uint8_t reserved_1[3];
    std::uint32_t words[10];  // clocks in Hz, then NAND times in ps
    std::uint8_t reserved_44[4];
};

struct card_info_record {
    std::uint8_t reserved_0[4];
    char label[33];
    char serial[129];
    char identifier[129];
    std::uint8_t bring_up;  // 2 minimal, 3 full
    char name[256];
    std::uint64_t log_words[2];
    struct {
        std::uint32_t location_kind;  // where the card sits in its adapter
        std::int32_t position;
        std::uint8_t rest[152];
    } settings[2];
    std::uint8_t device_flags[2];
    std::uint8_t reserved_890[6];
    std::uint8_t one;        // 1
    std::uint16_t word_897;  // 256
    std::uint8_t reserved_899[5];
};
static_assert(offsetof(card_info_record, serial) == 37 &&
              offsetof(card_info_record, identifier) == 166);
static_assert(offsetof(card_info_record, bring_up) == 295 &&
              offsetof(card_info_record, name) == 296);
static_assert(offsetof(card_info_record, settings) == 568 &&
              offsetof(card_info_record, device_flags) == 888);
static_assert(offsetof(card_info_record, one) == 896 &&
              offsetof(card_info_record, word_897) == 897);

struct device_info_record {
    std::uint64_t capacity;
    char client[32];
    std::uint32_t lebs;
    std::uint32_t first_data_leb;
    std::uint32_t data_lebs;
    std::uint32_t last_leb;
    std::uint32_t detached;
    std::uint32_t good_data_lebs;
    std::uint32_t log_counts_sum;
    std::uint32_t log_count;
    std::uint32_t reserved_72;
    std::uint32_t owner_count;
};
static_assert(offsetof(device_info_record, lebs) == 40 &&
              offsetof(device_info_record, owner_count) == 76);

struct nand_info_record {
    std::int32_t part_index;  // -1: no part identified
    std::uint8_t device_code;
    std::uint8_t identity[8];
    std::uint8_t reserved_13[3];
};

struct names_record {
    std::uint32_t reserved_0;
    std::uint32_t kind;  // 2: a control device
    char client[33];
    char label[33];
    std::uint8_t reserved_74[6];
    std::uint32_t api_major;
    std::uint32_t api_minor;
};
static_assert(offsetof(names_record, label) == 41 && offsetof(names_record, api_major) == 80);

struct fw_version_record {
    std::uint32_t version;
    std::uint32_t build;
    std::uint32_t supported_min;
    std::uint32_t supported_limit;
    std::uint32_t word_16;
    std::uint32_t reserved_20;
};

// A controller data block (nr 38) or a board flash area (nr 39).
struct data_block_record {
    std::uint8_t key[16];
    std::uint32_t zero[2];  // in: both 0
    std::uint8_t block[1032];
};
static_assert(offsetof(data_block_record, block) == 24);

struct statistics_record {
    std::uint64_t physical_written;
    std::uint64_t logical_written;
    std::uint64_t physical_read;
    std::uint64_t logical_read;
    std::uint64_t write_operations;
    std::uint64_t read_operations;
    std::uint64_t erased_bytes;
    std::uint64_t copied_bytes;
    std::uint64_t masked_read_bytes;
    std::uint64_t masked_read_valid_bytes;
    std::uint64_t memory_bytes;
    std::uint64_t memory_peak_bytes;
    std::uint32_t endurance_days;  // the rated endurance; 0 from this driver
    std::uint32_t powered_on_seconds;
    std::uint64_t zero_read_bytes;
};
static_assert(offsetof(statistics_record, powered_on_seconds) == 100 &&
              offsetof(statistics_record, zero_read_bytes) == 104);

struct register_record {
    std::uint8_t reserved_0[16];
    std::uint32_t offset;
    std::int32_t width;  // 2: 32 bits, 3: 64 bits
    std::uint8_t reserved_24[8];
    std::uint64_t value;  // 32-bit accesses use the low word
};
static_assert(offsetof(register_record, offset) == 16 && offsetof(register_record, value) == 32);
inline constexpr std::int32_t register_width_32 = 2, register_width_64 = 3;

struct version_record {
    std::uint32_t mode;  // 1, or 2 in minimal mode
    std::uint32_t api_major;
    std::uint64_t api_minor;
    std::uint32_t reserved_16;
    std::uint32_t major, minor, micro, build;
    std::uint8_t leb_map_present;
    std::uint8_t reserved_37[3];
    std::uint64_t build_flags;
    char text[1024];
};
static_assert(offsetof(version_record, major) == 20 && offsetof(version_record, text) == 48);

struct lock_record {
    std::int32_t operation;  // release, acquire, query, clear
    std::int32_t pid;        // in: the acquirer; out: the owner (-1 free)
};
enum : std::int32_t { lock_release = 0, lock_acquire = 1, lock_query = 2, lock_clear = 3 };

struct monitor_counters_record {
    std::uint64_t counters_0[8];
    std::uint64_t counters_8[6];
    std::uint64_t counter_16;
    std::uint64_t counter_17;
};
static_assert(offsetof(monitor_counters_record, counters_8) == 64 &&
              offsetof(monitor_counters_record, counter_16) == 112);

struct format_limits_record {
    std::uint32_t sector_size;  // in: 0 asks for the default, written back
    std::uint8_t reserved_4[12];
    std::uint64_t largest;  // in: the requested maximum
    std::uint64_t interface_limit;
    std::uint64_t factory;
    std::uint8_t over_format_refused;
    std::uint8_t reserved_41[7];
};
static_assert(offsetof(format_limits_record, largest) == 16 &&
              offsetof(format_limits_record, over_format_refused) == 40);

struct groomer_stats_record {
    std::uint8_t enabled;
    std::uint8_t reserved_1[3];
    std::int32_t state;
    std::uint64_t low_water;
    std::uint64_t high_water;
    std::uint32_t samples[3];
    std::int32_t effectiveness[3];  // hundredths
};
static_assert(offsetof(groomer_stats_record, samples) == 24);

struct count_unmapped_record {
    std::uint32_t channel;  // in: 0
    std::uint16_t first;    // in
    std::uint8_t reserved_6[2];
    std::uint32_t count;     // in
    std::uint32_t unmapped;  // out
};

struct leb_size_record {
    std::uint64_t capacity;
    std::uint64_t raw_size;
    std::uint16_t leb;  // in
    std::uint16_t pages;
    std::uint8_t reserved_20[4];
};

struct leb_layout_record {
    std::uint64_t page_offset;
    std::uint32_t plane0_data;
    std::uint32_t plane1_data;
    std::uint32_t plane0_raw;
    std::uint32_t plane1_raw;
    std::uint32_t data_bytes;
    std::uint32_t raw_bytes;
    std::uint16_t leb;   // in
    std::uint16_t page;  // in
    std::uint8_t reserved_36[4];
};
static_assert(offsetof(leb_layout_record, leb) == 32);

// An address inside an erase block in its three forms.
struct page_address {
    std::uint16_t leb;
    std::uint16_t page;
    std::uint32_t offset;  // data offset (form 2) or raw offset (form 3)
};
struct convert_address_record {
    std::uint32_t mode;  // low byte the source form; bits 16-18 the forms wanted
    std::uint8_t reserved_4[4];
    std::uint64_t linear_offset;  // form 1
    std::uint16_t linear_leb;     // form 1 (0xFFFF: none)
    std::uint8_t reserved_18[6];
    page_address data;  // form 2
    page_address raw;   // form 3
};
static_assert(offsetof(convert_address_record, data) == 24 &&
              offsetof(convert_address_record, raw) == 32);

// The header of the per-block table requests (nr 136, 141); entries follow.
struct leb_table_header {
    std::uint32_t word_0;
    std::uint32_t entries;  // in: room for this many
    std::uint32_t lebs;     // out
    std::uint32_t word_12;
};

struct leb_seed_record {
    std::uint16_t leb;
    std::uint16_t seed;
};

struct smp_version_record {
    std::uint8_t present[2];
    std::uint8_t reserved_2[8];
    std::uint32_t app_version;  // nano, micro, minor, major
    std::uint32_t boot_version;
    std::uint8_t reserved_18[6];
};
static_assert(offsetof(smp_version_record, app_version) == 10);

// The header of the capability request; the ids and values follow.
struct capabilities_header {
    std::uint32_t version;  // 1
    std::uint32_t reserved_4;
    std::uint32_t count;
    std::uint32_t buffer_size;
    std::uint32_t needed;
    std::uint8_t reserved_20[12];
};

struct board_revision_record {
    std::uint32_t version;
    std::uint8_t reserved_4[8];
    std::uint32_t revision;
};

struct fw_family_record {
    std::uint8_t reserved_0[8];
    std::uint64_t cursor;  // in and out: 0 starts, 0 ends
    std::uint8_t kind;
    std::uint8_t count;
    std::uint8_t error;
    std::uint8_t valid;
    std::uint8_t reserved_20[4];
    std::uint8_t identity[8];  // the node's identification bytes
    std::uint32_t words[6];    // version fields
};
static_assert(offsetof(fw_family_record, identity) == 24 &&
              offsetof(fw_family_record, words) == 32);

struct setpoint_record {
    std::uint32_t code;  // low 7 bits select: 1 temperature, 2 VCCINT, 4 VCCAUX, 16 power
    std::uint32_t alert_flags;
    std::uint64_t word_8;
    std::uint16_t reading;
    std::uint8_t reserved_18[2];
    std::int16_t low;
    std::uint16_t high;
    std::uint8_t read_only;
};
static_assert(offsetof(setpoint_record, reading) == 16 && offsetof(setpoint_record, low) == 20);

struct throttle_info_record {
    std::uint32_t state;  // 1 or 2; other values mean none
    std::uint32_t reason;
    std::uint64_t power_events;
    std::uint64_t power_last;  // seconds since 1970
    std::uint64_t thermal_events;
    std::uint64_t thermal_last;
};

struct pcie_caps_record {
    std::uint8_t bus, device, function;
    std::uint8_t reserved_3[13];
    std::uint32_t link_words[3];
    std::uint32_t link_speed;  // 1, 2, 3
    std::uint32_t link_width;  // lanes, in the low byte
    std::uint32_t slot_power_mw;
    std::uint8_t flag_40;
    std::uint8_t reserved_41[47];
};
static_assert(offsetof(pcie_caps_record, link_speed) == 28 &&
              offsetof(pcie_caps_record, flag_40) == 40);

struct pcie_errors_record {
    std::uint8_t bus, device, function;
    std::uint8_t reserved_3[13];
    std::uint32_t error_bits;
    std::uint32_t error_words[3];
    std::uint8_t flag_32;
    std::uint8_t reserved_33[7];
};
static_assert(offsetof(pcie_errors_record, error_bits) == 16 &&
              offsetof(pcie_errors_record, flag_32) == 32);

struct format_info_record {
    std::uint16_t version;    // 0: never formatted
    std::uint8_t index_type;  // status value s5
    std::uint8_t status_s6;
    std::uint32_t mode;  // 1, or 2 with status value s3
    std::uint8_t uuid[16];
    std::uint32_t sector_size;
    std::uint32_t reserved_28;
    std::uint64_t sectors;
    std::uint8_t status_s7;
    std::uint8_t reserved_41[7];
};
static_assert(offsetof(format_info_record, uuid) == 8 &&
              offsetof(format_info_record, sectors) == 32);

// A low-level format: the request, answered with the same record.
struct format_request_record {
    std::uint32_t sector_size;  // 0: the card's default
    std::uint32_t format_type;  // 0 is refused
    std::uint64_t sectors;
    std::uint8_t volume_id[16];
    std::uint8_t internal;           // the library's mark of its own formats; the driver does not read it
    std::uint8_t fast_rescan_level;  // byte 0 of the format record in the block headers
    std::uint8_t wear_scan_option;
    std::uint8_t reserved_35;
    std::uint8_t sparse;  // 2: a sparse format
    std::uint8_t persistent_trim;
    std::uint8_t atomic_writes;
    std::uint8_t require_nv_data;  // refused on a card without NV data
    std::uint64_t logical_sectors;  // a sparse format's logical capacity; 0: the interface's limit
    std::uint8_t reserved_48[4];
    std::uint32_t format_number;  // out: the number of the format started
};
static_assert(offsetof(format_request_record, volume_id) == 16 &&
              offsetof(format_request_record, fast_rescan_level) == 33 &&
              offsetof(format_request_record, sparse) == 36 &&
              offsetof(format_request_record, logical_sectors) == 40 &&
              offsetof(format_request_record, format_number) == 52);

struct nv_flags_record {
    std::uint8_t endurance_reset;
    std::uint8_t scan_skipped;
    std::uint8_t reserved_2[6];
};

struct timestamps_record {
    std::uint64_t origin;  // seconds since 1970
    std::uint64_t first_use;
};

struct capacity_state_record {
    std::uint64_t usable;  // packets
    std::uint16_t active_valid;
    std::uint8_t active_pct;
    std::uint8_t reserved_11[5];
};

struct accumulators_record {
    struct {
        std::uint32_t scaled;  // the accumulator shifted by the group's shift
        std::uint16_t count;
        std::uint8_t reserved_6[2];
        std::uint64_t second;
        std::uint64_t first;
        std::uint32_t tail;  // group 1: the card's sample count
        std::uint32_t reserved_28;
    } groups[3];
};
static_assert(sizeof(accumulators_record::groups[0]) == 32);

struct lebmap_state_record {
    std::uint32_t channel;  // in: 0
    std::uint32_t present;  // 1 when the map is loaded and clean
};

struct channel_record {
    std::uint32_t channel;  // 0
};

// A request of one word: a flag, flags or a value (nr 6, 149-151).
struct word_record {
    std::uint32_t value;
};

// One media event, recorded (nr 4).
struct mel_event_record {
    std::uint32_t leb;
    std::uint32_t kind;  // 1 ECC counts, 2 erase, 3 program, 4 init failure, 5 blocks, 6 FPGA upset
    union {
        std::uint8_t bytes[960];  // per-chip counts or blocks
        struct {
            std::uint32_t pad, bank, slice;
        } init_failure;
        struct {
            std::uint64_t timestamp;
            std::uint32_t single_bit, fatal_single_bit, multi_bit;
        } fpga_upset;
    } payload;
    std::uint64_t erase_count;  // where it happened; all-ones: unknown
    std::uint64_t bytes_written;
    std::uint64_t timestamp;
    char first_name[8];  // NUL-padded, not terminated
    char second_name[8];
    std::uint8_t injected;
    std::uint8_t reserved_1009[7];
};
static_assert(offsetof(mel_event_record, erase_count) == 968 &&
              offsetof(mel_event_record, injected) == 1008);

// The media event log query (nr 14): the caller's buffer size, answered with
// the size needed; the log follows in a buffer large enough.
struct query_mel_header {
    std::uint32_t size;
    std::uint32_t reserved_4;
};

inline constexpr std::size_t param_value_bytes = 4224;

// One module parameter by name (nr 54).
struct param_get_record {
    char name[81];  // the registry name; the lookup key
    char lower_name[81];
    std::uint8_t reserved_162[2];
    std::uint32_t read_only;
    std::uint8_t default_value[param_value_bytes];
    std::uint32_t attribute_word;
    std::uint32_t type;
    char description[256];
    std::uint32_t minimum;
    std::uint32_t maximum;
    std::uint8_t value[param_value_bytes];
    std::uint8_t reserved_8888[8];
};
static_assert(offsetof(param_get_record, read_only) == 164 &&
              offsetof(param_get_record, attribute_word) == 4392);
static_assert(offsetof(param_get_record, minimum) == 4656 &&
              offsetof(param_get_record, value) == 4664);

// Sets one module parameter (nr 55).
struct param_set_record {
    char name[81];
    std::uint8_t reserved_81[3];
    std::uint32_t type;
    std::uint8_t value[param_value_bytes];
    std::uint8_t reserved_4312[8];
};
static_assert(offsetof(param_set_record, value) == 88);

// The last-resort PCI configuration access of the card's own function.
struct pci_config_record {
    std::uint32_t reserved_0;
    std::uint32_t bus;
    std::uint32_t device;
    std::uint32_t function;
    std::uint32_t offset;
    std::uint32_t width;    // 0 byte, 1 word, 2 double word
    std::uint32_t version;  // 1
    std::uint32_t reserved_28;
    std::uint32_t value;
    std::uint32_t reserved_36;
};

struct checker_message_record {
    std::uint8_t severity;  // 1 warning, 2 error
    std::uint8_t reserved_1[7];
    char text[248];
};

#pragma pack(pop)

// Copies `text` into a fixed text field, cut to leave it zero-terminated.
template <std::size_t N>
inline void put_text(char (&field)[N], const char* text) {
    const std::size_t n = ::strnlen(text, N - 1);
    std::memcpy(field, text, n);
    field[n] = 0;
}

}  // namespace qvo::control_api

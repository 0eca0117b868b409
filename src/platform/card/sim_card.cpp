#include "platform/card/sim_card.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "platform/card/card_images.h"
#include "platform/card/card_log.h"
#include "platform/card/config_registers.h"
#include "control_api/controller_image.h"

namespace qvo::card {

using namespace qvo::control_api;

namespace {

constexpr std::uint32_t board_info_address = 0x1F10000;
constexpr std::uint64_t queue_blocks = 0x4000;
constexpr std::uint64_t queue_block_size = 512;
// The factory controller image's payload; an update brings its own.
constexpr std::uint32_t factory_payload = 4096;
// The fallback image's area is locked down: nothing can rewrite it.
constexpr std::uint32_t locked_down_end = main_image_address;

std::uint64_t now_ns()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

enum : std::uint32_t {
    reg_control = 0x1000,
    reg_window_data = 0x10A0,
    reg_window_address = 0x10A4,
    reg_window_strobe = 0x10A8,
    reg_twi = 0x10AC,
    reg_lock = sim_card::lock_register,
    reg_lock_lease = 0x10DC,
    reg_firmware_status = 0x10B0,
    reg_link_data = 0x1180,
    reg_link_status = 0x1188,
    reg_hw_version = 0x1200,
    reg_capabilities = 0x1204,
    reg_fw_version = 0x1208,
    reg_build_word = 0x120C,
    reg_queue_geometry = 0x1238,
    reg_reset_status = 0x2044,
};

}  // namespace

sim_card::sim_card(card_description description)
    : description_(std::move(description)),
      bus_lost_(description_.lost_bus),
      engine_(
          description_, [this](std::uint32_t offset, std::uint32_t value) { register_write(offset, value); },
          [this](const std::vector<std::uint32_t>& record) { post_locked(0, record, nullptr); }),
      nand_(description_),
      claim_(description_),
      media_(
          description_,
          [this](std::uint32_t offset) {
              auto it = store_.find(register_block + offset);
              return it == store_.end() ? 0u : it->second;
          },
          [this](unsigned queue, const std::vector<std::uint32_t>& record) { post_locked(queue, record, nullptr); })
{
    engine_.attach_sink(&media_);
    const auto& d = description_;
    put_le16(&config_[0x00], d.vendor_id);
    put_le16(&config_[0x02], d.device_id);
    config_[0x0A] = 0x80;  // mass storage, other
    config_[0x0B] = 0x01;
    put_le32(&config_[0x10], 0xFE000000);  // BAR 0, 32-bit memory
    put_le16(&config_[0x2C], d.subsystem_vendor_id);
    put_le16(&config_[0x2E], d.subsystem_id);
    config_[0x3D] = 1;  // interrupt pin A
    pcie_capabilities_build(config_);

    store_[register_block + reg_hw_version] = d.hardware_code & 0x7Fu;
    store_[register_block + reg_fw_version] = d.firmware_version;
    store_[register_block + reg_build_word] = d.build_word;
    for (const auto& [offset, value] : config_registers(d))
        store_[register_block + offset] = value;
    store_[register_block + reg_reset_status] = d.incomplete_reset ? 1 : 0;
    // Core temperature: average in the low half, maximum in the high half,
    // in units of 504/65536 kelvin.
    std::uint32_t raw = static_cast<std::uint32_t>(((d.core_temperature_c + 273) * 65536 + 503) / 504);
    std::uint32_t raw_max = static_cast<std::uint32_t>(((d.core_temperature_c + 275) * 65536 + 503) / 504);
    store_[register_block + 0x1314] = raw_max << 16 | raw;

    nor_faults faults;
    faults.erase_fails = d.nor_erase_fails;
    faults.program_fails = d.nor_program_fails;
    faults.stuck_busy = d.nor_stuck_busy;
    faults.locked_block = d.nor_locked_block;
    faults.verify_glitches = d.nor_verify_glitches;
    nor_ = std::make_unique<nor_part>(d.nor_part_id, media_folder(d), locked_down_end, faults, factory_images());
    boot_from_nor();
    // The ECC engine: codewords up to 2,048 bytes with 128 ECC bytes each.
    store_[register_block + 0x6384] = 3u << 16 | 63u;

    if (d.smp_mode != "boot_loader")
        twi_.attach(0x88);
    twi_.attach(0x8A).registers[0x10] = 0x5A;  // the processor's status bytes
    twi_.attach(0xC4);
    twi_.attach(0xE0);
    // The management memory: 1 KiB answering at 0xA0, 0xA2, 0xA4 and 0xA6.
    for (std::uint8_t page = 0; page < 4; ++page)
        twi_.attach(static_cast<std::uint8_t>(0xA0 + 2 * page)).registers.fill(0xFF);
    build_management_nodes();
}

nor_factory_images sim_card::factory_images() const
{
    const auto& d = description_;
    const bytes image = controller_image_build(d.firmware_version, d.build_word, factory_payload);
    return {{fallback_image_address, image},
            {main_image_address, image},
            {board_info_address, board_info_image(d)},
            {mgmt_directory_address, mgmt_directory_image(d)}};
}

// Runs the main image when its header and digest check out, else the
// fallback; the version registers show the image that runs.
void sim_card::boot_from_nor()
{
    const auto& d = description_;
    bool fallback = d.fallback_firmware;
    std::optional<controller_image_info> running;
    if (!fallback) {
        running = controller_image_header_of(nor_->read(main_image_address, controller_image_header));
        if (!running ||
            !controller_image_valid(nor_->read(main_image_address, controller_image_header + running->payload_length)))
            fallback = true;
    }
    if (fallback) {
        const bytes image = nor_->read(fallback_image_address, controller_image_header + factory_payload);
        running = controller_image_valid(image) ? controller_image_header_of(image) : std::nullopt;
    }
    store_[register_block + reg_fw_version] = running ? running->version : d.firmware_version;
    store_[register_block + reg_build_word] = running ? running->build_word : d.build_word;
    // Firmware status: bit 0 valid, bit 1 running the fallback image.
    store_[register_block + reg_firmware_status] = fallback ? 3 : 1;
}

void sim_card::build_management_nodes()
{
    const auto& d = description_;
    pmp_.set_neighbour(controller_address());
    // A processor in its boot code does not speak the link protocol.
    pmp_.set_silent(d.smp_mode != "run");
    auto images = mid_images(d);

    pmp_node& adapter = pmp_.node(adapter_address());
    adapter.info = {2, 0x1 | 0x2 | 0x20000 | 0x80000, 1, 0x01, d.smp_app_version, d.smp_boot_version};
    adapter.keys[node_info_key] = device_info_build(adapter.info);
    adapter.keys[mid_key] = images[adapter_address()];
    adapter.keys[temperature_key] = sensor_table(d.adapter_temperatures);
    adapter.keys[power_key] = sensor_table(d.power);
    adapter.keys[fan_key] = sensor_table(d.fans);
    bytes summary(32, 0);
    put_le32(&summary[0], 100);             // sample count
    put_le32(&summary[16], 100u * 1500u);   // current sum, mA
    put_le32(&summary[24], 1600);           // maximum
    put_le32(&summary[28], 1400);           // minimum
    adapter.keys[power_summary_key] = summary;

    pmp_node& controller = pmp_.node(controller_address());
    controller.info = {0, 0x2, 4, d.nand_present_mask, d.smp_app_version, d.smp_boot_version};
    controller.keys[node_info_key] = device_info_build(controller.info);
    controller.keys[mid_key] = images[controller_address()];
    controller.keys[temperature_key] = sensor_table(d.controller_temperatures);
}

std::string sim_card::location() const { return description_.location; }

std::uint32_t sim_card::config_read(std::uint32_t offset, void* buffer, std::uint32_t length)
{
    std::lock_guard lock(mutex_);
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t at = offset + i;
        out[i] = (bus_lost_ || at >= sizeof config_) ? 0xFF : config_[at];
    }
    return length;
}

std::uint32_t sim_card::config_write(std::uint32_t offset, const void* buffer, std::uint32_t length)
{
    std::lock_guard lock(mutex_);
    if (bus_lost_)
        return length;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (std::uint32_t i = 0; i < length; ++i) {
        std::uint32_t at = offset + i;
        // Identity and class bytes are read only; error status bits clear
        // where one is written.
        if (at < sizeof config_ && (at == 0x04 || at == 0x05 || at == 0x0C || at == 0x0D || at == 0x3C))
            config_[at] = in[i];
        else if (pcie_status_byte(at))
            config_[at] &= static_cast<std::uint8_t>(~in[i]);
    }
    return length;
}

std::uint64_t sim_card::bar_length(unsigned bar) const { return bar == 0 ? bar0_length : 0; }

std::uint32_t sim_card::read32(unsigned bar, std::uint64_t offset)
{
    std::lock_guard lock(mutex_);
    if (bus_lost_ || bar != 0 || offset + 4 > bar0_length)
        return 0xFFFFFFFF;
    if (offset >= register_block)
        return register_read(static_cast<std::uint32_t>(offset - register_block));
    if (offset == 0x148)
        return engine_.state_word();
    auto it = store_.find(offset);
    return it == store_.end() ? 0 : it->second;
}

void sim_card::write32(unsigned bar, std::uint64_t offset, std::uint32_t value)
{
    std::lock_guard lock(mutex_);
    if (bus_lost_ || bar != 0 || offset + 4 > bar0_length)
        return;
    if (offset >= register_block)
        register_write(static_cast<std::uint32_t>(offset - register_block), value);
    else if (offset >= queue_blocks)
        queue_write(offset, value);
    else
        store_[offset] = value;
}

void sim_card::queue_write(std::uint64_t offset, std::uint32_t value)
{
    store_[offset] = value;
    auto queue = static_cast<unsigned>((offset - queue_blocks) / queue_block_size);
    auto word = static_cast<std::uint32_t>((offset - queue_blocks) % queue_block_size);
    if (rings_.queue_write(queue, word, value) && !interrupts_masked())
        line_.raise(queue);
}

bool sim_card::interrupts_masked() const
{
    auto it = store_.find(register_block + 0x2004);
    return it != store_.end() && it->second == 0xFFFFFFFF;
}

// REQUIRES: mutex_ held.
void sim_card::post_locked(unsigned queue, const std::vector<std::uint32_t>& record, record_rings::post_result* result)
{
    if (result)
        *result = record_rings::post_result::no_ring;
    if (bus_lost_)
        return;
    bool due = false;
    auto posted = rings_.post(queue, record, &due);
    if (result)
        *result = posted;
    if (posted == record_rings::post_result::dma_fault) {
        card_log(description_, "DMA fault: ring " + std::to_string(queue) +
                                   " lies in host memory the driver has not mapped; the ring is dropped");
        if (queue != 0 && rings_.post(0, {record_rings::dma_fault_kind}, &due) == record_rings::post_result::posted)
            queue = 0;
        else
            return;
    }
    if (due && !interrupts_masked())
        line_.raise(queue);
}

std::uint64_t sim_card::read64(unsigned bar, std::uint64_t offset)
{
    std::uint64_t low = read32(bar, offset);
    return low | static_cast<std::uint64_t>(read32(bar, offset + 4)) << 32;
}

void sim_card::write64(unsigned bar, std::uint64_t offset, std::uint64_t value)
{
    write32(bar, offset, static_cast<std::uint32_t>(value));
    write32(bar, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

void sim_card::connect_interrupts(qvo::kernel::sim_interrupt_sink sink) { line_.connect(std::move(sink)); }

// Not under the card's lock: the sink may be inside a register access.
void sim_card::disconnect_interrupts() { line_.disconnect(); }

void sim_card::touch_window()
{
    if (lock_owner_ != 0)
        lock_touched_ns_ = now_ns();
}

// A lease runs out only when its holder has left the window and the lock
// alone for the whole lease.
void sim_card::expire_lock()
{
    if (lock_owner_ != 0 && lock_lease_ != 0 && now_ns() - lock_touched_ns_ > lock_lease_ * 100) {
        lock_owner_ = 0;
        lock_lease_ = 0;
    }
}

std::uint32_t sim_card::register_read(std::uint32_t offset)
{
    switch (offset) {
    case reg_twi:
        return twi_.read_register();
    case reg_lock:
        if (lose_bus_after_ > 0 && --lose_bus_after_ == 0)
            bus_lost_ = true;
        expire_lock();
        return lock_owner_;
    case reg_link_data:
        return static_cast<std::uint32_t>(pmp_.host_reads()) << 8;
    case reg_link_status:
        return pmp_.host_can_read() ? 0 : 1;
    case 0x1008:
        return 1u << 16 | (clock_locked_ ? 1u << 17 : 0u) | drp_read_;
    case reg_window_data: {
        touch_window();
        // Outside a read cycle the read runs one of its own.
        std::uint16_t word = window_strobe_ == 5 ? window_latch_
                                                 : nor_->read_cycle(store_[register_block + reg_window_address]);
        if (garbled_reads_ > 0) {
            --garbled_reads_;
            word = static_cast<std::uint16_t>(~word);
        }
        return static_cast<std::uint32_t>(word) << 16;
    }
    default: {
        std::uint32_t value = 0;
        if (nand_.register_read(offset, &value) || engine_.register_read(offset, &value))
            return value;
        auto it = store_.find(register_block + offset);
        return it == store_.end() ? 0 : it->second;
    }
    }
}

void sim_card::register_write(std::uint32_t offset, std::uint32_t value)
{
    if (engine_.register_write(offset, value) || nand_.register_write(offset, value))
        return;
    switch (offset) {
    case reg_control:
        if (value == 0xFFFFFFFF)
            reset();
        else if (value == 0x20000000)
            ++minimal_pulses_;
        store_[register_block + offset] = value;
        return;
    case reg_twi:
        twi_.write_register(value);
        return;
    case reg_lock:
        expire_lock();
        // Tries of others do not keep a holder's lease alive.
        if (value == 0 || lock_owner_ == 0) {
            lock_owner_ = value;
            lock_lease_ = 0;
            touch_window();
        }
        return;
    case reg_lock_lease:
        if (lock_owner_ != 0)
            lock_lease_ = value;
        touch_window();
        store_[register_block + offset] = value;
        return;
    case reg_window_data:
        window_data_ = static_cast<std::uint16_t>(value);
        touch_window();
        store_[register_block + offset] = value;
        return;
    case reg_window_address:
        touch_window();
        store_[register_block + offset] = value;
        return;
    case reg_window_strobe:
        // A cycle starts on the first strobe of its kind.
        if (value == 3 && window_strobe_ != 3)
            nor_->write_cycle(store_[register_block + reg_window_address], window_data_);
        else if (value == 5 && window_strobe_ != 5)
            window_latch_ = nor_->read_cycle(store_[register_block + reg_window_address]);
        window_strobe_ = value;
        touch_window();
        store_[register_block + offset] = value;
        return;
    case reg_link_data:
        pmp_.host_writes(static_cast<std::uint8_t>(value));
        return;
    case reg_link_status:
    case reg_hw_version:
    case reg_capabilities:
    case reg_fw_version:
    case reg_build_word:
        return;  // read only
    case 0x1004:
        // The clock generator's DRP port: 0x800000 holds the generator (it
        // unlocks), 0 releases it (it locks); otherwise bits 16-22 address a
        // DRP register, 0x380 << 16 writes the low half, 0x180 << 16 reads it.
        if (value == 0x800000) {
            clock_locked_ = false;
        } else if (value == 0) {
            clock_locked_ = true;
        } else {
            std::uint32_t address = (value >> 16) & 0x7F;
            std::uint32_t command = (value >> 16) & 0x380;
            if (command == 0x380)
                drp_[address] = static_cast<std::uint16_t>(value);
            else if (command == 0x180)
                drp_read_ = drp_[address];
        }
        return;
    case 0x1008:
        return;  // read only
    case 0x10D0:
        // The firmware status port answers at once: bit 9 ready.
        store_[register_block + offset] = value == 0x116 ? (value | 1u << 9) : value;
        return;
    case 0x63A8:
    case 0x42A0:
    case 0x42A4:
    case 0x42A8:
        // The ECC engine's loading ports: every value written is kept.
        write_log_[offset].push_back(value);
        store_[register_block + offset] = value;
        return;
    default:
        store_[register_block + offset] = value;
    }
}

void sim_card::reset()
{
    ++resets_;
    lock_owner_ = 0;
    lock_lease_ = 0;
    rings_.reset();
    engine_.reset();
    nand_.reset();
    store_[register_block + reg_reset_status] = 0;
    for (auto it = store_.begin(); it != store_.end();) {
        if (it->first >= 0x4000 && it->first < register_block)
            it = store_.erase(it);
        else
            ++it;
    }
}

}  // namespace qvo::card

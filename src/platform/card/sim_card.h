// The simulated card: one PCI function on the simulated bus with the
// registers, side effects and stores that the driver's controller bring-up
// relies on. Everything the driver does not read, write or wait for is left
// out.
//
// BAR 0 (128 KiB): controller memory at 0x0000, a second window at 0x2000
// (plain store), hardware queue register blocks at 0x4000 + 512 n, the
// controller register block at 0x8000. Register behaviours (offsets in the
// register block):
//   0x1000 control: 0xFFFFFFFF resets (releases the hardware lock, clears the
//          incomplete-reset bit and every queue block); 0x20000000 pulses the
//          minimal-mode mark, counted.
//   0x10A0/0x10A4/0x10A8 controller memory window onto the NOR flash
//          (nor_part.h): data (a read gives the word of the last read cycle
//          in the upper 16 bits), word address, cycle control (3 strobes a
//          write cycle with the data last written, 5 a read cycle).
//   0x10AC two-wire bus (twi_bus.h); devices 0x88 and 0x8A (management
//          processor run and boot addresses), 0xC4 (indicator controller),
//          0xE0 (status port), 0xA0-0xA6 (the 1 KiB management memory,
//          erased to 0xFF).
//   0x10D8 hardware lock: a non-zero write takes a free lock, 0 releases the
//          holder's; reads give the owner. 0x10DC lease, in units of 100 ns,
//          counted from the last access of the window or the lock: a holder
//          that stops using the window loses the lock once it runs out.
//   0x1180/0x1188 management link data and status (pmp_responder.h).
//   0x1200 hardware code, 0x1204 capabilities (bit 28 processor fitted),
//   0x1208 firmware version, 0x120C build word, 0x1238 queue geometry,
//   0x1004/0x1008 the NAND clock generator's DRP port (ready bit 16, locked
//   bit 17), 0x10D0/0x10B0 the firmware status port, 0x2044 bit 0
//   incomplete reset, 0x6384 the ECC engine's codeword report; the
//   registers channel configuration reads (pads, banks, buffer depth, ECC
//   alignment, Power Good and clock lock, supplies) as config_registers.h
//   sets them;
//   all others are plain stores. The NOR flash holds the fallback image
//   (0, locked down), the controller image (0x800000, controller_image.h),
//   the board information block (0x1F10000) and the management directory
//   (0x1F80000) with the ECC1 image as record 1. At power-on the card runs
//   the controller image when it checks out, and shows its version in
//   0x1208 and 0x120C; otherwise it runs the fallback (0x10B0 bit 1).
// Hardware queue blocks carry the completion record rings (record_rings.h):
// queue n raises interrupt vector n when a record lands in its ring while its
// interrupt is unmasked, unless the interrupt mask register 0x2004 is all
// ones. Interrupts are delivered on the card's own thread (interrupt_line.h).
// The hardware command queue, its DMA engine's control registers
// (0x110C, 0x1110, 0x1114) and the banks' management commands are the
// command engine's (command_engine.h); its replies go to ring 0. NAND
// erase, program and read commands from the queue run on the card's NAND
// array (nand_executor.h), kept in sparse files under the state folder. The NAND
// bus in manual mode (0x2280, 0x2284, 0x22A8..) is nand_bus.h's.
// A card whose bus is lost reads all ones everywhere, config space included,
// and writes no records.
//
// Thread safety: every member may be called from any thread; one mutex
// serialises register and configuration accesses.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/card/card_description.h"
#include "platform/card/command_engine.h"
#include "platform/card/interrupt_line.h"
#include "platform/card/media_folder.h"
#include "platform/card/nand_bus.h"
#include "platform/card/nand_executor.h"
#include "platform/card/nor_part.h"
#include "platform/card/pcie_capabilities.h"
#include "platform/card/pmp_responder.h"
#include "platform/card/record_rings.h"
#include "platform/card/twi_bus.h"
#include "platform/kernel/sim_pci.h"

namespace qvo::card {

class sim_card : public qvo::kernel::sim_pci_function {
public:
    static constexpr std::uint64_t bar0_length = 0x20000;
    static constexpr std::uint64_t register_block = 0x8000;

    // Throws std::runtime_error when the card's media folder is another
    // card's (media_folder.h).
    explicit sim_card(card_description description);

    std::string location() const override;
    std::uint32_t config_read(std::uint32_t offset, void* buffer, std::uint32_t length) override;
    std::uint32_t config_write(std::uint32_t offset, const void* buffer, std::uint32_t length) override;
    std::uint64_t bar_length(unsigned bar) const override;
    std::uint32_t read32(unsigned bar, std::uint64_t offset) override;
    void write32(unsigned bar, std::uint64_t offset, std::uint32_t value) override;
    std::uint64_t read64(unsigned bar, std::uint64_t offset) override;
    void write64(unsigned bar, std::uint64_t offset, std::uint64_t value) override;
    unsigned interrupt_vectors() const override { return 16; }
    void connect_interrupts(qvo::kernel::sim_interrupt_sink sink) override;
    void disconnect_interrupts() override;

    const card_description& description() const { return description_; }

    // The hardware lock register (reads give the owner).
    static constexpr std::uint32_t lock_register = 0x10D8;

private:
    // Fault injection and observation for tests (test_hooks/card_test_hooks.h).
    friend class card_test_hooks;

    std::uint32_t register_read(std::uint32_t offset);
    void register_write(std::uint32_t offset, std::uint32_t value);
    void boot_from_nor();
    nor_factory_images factory_images() const;
    void touch_window();
    void expire_lock();
    void reset();
    void queue_write(std::uint64_t offset, std::uint32_t value);
    void post_locked(unsigned queue, const std::vector<std::uint32_t>& record, record_rings::post_result* result);
    bool interrupts_masked() const;
    void build_management_nodes();

    const card_description description_;
    mutable std::mutex mutex_;
    bool bus_lost_;
    std::uint8_t config_[config_space_bytes] = {};
    std::map<std::uint64_t, std::uint32_t> store_;   // BAR offset -> plain register value
    std::map<std::uint32_t, std::vector<std::uint32_t>> write_log_;
    std::uint16_t drp_[128] = {};
    std::uint16_t drp_read_ = 0;
    bool clock_locked_ = true;
    unsigned lose_bus_after_ = 0;
    unsigned garbled_reads_ = 0;
    std::uint32_t lock_owner_ = 0;
    std::uint64_t lock_lease_ = 0;  // 100 ns units; 0: none
    std::uint64_t lock_touched_ns_ = 0;
    std::uint32_t window_strobe_ = 0;
    std::uint16_t window_data_ = 0xFFFF;   // last word written to 0x10A0
    std::uint16_t window_latch_ = 0xFFFF;  // word of the last read cycle
    unsigned resets_ = 0;
    unsigned minimal_pulses_ = 0;
    twi_bus twi_;
    pmp_responder pmp_;
    record_rings rings_;
    command_engine engine_;
    nand_bus nand_;
    media_claim claim_;    // held before the media are touched
    std::unique_ptr<nor_part> nor_;
    nand_executor media_;  // the NAND array behind the command queue
    interrupt_line line_;  // last: stopped before the state its sink may read
};

}  // namespace qvo::card

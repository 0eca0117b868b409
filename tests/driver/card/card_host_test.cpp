// A driver host with one simulated card, reached through its control device
// the way the device library reaches it: CreateFileA and DeviceIoControl on
// "\\.\zdv0", from this process and from a second one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/card/card_device.h"
#include "driver/card/kqvo_driver.h"
#include "driver/ctrl/ctrl_bringup.h"
#include "driver/ctrl/ctrl_params.h"
#include "driver/port/kinfo.h"
#include "driver/port/kqvo_param.h"
#include "platform/card/sim_card.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/cpu.h"
#include "platform/kernel/event_trace.h"
#include "platform/kernel/host.h"
#include "platform/kernel/registry_view.h"
#include "platform/win32/device_io.h"
#include "support/child_process.h"
#include "platform/win32/last_error.h"
#include "platform/win32/registry.h"
#include "platform/card/test_hooks/card_test_hooks.h"

namespace qvo::driver {
namespace {

using namespace qvo::kernel;

NTSTATUS test_entry(void* object, const std::string& path)
{
    driver_config config;
    config.device_add = ::kqvo_evt_device_add;
    config.unload = [](qvo::kernel::driver*) { kinfo_fini(); };
    qvo::kernel::driver* drv = nullptr;
    if (kinfo_init() != 0)
        return STATUS_UNSUCCESSFUL;
    return driver_create(object, path, config, &drv);
}

// A control code as the library builds it: type 0x68, access by direction,
// function 0x800 + index, method neither.
std::uint32_t control_code(std::uint32_t dir, std::uint32_t nr)
{
    return 0x68u << 16 | dir << 14 | (0x800u + nr) << 2 | 3u;
}

// One request on an open control device; the buffer goes both ways. The
// input length is the record's size (it is part of the request number); the
// buffer may be longer, for a data area after the record.
bool call(HANDLE h, std::uint32_t dir, std::uint32_t nr, void* record, std::uint32_t size,
          std::uint32_t buffer_size = 0)
{
    DWORD returned = 0;
    return DeviceIoControl(h, control_code(dir, nr), record, size, record, buffer_size ? buffer_size : size, &returned,
                           nullptr);
}

// The queries a second process makes; 0 when every answer was right. A card
// of a driver without its request pipeline stays in minimal mode (general
// channel failure); with it, the card is set up and not attached.
int query_card(bool minimal)
{
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 10;
    std::uint8_t state[40] = {};
    if (!call(h, 3, 21, state, sizeof state))
        return 11;
    std::uint32_t code, reasons;
    std::memcpy(&code, state + 4, 4);
    std::memcpy(&reasons, state + 32, 4);
    if (minimal ? (reasons != 0x2000 || state[36] != 1) : (code != 1 || reasons != 0 || state[36] != 0))
        return 12;
    std::uint8_t version[1072] = {};
    if (!call(h, 2, 50, version, sizeof version) || std::strncmp(reinterpret_cast<char*>(version + 48), "4.1.1.518", 9))
        return 13;
    CloseHandle(h);
    return 0;
}

struct host_fixture : ::testing::Test {
    void SetUp() override
    {
        ctrl_params_current() = ctrl_params{};
        ASSERT_EQ(host.load(test_entry, "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\nimbrel_kbl4"),
                  STATUS_SUCCESS);
        card = std::make_shared<qvo::card::sim_card>(qvo::card::card_description{});
        ASSERT_EQ(host.add_card(card), STATUS_SUCCESS);
    }
    void TearDown() override { host.unload(); }

    struct kinfo_block {
        char path[256];
        std::uint32_t size, kind, access, root;
        std::uint64_t value;
        char data[2048];
    };
    std::string read_text(HANDLE h, const char* path, std::uint32_t root)
    {
        kinfo_block b{};
        std::snprintf(b.path, sizeof b.path, "%s", path);
        b.root = root;
        if (!call(h, 3, 102, &b, 280, sizeof b))
            return "<size query failed>";
        std::uint32_t size = b.size;
        b.size = size;
        b.kind = 6;
        b.access = 0x100;
        if (!call(h, 3, 102, &b, 280, sizeof b))
            return "<read failed>";
        return std::string(b.data, b.size);
    }

    driver_host host;
    std::shared_ptr<qvo::card::sim_card> card;
};

TEST_F(host_fixture, control_device_answers_information_requests)
{
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(query_card(true), 0);

    std::uint8_t pci[16] = {};
    ASSERT_TRUE(call(h, 2, 16, pci, sizeof pci));
    std::uint32_t vendor;
    std::memcpy(&vendor, pci + 4, 4);
    EXPECT_EQ(vendor, 0x1C2Fu);

    // The minimal-mode list refuses what needs the data path.
    std::uint8_t limits[48] = {};
    EXPECT_FALSE(call(h, 3, 74, limits, sizeof limits));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(h);
}

// The link and error requests read the card's own capability structures;
// a card whose bus went away answers -25 for both.
TEST_F(host_fixture, pcie_requests_report_the_cards_link_and_error_status) {
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint8_t caps[88];
    std::memset(caps, 0xEE, sizeof caps);
    ASSERT_TRUE(call(h, 2, 97, caps, sizeof caps));
    std::uint32_t words[6];
    std::memcpy(words, caps + 16, sizeof words);
    EXPECT_EQ(caps[0], 5) << "bus";
    EXPECT_EQ(words[0], 0u) << "device status";
    EXPECT_EQ(words[3], 2u) << "link speed";
    EXPECT_EQ(words[4], 8u) << "link width";
    EXPECT_EQ(words[5], 25000u) << "slot power in mW";
    EXPECT_EQ(caps[40], 0);
    std::uint8_t errors[40];
    std::memset(errors, 0xEE, sizeof errors);
    ASSERT_TRUE(call(h, 2, 98, errors, sizeof errors));
    std::uint32_t bits;
    std::memcpy(&bits, errors + 16, 4);
    EXPECT_EQ(bits, 0u);

    test_hooks(card).lose_bus_for_test();
    EXPECT_FALSE(call(h, 2, 97, caps, sizeof caps));
    EXPECT_FALSE(call(h, 2, 98, errors, sizeof errors));
    CloseHandle(h);
}

TEST_F(host_fixture, the_beacon_request_turns_the_beacon_on_and_off_and_answers_its_state)
{
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto beacon = [&](std::uint32_t command) {
        std::uint32_t record[2] = {command, 0};
        EXPECT_TRUE(call(h, 3, 17, record, sizeof record)) << command;
        return record[0];
    };
    EXPECT_EQ(beacon(2), 0u);  // off after start-up
    beacon(1);
    EXPECT_EQ(beacon(2), 1u);
    beacon(0);
    EXPECT_EQ(beacon(2), 0u);
    CloseHandle(h);
}

TEST_F(host_fixture, information_tree_shows_the_card)
{
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(read_text(h, "kbl4.version", 0), "4.1.1.518 local@000000000000\n");
    std::string board = read_text(h, "tarvex.board_info", 1);
    EXPECT_NE(board.find("Veltrano Tarvex Duo 1600"), std::string::npos) << board;
    EXPECT_NE(board.find("SN:           1416G0101"), std::string::npos) << board;
    EXPECT_NE(board.find("Internal temp: 45 C avg"), std::string::npos) << board;
    EXPECT_EQ(read_text(h, "tarvex.bus_enumerated", 1), "yes\n");
    // A temperature register reading 0 is -273 C, kept as a signed byte.
    card->write32(0, 0x8000 + 0x1314, 0);
    EXPECT_NE(read_text(h, "tarvex.board_info", 1).find("Internal temp: -17 C avg, -17 C max"), std::string::npos);
    EXPECT_EQ(read_text(h, "tarvex.interval-ecc", 1),
              "ecc errors: 0\ntotal requests enter retry: 0\ntotal parity substitutions: 0\n");
    EXPECT_EQ(read_text(h, "zdv0.tarvex.firmware_version", 0), std::to_string(0x801C28) + "\n");

    // A write to a read-only node is refused; the size of a value node is 4.
    kinfo_block b{};
    std::snprintf(b.path, sizeof b.path, "tarvex.firmware_version");
    b.root = 1;
    b.size = 16;
    b.kind = 6;
    b.access = 0x80;
    EXPECT_FALSE(call(h, 3, 102, &b, 280, sizeof b));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    kinfo_block v{};
    std::snprintf(v.path, sizeof v.path, "nand_dev.channels.0.geom.banks");
    v.root = 1;
    ASSERT_TRUE(call(h, 3, 102, &v, 280, sizeof v));
    EXPECT_EQ(v.size, 4u);
    EXPECT_EQ(v.kind, 3u);
    CloseHandle(h);
}

TEST_F(host_fixture, a_short_buffer_is_never_written_past)
{
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint8_t buffer[64];
    std::memset(buffer, 0xAB, sizeof buffer);
    DWORD returned = 0;
    // The version record is 1,072 bytes; the caller offers 16.
    EXPECT_FALSE(DeviceIoControl(h, control_code(2, 50), buffer, 1072, buffer, 16, &returned, nullptr));
    EXPECT_EQ(buffer[16], 0xAB);
    CloseHandle(h);
}

TEST_F(host_fixture, pci_configuration_requests_read_and_write_the_cards_space)
{
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // {offset, width, in/out flag, value}: the result's error and the record back.
    struct access {
        std::uint32_t w[10];
        DWORD run(HANDLE device, std::uint32_t nr)
        {
            return call(device, 3, nr, w, 40) ? 0u : GetLastError();
        }
    };
    auto record = [](std::uint32_t offset, std::uint32_t width, std::uint32_t value, std::uint32_t flag = 1) {
        return access{{0, 0, 0, 0, offset, width, flag, 0, value, 0}};
    };
    const DWORD invalid = ERROR_INVALID_PARAMETER;
    access read = record(0, 2, 0);
    EXPECT_EQ(read.run(h, 45), 0u);
    EXPECT_EQ(read.w[8], 0x10051C2Fu);  // vendor and device of the card
    EXPECT_EQ(read.w[6], 1u);
    struct refused {
        const char* what;
        std::uint32_t nr, offset, width, value, flag;
    } const refusals[] = {
        {"width code 3", 45, 0, 3, 0, 1},
        {"an offset past the space", 45, 4096, 0, 0, 1},
        {"a record not marked 1", 45, 0, 0, 0, 0},
        {"a byte of 0", 46, 0x3C, 0, 0, 1},
        {"a word of 0", 46, 0x3C, 2, 0, 1},
    };
    for (const refused& r : refusals) {
        access a = record(r.offset, r.width, r.value, r.flag);
        EXPECT_EQ(a.run(h, r.nr), invalid) << r.what;
        EXPECT_EQ(a.w[6], 0u) << r.what << ": the flag tells the failure";
    }
    access write = record(0x3C, 0, 0x0B);
    const DWORD written = write.run(h, 46);
    if (geteuid() != 0) {
        EXPECT_NE(written, 0u) << "a write needs an administrator";
    } else {
        EXPECT_EQ(written, 0u);
        access back = record(0x3C, 0, 0);
        EXPECT_EQ(back.run(h, 45), 0u);
        EXPECT_EQ(back.w[8] & 0xFF, 0x0Bu);
        // A 16-bit 0 is a value like any other.
        access zero = record(0x3C, 1, 0);
        EXPECT_EQ(zero.run(h, 46), 0u);
        EXPECT_EQ(back.run(h, 45), 0u);
        EXPECT_EQ(back.w[8] & 0xFF, 0u);
    }
    CloseHandle(h);
}

TEST_F(host_fixture, last_resort_requests)
{
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto pci = [&](std::uint32_t bus, std::uint32_t offset, std::uint32_t width, std::uint32_t* value) {
        std::uint32_t r[10] = {0, bus, 0, 0, offset, width, 1, 0, 0, 0};
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(h, 0x77E3EF, r, 40, r, 40, &returned, nullptr);
        *value = r[8];
        return ok ? 0u : GetLastError();
    };
    std::uint32_t value = 0;
    EXPECT_EQ(pci(5, 0, 2, &value), 0u);
    EXPECT_EQ(value, 0x10051C2Fu);  // vendor and device of the card
    EXPECT_EQ(pci(5, 0x41, 2, &value), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(pci(5, 0x41, 1, &value), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(pci(5, 0x2E, 1, &value), 0u);
    EXPECT_EQ(value & 0xFFFF, 0x1010u);
    // Another bus's device is not this card's to reach.
    EXPECT_EQ(pci(6, 0, 2, &value), static_cast<DWORD>(ERROR_IO_DEVICE));
    // A write needs an administrator; this test may run as one or not.
    std::uint32_t w[10] = {0, 5, 0, 0, 0x3C, 0, 1, 0, 0x0B, 0};
    DWORD got = 0;
    BOOL written = DeviceIoControl(h, 0x77E3F3, w, 40, w, 40, &got, nullptr);
    EXPECT_EQ(written != FALSE, geteuid() == 0);
    if (written) {
        EXPECT_EQ(pci(5, 0x3C, 0, &value), 0u);
        EXPECT_EQ(value & 0xFF, 0x0Bu);
    }

    auto checker = [&](const char* text, std::size_t at) {
        char r[256];
        std::memset(r, 'x', sizeof r);
        r[0] = 2;
        if (text) {
            std::memcpy(r + at, text, std::strlen(text) + 1);
        }
        DWORD returned = 0;
        return DeviceIoControl(h, 0x77E00B, r, 256, r, 256, &returned, nullptr) ? 0u : GetLastError();
    };
    EXPECT_EQ(checker("disk check found nothing", 8), 0u);
    EXPECT_EQ(checker("", 255), 0u);  // the only NUL is the last byte: a text of 247 'x'
    EXPECT_EQ(checker(nullptr, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(checker("", 8), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    std::uint8_t any[8] = {};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, control_code(3, 0xF0), any, 8, any, 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));  // refused in minimal mode
    EXPECT_FALSE(DeviceIoControl(h, 0x12E003, any, 8, any, 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(h);
}

TEST_F(host_fixture, a_second_process_queries_the_card)
{
    const pid_t child = qvo::test::start_child("card_child_queries");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The controller of the one started card.
nand_dev* started_controller()
{
    nand_dev* found = nullptr;
    nand_dev_for_each(
        [](pipeline_dev* pd, void* user) {
            *static_cast<nand_dev**>(user) = &pd->nand;
            return 1;
        },
        &found);
    return found;
}

// Waits (bounded) until `done` holds; the card interrupts on its own thread.
template <class Done>
bool eventually(Done done)
{
    for (int i = 0; i < 10000; ++i) {
        qvo::kernel::dpc_flush();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(host_fixture, records_from_the_card_reach_the_driver_through_its_interrupt)
{
    nand_dev* nd = started_controller();
    ASSERT_NE(nd, nullptr);
    ASSERT_FALSE(nd->rings.empty());
    using post = qvo::card::record_rings::post_result;

    // A record with a payload, then a single-bit upset: the payload is read
    // in step, the upset counted and acknowledged, the channel keeps running.
    ASSERT_EQ(test_hooks(card).post_record_for_test(0, {221, 1, 2, 3, ring_trailer}), post::posted);
    ASSERT_EQ(test_hooks(card).post_record_for_test(0, {100}), post::posted);
    ASSERT_TRUE(eventually([&] { return nd->counters.single_bit.load() == 1; }));
    EXPECT_GT(test_hooks(card).interrupts_delivered_for_test(), 0u);
    EXPECT_EQ(test_hooks(card).register_for_test(0x1080), 1u);
    EXPECT_NE(nd->channel_state.load(), channel_state_failed);

    // A read-path parity error fails the channel with its reason.
    ASSERT_EQ(test_hooks(card).post_record_for_test(0, {93}), post::posted);
    // The state turns failed before the reason is stored: wait for the reason.
    ASSERT_TRUE(eventually([&] { return nd->failure_reason.load() == 4u; }));
    EXPECT_EQ(nd->channel_state.load(), channel_state_failed);
}

TEST(driver_with_card, one_shared_interrupt_polls_every_ring)
{
    ctrl_params_current() = ctrl_params{};
    ctrl_params_current().enable_multq_at_load = 0;  // one interrupt, one queue
    driver_host host;
    ASSERT_EQ(host.load(test_entry, driver_service_path), STATUS_SUCCESS);
    auto card = std::make_shared<qvo::card::sim_card>(qvo::card::card_description{});
    ASSERT_EQ(host.add_card(card), STATUS_SUCCESS);
    nand_dev* nd = started_controller();
    ASSERT_NE(nd, nullptr);
    ASSERT_EQ(nd->rings.size(), 1u);
    ASSERT_EQ(test_hooks(card).post_record_for_test(0, {100}), qvo::card::record_rings::post_result::posted);
    EXPECT_TRUE(eventually([&] { return nd->counters.single_bit.load() == 1; }));
    host.unload();
    ctrl_params_current() = ctrl_params{};
}

// Register writes that point the card's command queue at memory the driver
// never mapped (here: the host's own heap) make the card a DMA fault, not a
// reader of that memory: the fault reaches the driver as a poisoned packet
// from the host, which fails the channel; the host runs on.
TEST_F(host_fixture, a_command_queue_outside_the_drivers_mappings_fails_the_channel_without_being_read)
{
    nand_dev* nd = started_controller();
    ASSERT_NE(nd, nullptr);
    std::vector<std::uint32_t> unmapped(2 * 0x20000, 0);
    for (std::uint32_t i = 0; i < 4; ++i) {
        unmapped[2 * i] = 0xABCD;
        unmapped[2 * i + 1] = 0x8000 + 0x1F00;  // a plain register the slots would set
    }
    qvo::kernel::trace_capture_clear_for_test();
    const auto bus = reinterpret_cast<std::uintptr_t>(unmapped.data());
    card->write32(0, 0x8000 + 0x1100, static_cast<std::uint32_t>(bus));
    card->write32(0, 0x8000 + 0x1104, static_cast<std::uint32_t>(static_cast<std::uint64_t>(bus) >> 32));
    card->write32(0, 0x8000 + 0x1108, 4);
    ASSERT_TRUE(eventually([&] { return nd->failure_reason.load() == 16u; }));
    EXPECT_EQ(nd->channel_state.load(), channel_state_failed);
    EXPECT_EQ(test_hooks(card).register_for_test(0x1F00), 0u);
    bool card_said = false, driver_said = false;
    for (const auto& r : qvo::kernel::trace_capture_for_test()) {
        card_said |= r.text.find("DMA fault: command queue") != std::string::npos;
        driver_said |= r.text.find("Poison Pkt detected from host") != std::string::npos;
    }
    EXPECT_TRUE(card_said);
    EXPECT_TRUE(driver_said);
}

TEST_F(host_fixture, the_card_gets_no_record_after_the_driver_let_its_rings_go)
{
    ASSERT_NE(started_controller(), nullptr);
    host.unload();
    EXPECT_EQ(test_hooks(card).post_record_for_test(0, {100}), qvo::card::record_rings::post_result::no_ring);
}

TEST(driver_with_card, a_parameter_set_in_the_service_key_reaches_the_next_card)
{
    // FORCE_MINIMAL_MODE set after the driver loaded: the next device add reads
    // the service key again, so the card comes up forced into minimal mode.
    driver_host host;
    ASSERT_EQ(host.load(kqvo_driver_entry, driver_service_path), STATUS_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\nimbrel_kbl4\\Parameters", 0,
                              nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, u"FORCE_MINIMAL_MODE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(host.add_card(std::make_shared<qvo::card::sim_card>(qvo::card::card_description{})), STATUS_SUCCESS);
    HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::uint8_t state[40] = {};
    ASSERT_TRUE(call(h, 3, 21, state, sizeof state));
    std::uint32_t reasons;
    std::memcpy(&reasons, state + 32, 4);
    EXPECT_EQ(reasons & 0x8u, 0x8u);
    EXPECT_EQ(state[36], 1);
    CloseHandle(h);
    host.unload();
    force_minimal_mode = 0;  // the variable outlives the driver in this process
}

TEST(driver_with_card, the_driver_entry_brings_the_card_up)
{
    ctrl_params_current() = ctrl_params{};
    driver_host host;
    ASSERT_EQ(host.load(kqvo_driver_entry, driver_service_path), STATUS_SUCCESS);
    ASSERT_EQ(host.add_card(std::make_shared<qvo::card::sim_card>(qvo::card::card_description{})), STATUS_SUCCESS);
    EXPECT_EQ(query_card(false), 0);
    host.unload();
    EXPECT_EQ(CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST(driver_with_card, every_fault_script_still_answers_with_its_reason)
{
    const struct {
        const char* script;
        std::uint32_t reason;  // as the state request reports it
    } cases[] = {
        {"incompatible_firmware", 0x1},   {"no_smp", 0x1000},          {"smp_silent", 0x1000},
        {"smp_boot_loader", 0x100},       {"broken_mid", 0x200},       {"unsupported_nand", 0x400},
        {"fallback_firmware", 0x4000},
    };
    for (const auto& c : cases) {
        ctrl_params_current() = ctrl_params{};
        qvo::kernel::clock_drive_for_test(true);  // a silent processor's time-outs pass at once
        driver_host host;
        ASSERT_EQ(host.load(test_entry, driver_service_path), STATUS_SUCCESS);
        qvo::card::card_description d;
        qvo::card::apply_fault_script(d, c.script);
        ASSERT_EQ(host.add_card(std::make_shared<qvo::card::sim_card>(d)), STATUS_SUCCESS) << c.script;
        HANDLE h = CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.script;
        std::uint8_t state[40] = {};
        ASSERT_TRUE(call(h, 3, 21, state, sizeof state)) << c.script;
        std::uint32_t reasons;
        std::memcpy(&reasons, state + 32, 4);
        EXPECT_EQ(reasons & c.reason, c.reason) << c.script;
        EXPECT_EQ(state[36], 1) << c.script;
        CloseHandle(h);
        host.unload();
        qvo::kernel::clock_drive_for_test(false);
    }
    // A card that fell off the bus fails its start: no control device.
    driver_host host;
    ASSERT_EQ(host.load(test_entry, driver_service_path), STATUS_SUCCESS);
    qvo::card::card_description lost;
    qvo::card::apply_fault_script(lost, "lost_bus");
    EXPECT_NE(host.add_card(std::make_shared<qvo::card::sim_card>(lost)), STATUS_SUCCESS);
    EXPECT_EQ(CreateFileA("\\\\.\\zdv0", 0xC0000000, 3, nullptr, 3, 0, nullptr), INVALID_HANDLE_VALUE);
    host.unload();
}

// Cards started together are numbered in the order they were added, and each
// keeps the minimal-mode reasons of its own bring-up.
TEST(driver_with_card, cards_started_together_keep_their_order_and_their_own_reasons)
{
    ctrl_params_current() = ctrl_params{};
    qvo::kernel::clock_drive_for_test(true);  // a silent processor's time-outs pass at once
    // Without the request pipeline (test_entry) a healthy card stops at its
    // channel: a general channel failure, a reason of its own too.
    const struct {
        const char* script;  // "" for a healthy card
        std::uint32_t reason;
    } cases[] = {
        {"no_smp", 0x1000},         {"", 0x2000},
        {"broken_mid", 0x200},      {"incompatible_firmware", 0x1},
        {"smp_boot_loader", 0x100},
    };
    std::vector<std::shared_ptr<qvo::kernel::sim_pci_function>> cards;
    for (unsigned i = 0; i < std::size(cases); ++i) {
        qvo::card::card_description d = qvo::card::default_card_description(i);
        char location[16];
        std::snprintf(location, sizeof location, "0000:%02x:00.0", 5 + i);
        d.location = location;
        if (*cases[i].script)
            qvo::card::apply_fault_script(d, cases[i].script);
        cards.push_back(std::make_shared<qvo::card::sim_card>(d));
    }
    driver_host host;
    ASSERT_EQ(host.load(test_entry, driver_service_path), STATUS_SUCCESS);
    for (const NTSTATUS status : host.add_cards(cards))
        EXPECT_EQ(status, STATUS_SUCCESS);
    for (unsigned i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].script);
        EXPECT_EQ(kqvo_card_context_of(host.card_device(i))->card_number, i);
        const std::string name = "\\\\.\\zdv" + std::to_string(i);
        HANDLE h = CreateFileA(name.c_str(), 0xC0000000, 3, nullptr, 3, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        std::uint8_t state[40] = {};
        ASSERT_TRUE(call(h, 3, 21, state, sizeof state));
        std::uint32_t reasons;
        std::memcpy(&reasons, state + 32, 4);
        EXPECT_EQ(reasons & cases[i].reason, cases[i].reason) << std::hex << reasons;
        EXPECT_EQ(state[36], 1);
        CloseHandle(h);
    }
    host.unload();
    qvo::kernel::clock_drive_for_test(false);
}

// Runs only as the second process of the test above.
// The second process of a_second_process_queries_the_card.
const qvo::test::child_entry card_child_queries{"card_child_queries", [] { return query_card(true); }};

}  // namespace
}  // namespace qvo::driver

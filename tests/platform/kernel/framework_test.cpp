// The framework objects and the host's power sequence, over a small fake
// PCI function.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_function.h"
#include "platform/kernel/cpu.h"
#include "platform/kernel/host.h"
#include "platform/kernel/registry_view.h"
#include "platform/win32/device_io.h"
#include "platform/win32/last_error.h"
#include "platform/places/places.h"

namespace {

using namespace qvo::kernel;
using namespace std::chrono_literals;

// What the test driver saw, in order.
std::vector<std::string> steps;
resource_list seen_resources;
NTSTATUS fail_d0_entry = STATUS_SUCCESS;
std::atomic<int> isr_level{-1};
std::atomic<int> dpc_level{-1};
std::atomic<int> dpcs{0};
std::atomic<unsigned> dpc_cpu{999};
std::atomic<bool> request_served{false};
interrupt* first_interrupt = nullptr;
queue* control = nullptr;

bool isr(interrupt* irq, unsigned) {
    isr_level = current_irql();
    interrupt_queue_dpc(irq);
    return true;
}

void dpc(interrupt*, device*) {
    dpc_level = current_irql();
    dpc_cpu = current_processor();
    ++dpcs;
}

void control_callback(queue*, request* req, std::size_t, std::size_t, std::uint32_t code) {
    request_served = true;
    request_complete(req, STATUS_SUCCESS, code);
}

NTSTATUS device_add(driver*, device_init* init) {
    steps.push_back("add");
    pnp_power_callbacks cb;
    cb.prepare_hardware = [](device*, const resource_list& r) {
        seen_resources = r;
        steps.push_back("prepare");
        return STATUS_SUCCESS;
    };
    cb.release_hardware = [](device*) {
        steps.push_back("release");
        return STATUS_SUCCESS;
    };
    cb.d0_entry = [](device*, power_state) {
        steps.push_back("d0");
        return fail_d0_entry;
    };
    cb.d0_entry_post_interrupts = [](device* dev, power_state) {
        steps.push_back("d0-post");
        return symbolic_link_create(dev, "\\DosDevices\\zdv3");
    };
    cb.d0_exit_pre_interrupts = [](device*, power_state) {
        steps.push_back("exit-pre");
        return STATUS_SUCCESS;
    };
    cb.d0_exit = [](device*, power_state target) {
        steps.push_back(target == power_state::d3_final ? "exit-final" : "exit");
        return STATUS_SUCCESS;
    };
    device_init_set_pnp_power_callbacks(init, cb);
    device* dev = nullptr;
    NTSTATUS status = device_create(
        init, 64, [](device*) { steps.push_back("cleanup"); }, &dev);
    if (!nt_success(status)) return status;
    interrupt_config ic;
    ic.isr = isr;
    ic.dpc = dpc;
    if (!nt_success(status = interrupt_create(dev, ic, &first_interrupt))) return status;
    interrupt_set_target_processor(first_interrupt, 0);
    queue_config qc;
    qc.io_device_control = control_callback;
    return queue_create(dev, qc, &control);
}

NTSTATUS entry(void* object, const std::string& path) {
    driver_config config;
    config.device_add = device_add;
    config.unload = [](driver*) { steps.push_back("unload"); };
    driver* drv = nullptr;
    return driver_create(object, path, config, &drv);
}

class framework : public ::testing::Test {
protected:
    void SetUp() override {
        steps.clear();
        fail_d0_entry = STATUS_SUCCESS;
        dpcs = 0;
        request_served = false;
        function_ = std::make_shared<fake_function>();
        ASSERT_EQ(host_.load(entry, driver_service_path), STATUS_SUCCESS);
    }
    driver_host host_;
    std::shared_ptr<fake_function> function_;
};

TEST_F(framework, power_sequence_runs_up_and_down_in_order) {
    ASSERT_EQ(host_.add_card(function_), STATUS_SUCCESS);
    EXPECT_EQ(steps, (std::vector<std::string>{"add", "prepare", "d0", "d0-post"}));
    ASSERT_EQ(seen_resources.memory.size(), 1u);
    EXPECT_EQ(seen_resources.memory[0].length, 0x20000u);
    EXPECT_EQ(seen_resources.message_interrupts, 4u);
    host_.unload();
    EXPECT_EQ(steps, (std::vector<std::string>{"add", "prepare", "d0", "d0-post", "exit-pre",
                                               "exit-final", "release", "cleanup", "unload"}));
}

TEST_F(framework, failed_d0_entry_unwinds_and_deletes_the_device) {
    fail_d0_entry = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(host_.add_card(function_), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(steps, (std::vector<std::string>{"add", "prepare", "d0", "release", "cleanup"}));
    EXPECT_EQ(host_.card_count(), 0u);
    EXPECT_EQ(driver_first_device(host_.loaded_driver()), nullptr);
}

TEST_F(framework, interrupt_runs_the_isr_at_device_level_and_the_dpc_on_its_cpu) {
    ASSERT_EQ(host_.add_card(function_), STATUS_SUCCESS);
    ASSERT_TRUE(function_->sink);
    function_->sink(0);
    dpc_flush();
    EXPECT_EQ(isr_level, DEVICE_LEVEL);
    EXPECT_EQ(dpc_level, DISPATCH_LEVEL);
    EXPECT_EQ(dpc_cpu, 0u);
    EXPECT_EQ(dpcs, 1);
    host_.unload();
    EXPECT_FALSE(function_->sink);  // disconnected on the way down
}

TEST_F(framework, register_windows_and_configuration_space) {
    ASSERT_EQ(host_.add_card(function_), STATUS_SUCCESS);
    device* dev = driver_first_device(host_.loaded_driver());
    ASSERT_NE(dev, nullptr);
    const auto bar = seen_resources.memory[0];
    register_window* window = mmio_map(dev, bar.physical + 0x8000, 0x8000);
    ASSERT_NE(window, nullptr);
    mmio_write32(window, 0x1000, 0xABCD);
    EXPECT_EQ(function_->read32(0, 0x9000), 0xABCDu);
    EXPECT_EQ(mmio_read32(window, 0x1000), 0xABCDu);
    mmio_unmap(window);
    EXPECT_EQ(mmio_map(dev, bar.physical + 0x10000, 0x10001), nullptr);  // past the BAR
    EXPECT_EQ(mmio_map(dev, 0x1000, 16), nullptr);

    EXPECT_EQ(device_hardware_id(dev), "PCI\\VEN_1C2F&DEV_1005&SUBSYS_00000000&REV_03");
    const pci_location loc = device_pci_location(dev);
    EXPECT_EQ(loc.domain, 1);
    EXPECT_EQ(loc.bus, 0x0a);
    EXPECT_EQ(loc.device, 3);
    EXPECT_EQ(loc.function, 2);
    std::uint16_t word = 0x1234;
    std::uint32_t moved = 0;
    EXPECT_EQ(device_pci_config(dev, true, 0x40, &word, 2, &moved), STATUS_SUCCESS);
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(function_->config[0x40], 0x34);
    EXPECT_EQ(device_pci_config(dev, false, 4095, &word, 2, &moved), STATUS_INVALID_PARAMETER);
}

TEST_F(framework, stopped_queue_holds_requests_until_started) {
    ASSERT_EQ(host_.add_card(function_), STATUS_SUCCESS);
    queue_stop(control);
    HANDLE handle = CreateFileA("\\\\.\\zdv3", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // The platform's handles survive narrowing to 32 bits and widening back.
    const auto narrowed = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle));
    EXPECT_EQ(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(narrowed)), handle);
    std::atomic<BOOL> ok{FALSE};
    DWORD bytes = 0;
    std::thread caller(
        [&] { ok = DeviceIoControl(handle, 77, nullptr, 0, nullptr, 0, &bytes, nullptr); });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(request_served);
    queue_start(control);
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(bytes, 77u);
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(framework, held_requests_end_when_the_device_goes) {
    ASSERT_EQ(host_.add_card(function_), STATUS_SUCCESS);
    queue_stop(control);
    HANDLE handle = CreateFileA("\\\\.\\zdv3", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD error = 0;
    std::thread caller([&] {
        DWORD bytes = 0;
        if (!DeviceIoControl(handle, 1, nullptr, 0, nullptr, 0, &bytes, nullptr))
            error = GetLastError();
    });
    std::this_thread::sleep_for(30ms);
    host_.unload();
    caller.join();
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(request_served);
    CloseHandle(handle);
}

TEST_F(framework, link_names_and_socket_files) {
    ASSERT_EQ(host_.add_card(function_), STATUS_SUCCESS);
    device* dev = driver_first_device(host_.loaded_driver());
    for (const char* bad :
         {"zdv0", "\\DosDevices\\", "\\DosDevices\\a/b", "\\DosDevices\\..", "\\??\\zdv0"})
        EXPECT_EQ(symbolic_link_create(dev, bad), STATUS_OBJECT_NAME_INVALID) << bad;
    EXPECT_EQ(symbolic_link_create(dev, "\\DosDevices\\zdv3"), STATUS_OBJECT_NAME_COLLISION);
    const auto folder = qvo::platform::device_dir();
    struct stat st {};
    ASSERT_EQ(stat((folder / "zdv3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A stale socket (no one listening) is replaced; a plain file is not.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "zdv4").c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    EXPECT_EQ(symbolic_link_create(dev, "\\DosDevices\\zdv4"), STATUS_SUCCESS);
    std::ofstream(folder / "zdv5") << "not a socket";
    EXPECT_EQ(symbolic_link_create(dev, "\\DosDevices\\zdv5"), STATUS_OBJECT_NAME_COLLISION);
    symbolic_link_delete(dev, "\\DosDevices\\zdv4");
    EXPECT_FALSE(std::filesystem::exists(folder / "zdv4"));
    EXPECT_TRUE(std::filesystem::exists(folder / "zdv5"));
}

}  // namespace

// The operating system's disk stack over the kernel stand-in: each present,
// started child disk of a card is opened as a SCSI disk (child_port) and
// served as an NBD export on the socket <device folder>/<disk name>.nbd,
// export name = disk name. The socket goes away with the child.
//
// Thread safety: install once at start, before the driver loads.
#pragma once

#include <filesystem>
#include <string>

#include "platform/disk/scsi_port.h"
#include "platform/kernel/framework.h"

namespace qvo::disk {

// Makes the kernel's child lists publish their disks here.
void disk_stack_install();

std::filesystem::path disk_socket_path(const std::string& disk_name);
// "nbd+unix:///NAME?socket=PATH", as NBD clients take it.
std::string disk_nbd_uri(const std::string& disk_name);

// A disk as the kernel's child device offers it.
class child_port final : public scsi_port {
public:
    explicit child_port(kernel::device* child) : child_(child) {}
    void send_scsi(kernel::scsi_request_block* srb, port_done done, void* context) override;
    void send_ioctl(std::uint32_t code, void* input, std::size_t input_length, void* output,
                    std::size_t output_length, port_done done, void* context) override;

private:
    kernel::device* child_;
};

}  // namespace qvo::disk

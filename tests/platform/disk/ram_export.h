// An in-memory disk served as the NBD export "vdisk0", for the protocol and
// client tests.
#pragma once

#include <memory>
#include <string>

#include "platform/disk/disk_stack.h"
#include "platform/disk/nbd_server.h"
#include "platform/disk/scsi_disk.h"
#include "ram_scsi_port.h"

namespace qvo::disk::test {

struct ram_export {
    explicit ram_export(std::uint64_t sectors = 131072, std::uint32_t sector_size = 512)
        : port(sectors, sector_size) {
        std::string error;
        disk = scsi_disk::open(port, &error);
        if (disk) nbd_server::open(path(), "vdisk0", disk.get(), &server);
    }
    static std::string path() { return disk_socket_path("vdisk0").string(); }
    static std::string uri() { return disk_nbd_uri("vdisk0"); }

    ram_scsi_port port;
    std::unique_ptr<scsi_disk> disk;
    std::unique_ptr<nbd_server> server;
};

}  // namespace qvo::disk::test

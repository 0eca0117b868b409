#include "platform/disk/disk_stack.h"

#include <memory>

#include "platform/disk/nbd_server.h"
#include "platform/disk/scsi_disk.h"
#include "platform/kernel/child_list.h"
#include "platform/kernel/disk_request.h"
#include "platform/kernel/event_trace.h"
#include "platform/places/places.h"

namespace qvo::disk {

namespace k = qvo::kernel;

namespace {

struct callback {
    port_done done;
    void* context;
};

void request_done(k::request* req, void* context, k::NTSTATUS status, std::uint64_t information) {
    const callback cb = *static_cast<callback*>(context);
    delete static_cast<callback*>(context);
    k::disk_request_free(req);
    cb.done(cb.context, status, information);
}

// What a published disk holds; destroyed in reverse.
struct published_disk {
    std::unique_ptr<child_port> port;
    std::unique_ptr<scsi_disk> disk;
    std::unique_ptr<nbd_server> server;
};

void* publish(k::device* child, const k::child_identity& identity) {
    if (identity.disk_name.empty()) return nullptr;
    auto published = std::make_unique<published_disk>();
    published->port = std::make_unique<child_port>(child);
    std::string error;
    published->disk = scsi_disk::open(*published->port, &error);
    if (!published->disk) {
        k::debugger_print(2, "disk " + identity.disk_name + " not served: " + error);
        return nullptr;
    }
    std::string path;
    try {
        path = disk_socket_path(identity.disk_name).string();
    } catch (const std::exception& e) {
        k::debugger_print(2, "disk " + identity.disk_name + " not served: " + e.what());
        return nullptr;
    }
    const k::NTSTATUS status =
        nbd_server::open(path, identity.disk_name, published->disk.get(), &published->server);
    if (!k::nt_success(status)) {
        k::debugger_print(2, "disk " + identity.disk_name + " not served on " + path);
        return nullptr;
    }
    return published.release();
}

void unpublish(void* handle) {
    delete static_cast<published_disk*>(handle);
}

const k::disk_publisher the_publisher{publish, unpublish};

}  // namespace

void disk_stack_install() {
    k::child_list_set_disk_publisher(&the_publisher);
}

std::filesystem::path disk_socket_path(const std::string& disk_name) {
    return qvo::platform::device_dir() / (disk_name + ".nbd");
}

std::string disk_nbd_uri(const std::string& disk_name) {
    return "nbd+unix:///" + disk_name + "?socket=" + disk_socket_path(disk_name).string();
}

void child_port::send_scsi(k::scsi_request_block* srb, port_done done, void* context) {
    k::request* req = k::disk_request_create_scsi(srb, request_done, new callback{done, context});
    k::disk_request_send(child_, req);
}

void child_port::send_ioctl(std::uint32_t code, void* input, std::size_t input_length, void* output,
                            std::size_t output_length, port_done done, void* context) {
    k::request* req = k::disk_request_create_ioctl(code, input, input_length, output, output_length,
                                                   request_done, new callback{done, context});
    k::disk_request_send(child_, req);
}

}  // namespace qvo::disk

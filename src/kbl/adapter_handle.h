// The adapter handle: the board that carries one or more flash devices. The
// board has no control device of its own, so the handle keeps its own copy of
// a device handle and asks the driver about the board through it: power
// limits, bus power readings, board identity from the board's information
// area and the management controller's version. The copy is opened only
// around each group load (and by the client's kbl_open).
//
// Thread safety: none; one handle is used by one thread at a time.
#pragma once

#include <cstdint>

#include "kbl/handle_base.h"
#include "kbl/nmx_handle.h"

namespace kbl {

class adapter_handle : public cachable_handle, public access_handle {
public:
    // The adapter of `device`'s board: 0 with the handle, 1 for a device that
    // is not a live device handle, the device's own code when it cannot be
    // opened, 6 when memory runs out (then `*out` is null).
    static std::uint64_t create_from_nmx(adapter_handle** out, qvo_error* error,
                                         handle_base* device);
    ~adapter_handle() override;

    object_kind kind() const override { return object_kind::adapter; }
    const char* type_name() const override { return "adapter"; }
    std::uint64_t open(qvo_error* error) override;
    std::uint64_t close(qvo_error* error) override;
    bool is_open(qvo_error* error) override;
    std::uint64_t load_attribute_group(std::uint16_t group, qvo_error* error) override;
    std::uint64_t attribute_group(std::uint32_t attribute, std::uint16_t* group,
                                  qvo_error* error) override;
    // The board has no persistent paths.
    std::uint64_t persistent_paths(char*** paths, std::uint16_t* count, qvo_error* error) override;

    // Walks the record chain of one information area (product and board
    // records) and derives the expected device count.
    void parse_information_area(const std::uint8_t* area);

private:
    adapter_handle() = default;
    std::uint64_t load_power_limit(qvo_error* error);
    std::uint64_t load_bus_power(qvo_error* error);
    std::uint64_t load_board_identity(qvo_error* error);
    std::uint64_t load_controller_version(qvo_error* error);

    nmx_handle* device_ = nullptr;  // owned; null when the copy failed
};

kind_tables& adapter_tables();
// Builds the kind's tables once (freed by kbl_fini); false when memory runs out.
bool adapter_tables_init();

// Clears the record; 1 for null, 20 for another kind, else 0.
std::uint64_t check_adapter_handle(handle_base* h, qvo_error* error);

}  // namespace kbl

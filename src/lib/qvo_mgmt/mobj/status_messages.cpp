#include "lib/qvo_mgmt/mobj/status_messages.h"

#include <map>
#include <string>

namespace qvo {

namespace {

struct message_row {
    std::uint64_t code;
    const char* text;
};

const message_row mgmt_rows[] = {
    {90000, "Operation not started - agent was blocking new operations."},
    {90001, "Operation not started - agent was offline."},
    {90002, "Could not locate executable in system path."},
    {90003, "Bad return code from process."},
    {90004, "System error occurred while invoking process."},
    {90005, "Missing output file from process."},
    {90006, "Failed to locate a manager for the requested operation."},
    {90007, "Required field missing for the requested operation."},
    {90008, "Unable to locate a needed handle for the the requested operation."},
    {90009, "Operation failed after starting - agent went offline."},
    {90010, "An uninstall operation failed."},
    {90011, "An install operation failed."},
    {90012, "A reboot operation failed."},
    {90013, "Connection to API failed.  Is API service running?"},
    {90014, "Product is not enabled."},
    {90015, "Operation was cancelled."},
    {90016, "Could not copy the system logs to the USB drive."},
};

const message_row trelm_rows[] = {
    {20000, "Cluster interconnect communication failure."},
    {20001, "At least one required cluster node is offline."},
    {20002, "Failed to destroy orphaned RAIDs."},
    {20003, "Target creation failed."},
    {20004, "Target deletion failed."},
    {20005, "qvo_msrv_key was not found."},
    {20006, "Initiator group creation failed."},
    {20007, "Update file contained bad metadata."},
    {20008, "Update file contained bad signature."},
    {20009, "Dropbox folder is empty."},
    {20010, "No update pending."},
    {20011, "Update already pending."},
    {20012, "Update already reverting."},
    {20013, "Profile error."},
    {20014, "Profile plan invalid."},
    {20015, "An HTTP error was encountered."},
    {20016, "The resource already exists."},
    {20017, "There is insufficient capacity on the storage pool to create the requested volume."},
    {20018, "Cluster is degraded."},
};

// 5000 has the empty text on purpose: the code exists, it just says nothing.
const message_row kbl_product_rows[] = {
    {8, "Device is not in a valid state to handle request."},
    {9, "Failed to communicate with device."},
    {10,
     "Failed to lock channel.  Make sure the device is detached (by running qvo-detach) and not "
     "running another configuration operation."},
    {22, "Selected LEB is invalid / out of range."},
    {24, "The device is not detached."},
    {26, "The device is already in the requested state."},
    {29, "API version mismatch between device(s) and the Veltrano driver."},
    {30, "Failed to acquire ioctl lock."},
    {31, "Device does not have a persistent LEB map."},
    {33, "The specified sector size is invalid."},
    {37, "The NV-data scan was skipped during KBL driver load."},
    {38,
     "Proposed format size of zero is not allowed.  Try again, specifying a valid format size."},
    {39,
     "Proposed format size %.3f %sytes is larger than the default size %.3f %sytes.  Try again, "
     "specifying a valid format size."},
    {40, "Minimum format size is %d %syte.  Try again, specifying a larger format size."},
    {41, "This device only supports default formatting mode."},
    {42, "This device does not support overformatting."},
    {43, "Sector size %u bytes does not match required multiplier %u."},
    {44, "Sector size %u bytes is not a power of two."},
    {45, "Sector size %u bytes is out of range.  Sector size must be between %u and %u bytes."},
    {46,
     "Not enough reserve space available to support requested format size and sector size.  Try "
     "again, specifying a smaller format size and/or larger sector size."},
    {47,
     "Unsupported data format version.  Please extract old data using your previous driver, "
     "re-format and then attach and restore your data."},
    {48, "Failed because a clean only attach was specified, but a full scan is required."},
    {49, "Unable to retrieve current firmware version from the device."},
    {50, "Invalid qfw path.  File not found."},
    {51, "Invalid qfw file."},
    {52, "No firmware for part in the qfw file."},
    {53, "The firmware is already up to date."},
    {54, "The firmware upgrade from current firmware is not allowed."},
    {55, "The ECC for the current firmware does not match with the upgrade."},
    {56, "Unable to communicate with the SMP."},
    {57, "Firmware programming failure."},
    {58, "The firmware is not a supported type."},
    {59, "SMP programming failure."},
    {60, "Critical error (T1). Please contact customer support."},
    {61, "Critical error (T2). Please contact customer support."},
    {62, "File name was not specified."},
    {63, "MEL input is incompatible with current driver version."},
    {64, "Failed to transfer EB map to driver memory."},
    {65, "Failed to persist EB map on device."},
    {66,
     "Could not clear flash data. Make sure the device is detached (by running qvo-detach) and not "
     "running another operation."},
    {67, "Could not clear identification firmware."},
    {68, "Could not clear firmware."},
    {69, "Could not open report file."},
    {70, "Could not backup LEB map."},
    {71, "Could not clear LEB map."},
    {72, "The device is not attached."},
    {74, "The device '%s' is not properly configured.  No PPS found on this device."},
    {75, "The configuration area was found but appears to be corrupted."},
    {76, "A PPS operation to the device '%s' failed."},
    {77,
     "Found an unexpected version of the PPS on the device '%s'.  Upgrade to the latest driver and "
     "software versions and try again."},
    {78, "The area for storing configuration is full. Cannot store new parameters."},
    {79, "The requested entry was not found in the configuration area."},
    {80, "The requested PPS entry appears to be corrupted."},
    {81, "A malformed key was used to attempt a request for data in the PPS."},
    {82, "Virtual Partition factory could not be instantiated."},
    {83, "The Virtual Partition could not be deleted."},
    {84,
     "The Nimbrel has a fixed format percentage and cannot be formatted to the specified size."},
    {86, "The specified size is not supported."},
    {87, "The pid:%d currently holds a lock on the device in slot %d."},
    {88, "This device does not support firmware update."},
    {89, "Firmware does not support UEFI."},
    {90, "UEFI programming failure."},
    {91, "Fast rescan support is required to support requested features."},
    {92,
     "This device does not support virtual controllers with this firmware. No changes were made to "
     "this device."},
    {93, "Card is too worn or otherwise unsuitable for a virtual controller change."},
    {94, "Unable to find all of the virtual controllers for a merge."},
    {95, "Completion of a virtual controller change failed."},
    {96, "Related device %s is not in a valid state to handle request."},
    {97, "Both adapters of a duo must be converted."},
    {98, "Could not get geometry or volume data."},
    {99, "Device '%s' is not a control device."},
    {5000, ""},
    {5001,
     "Proposed sparse size %u sectors is larger than the default size %u sectors.  Try again, "
     "specifying a valid sparse size."},
    {5002, "This device is an engineering sample and cannot be upgraded."},
    {5003, "NCE programming failure."},
    {5004,
     "The card requested an unknown firmware type. Update to a newer version of update software."},
    {5005, "Bytecode firmware information is inconsistent or corrupted."},
    {5006, "NAND bytecode firmware is not supported in this version."},
    {5007, "Updating ECC1 initialisation data failed."},
    {5008, "Device '%s' is busy, some resources are unavailable."},
};

using message_table = std::map<std::uint64_t, std::string>;

message_table& mgmt_table() {
    static message_table table;
    return table;
}
message_table& trelm_table() {
    static message_table table;
    return table;
}
message_table& kbl_product_table() {
    static message_table table;
    return table;
}

template <std::size_t N>
void fill(message_table& table, const message_row (&rows)[N]) {
    for (const auto& row : rows) table[row.code] = row.text;
}

const char* lookup(const message_table& table, std::uint64_t code) {
    auto it = table.find(code);
    return it == table.end() ? nullptr : it->second.c_str();
}

}  // namespace

void mgmt_status_messages_init() {
    fill(mgmt_table(), mgmt_rows);
}
void trelm_status_messages_init() {
    fill(trelm_table(), trelm_rows);
}
void kbl_product_status_messages_init() {
    fill(kbl_product_table(), kbl_product_rows);
}

const char* mgmt_status_message(std::uint64_t code) {
    return lookup(mgmt_table(), code);
}
const char* trelm_status_message(std::uint64_t code) {
    return lookup(trelm_table(), code);
}
const char* kbl_product_status_message(std::uint64_t code) {
    return lookup(kbl_product_table(), code);
}

}  // namespace qvo

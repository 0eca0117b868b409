// The library's texts for its codes, and the provider slots through which the
// storage layer and the device status table add their own ranges.
#include "kbl/error_table.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace kbl {
namespace {

std::map<std::uint64_t, const char*>& base_table() {
    static std::map<std::uint64_t, const char*> table;
    return table;
}

std::map<std::uint64_t, const char*>& status_table() {
    static std::map<std::uint64_t, const char*> table;
    return table;
}

struct provider_slot {
    message_provider provider;
    std::uint64_t tag;
};
provider_slot providers[provider_slots];
bool base_filled = false;

void remove_all(std::string& text, const char* pattern) {
    const std::size_t length = std::strlen(pattern);
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern))
        text.erase(at, length);
}

void store_message(qvo_error* error, const char* text) {
    std::size_t length = std::strlen(text);
    if (length > sizeof(error->message) - 1) length = sizeof(error->message) - 1;
    std::memcpy(error->message, text, length);
    error->message[length] = '\0';
}

}  // namespace

void clear_error(qvo_error* error) {
    if (error) std::memset(error, 0, sizeof(*error));
}

void init_error_messages() {
    auto& t = base_table();
    t[0] = "";
    t[1] = "Invalid handle.";
    t[2] = "Device not found.";
    t[3] = "Permission denied.";
    t[4] = "Invalid attribute %u specified for object %s.";
    t[5] = "Attribute %u is not settable for object %s.";
    t[6] = "Out of memory.";
    t[7] = "Generic failure.";
    t[11] = "Internal failure. %s";
    t[12] = "Missing %s required to perform function. %s.";
    t[13] = "Initialization failed.";
    t[14] = "Synchronization failed.";
    t[15] = "Not supported on current OS.";
    t[16] = "Failed to write file to disk.";
    t[17] = "%s is not available.";
    t[18] = "This capability is not currently implemented.";
    t[19] = "The %s feature is not supported by the hardware, no changes were made to the hardware.";
    t[20] = "The object does not support this interface method.";
    t[21] = "A shared library was unavailable or could not be loaded.";
    t[23] = "Canceled.";
    t[25] = "The requested operation is not supported on this device. No changes were made to this device.";
    t[27] = "The driver is not loaded.";
    t[28] = "The driver is loaded.";
    t[32] = "The device is busy.";
    t[34] = "SDK was not initialized.";
    t[35] = "Failed to read from or write to the device.";
    t[36] = "Invalid input.";
    t[73] = "The caller did not allocate a large enough buffer for the return.";
    t[85] = "Object not found.";
    t[101] = "The system cannot find the file or directory %s.";
}

const char* error_message(std::uint64_t code) {
    const auto& base = base_table();
    if (auto it = base.find(code); it != base.end()) return it->second;
    for (const auto& slot : providers) {
        if (slot.tag == 0 || !slot.provider) continue;
        if (const char* text = slot.provider(code)) return text;
    }
    return "Unrecognized internal error.";
}

std::uint64_t set_error(std::uint64_t code, qvo_error* error) {
    if (!error) return code;
    error->code = code;
    std::string text = error_message(code);
    // The plain fill has no arguments: drop the placeholders that name a thing
    // together with the blank before them, so the sentence still reads.
    remove_all(text, " '%s'");
    remove_all(text, " %s");
    store_message(error, text.c_str());
    return code;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::uint64_t set_error_formatted(std::uint64_t code, qvo_error* error, ...) {
    if (!error) return code;
    error->code = code;
    va_list args;
    va_start(args, error);
    std::vsnprintf(error->message, sizeof(error->message), error_message(code), args);
    va_end(args);
    return code;
}
#pragma GCC diagnostic pop

std::uint64_t code_of_errno(int err) {
    switch (err < 0 ? -err : err) {
    case 0: return 0;
    case EPERM: return 25;
    case ENOENT:
    case ENXIO:
    case ENODEV: return 2;
    case EINTR: return 23;
    case EIO: return 35;
    case ENOMEM: return 6;
    case EACCES: return 3;
    case EBUSY: return 32;
    case EINVAL: return 36;
    default: return 11;
    }
}

std::uint64_t error_from_errno(int err, qvo_error* error) {
    const std::uint64_t code = code_of_errno(err);
    if (code == 0) return 0;
    return set_error(code, error);
}

void register_message_provider(message_provider provider, std::uint64_t tag) {
    for (auto& slot : providers) {
        if (slot.tag == 0 || slot.tag == tag) {
            slot.provider = provider;
            slot.tag = tag;
            return;
        }
    }
}

bool base_messages_filled() { return base_filled; }
void set_base_messages_filled(bool filled) { base_filled = filled; }

const char* status_message(std::uint64_t code) {
    const auto& t = status_table();
    auto it = t.find(code);
    return it == t.end() ? nullptr : it->second;
}

void reset_error_tables_for_test() {
    base_table().clear();
    status_table().clear();
    for (auto& slot : providers) slot = provider_slot{};
    base_filled = false;
}

void init_status_messages() {
    auto& t = status_table();
    t[8] = "Device is not in a valid state to handle request.";
    t[9] = "Failed to communicate with device.";
    t[10] = "Failed to lock channel.  Make sure the device is detached (by running qvo-detach) and not running another configuration operation.";
    t[22] = "Selected LEB is invalid / out of range.";
    t[24] = "The device is not detached.";
    t[26] = "The device is already in the requested state.";
    t[29] = "API version mismatch between device(s) and the Veltrano driver.";
    t[30] = "Failed to acquire ioctl lock.";
    t[31] = "Device does not have a persistent LEB map.";
    t[33] = "The specified sector size is invalid.";
    t[37] = "The NV-data scan was skipped during KBL driver load.";
    t[38] = "Proposed format size of zero is not allowed.  Try again, specifying a valid format size.";
    t[39] = "Proposed format size %.3f %sytes is larger than the default size %.3f %sytes.  Try again, specifying a valid format size.";
    t[40] = "Minimum format size is %d %syte.  Try again, specifying a larger format size.";
    t[41] = "This device only supports default formatting mode.";
    t[42] = "This device does not support overformatting.";
    t[43] = "Sector size %u bytes does not match required multiplier %u.";
    t[44] = "Sector size %u bytes is not a power of two.";
    t[45] = "Sector size %u bytes is out of range.  Sector size must be between %u and %u bytes.";
    t[46] = "Not enough reserve space available to support requested format size and sector size.  Try again, specifying a smaller format size and/or larger sector size.";
    t[47] = "Unsupported data format version.  Please extract old data using your previous driver, re-format and then attach and restore your data.";
    t[48] = "Failed because a clean only attach was specified, but a full scan is required.";
    t[49] = "Unable to retrieve current firmware version from the device.";
    t[50] = "Invalid qfw path.  File not found.";
    t[51] = "Invalid qfw file.";
    t[52] = "No firmware for part in the qfw file.";
    t[53] = "The firmware is already up to date.";
    t[54] = "The firmware upgrade from current firmware is not allowed.";
    t[55] = "The ECC for the current firmware does not match with the upgrade.";
    t[56] = "Unable to communicate with the SMP.";
    t[57] = "Firmware programming failure.";
    t[58] = "The firmware is not a supported type.";
    t[59] = "SMP programming failure.";
    t[60] = "Critical error (T1). Please contact customer support.";
    t[61] = "Critical error (T2). Please contact customer support.";
    t[62] = "File name was not specified.";
    t[63] = "MEL input is incompatible with current driver version.";
    t[64] = "Failed to transfer EB map to driver memory.";
    t[65] = "Failed to persist EB map on device.";
    t[66] = "Could not clear flash data. Make sure the device is detached (by running qvo-detach) and not running another operation.";
    t[67] = "Could not clear identification firmware.";
    t[68] = "Could not clear firmware.";
    t[69] = "Could not open report file.";
    t[70] = "Could not backup LEB map.";
    t[71] = "Could not clear LEB map.";
    t[72] = "The device is not attached.";
    t[74] = "The device '%s' is not properly configured.  No PPS found on this device.";
    t[75] = "The configuration area was found but appears to be corrupted.";
    t[76] = "A PPS operation to the device '%s' failed.";
    t[77] = "Found an unexpected version of the PPS on the device '%s'.  Upgrade to the latest driver and software versions and try again.";
    t[78] = "The area for storing configuration is full. Cannot store new parameters.";
    t[79] = "The requested entry was not found in the configuration area.";
    t[80] = "The requested PPS entry appears to be corrupted.";
    t[81] = "A malformed key was used to attempt a request for data in the PPS.";
    t[82] = "Virtual Partition factory could not be instantiated.";
    t[83] = "The Virtual Partition could not be deleted.";
    t[84] = "The Nimbrel has a fixed format percentage and cannot be formatted to the specified size.";
    t[86] = "The specified size is not supported.";
    t[87] = "The pid:%d currently holds a lock on the device in slot %d.";
    t[88] = "This device does not support firmware update.";
    t[89] = "Firmware does not support UEFI.";
    t[90] = "UEFI programming failure.";
    t[91] = "Fast rescan support is required to support requested features.";
    t[92] = "This device does not support virtual controllers with this firmware. No changes were made to this device.";
    t[93] = "Card is too worn or otherwise unsuitable for a virtual controller change.";
    t[94] = "Unable to find all of the virtual controllers for a merge.";
    t[95] = "Completion of a virtual controller change failed.";
    t[96] = "Related device %s is not in a valid state to handle request.";
    t[97] = "Both adapters of a duo must be converted.";
    t[98] = "Could not get geometry or volume data.";
    t[99] = "Device '%s' is not a control device.";
    t[5000] = "";
    t[5001] = "Proposed sparse size %u sectors is larger than the default size %u sectors.  Try again, specifying a valid sparse size.";
    t[5002] = "This device is an engineering sample and cannot be upgraded.";
    t[5003] = "NCE programming failure.";
    t[5004] = "The card requested an unknown firmware type. Update to a newer version of update software.";
    t[5005] = "Bytecode firmware information is inconsistent or corrupted.";
    t[5006] = "NAND bytecode firmware is not supported in this version.";
    t[5007] = "Updating ECC1 initialisation data failed.";
    t[5008] = "Device '%s' is busy, some resources are unavailable.";
    t[5009] = "FW Version programming failure.";
    t[5010] = "Firmware configuration failure.";
}

}  // namespace kbl

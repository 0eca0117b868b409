#include "driver/disk/disk_property.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/port/kqvo_param.h"
#include "platform/kernel/storage_requests.h"

namespace qvo::driver {

namespace k = qvo::kernel;

namespace {

void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value) {
    std::memcpy(v.data() + at, &value, 4);
}

// Property ids the "exists" query confirms.
bool property_known(std::uint32_t id) {
    switch (id) {
        case 0:
        case 1:
        case 2:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 12:
        case 14: return true;
        default: return false;
    }
}

void put_text(std::vector<std::uint8_t>& v, std::size_t at, const char* text) {
    std::strncpy(reinterpret_cast<char*>(v.data() + at), text, 63);
}

std::vector<std::uint8_t> device_descriptor(const kqvo_disk* disk) {
    std::vector<std::uint8_t> d(296, 0);
    put32(d, 0, 40);   // version
    put32(d, 4, 296);  // size
    // Offsets of the vendor, product, revision and serial texts, which
    // follow one another as vendor, product, serial, revision.
    put32(d, 12, 40);
    put32(d, 16, 104);
    put32(d, 20, 232);
    put32(d, 24, 168);
    char text[64];
    put_text(d, 40, "Veltra ");
    std::snprintf(text, sizeof text, "Skelvor3 %lluGB ",
                  static_cast<unsigned long long>(disk->capacity_10gb));
    put_text(d, 104, text);
    std::snprintf(text, sizeof text, "%s ", disk->uuid_text);
    put_text(d, 168, text);
    kqvo_disk_revision_text(disk->version_word, disk->revision, text, sizeof text);
    put_text(d, 232, text);
    return d;
}

}  // namespace

void kqvo_disk_revision_text(std::uint32_t version_word, std::uint32_t revision, char* out,
                             std::size_t size) {
    std::snprintf(out, size, "%d.%d.%d  rev %d %s", static_cast<int>(version_word >> 20 & 0x3FF),
                  static_cast<int>(version_word >> 10 & 0x3FF),
                  static_cast<int>(version_word & 0x3FF), static_cast<int>(revision),
                  (revision >> 30) ? "Internal" : "Public");
}

k::NTSTATUS kqvo_disk_query_property(const kqvo_disk* disk, const void* input,
                                     std::size_t input_length, void* output,
                                     std::size_t output_length, std::uint64_t* bytes) {
    *bytes = 0;
    if (input_length < 8) return k::STATUS_INVALID_PARAMETER;
    k::storage_property_query query;
    std::memcpy(&query, input, std::min(input_length, sizeof query));
    if (query.query_type == 1 && input_length >= 12)
        return property_known(query.property_id) ? k::STATUS_SUCCESS : k::STATUS_NOT_SUPPORTED;
    if (query.query_type != 0) return k::STATUS_NOT_SUPPORTED;
    if (output_length < 8) return k::STATUS_INVALID_PARAMETER;

    std::vector<std::uint8_t> d;
    switch (query.property_id) {
        case 0: d = device_descriptor(disk); break;
        case 1:
            d.assign(32, 0);
            put32(d, 8, 0x20000);  // maximum transfer length
            put32(d, 12, 256);     // maximum physical pages
            put32(d, 16, disk->alignment_mask);
            break;
        case 2: {
            char text[200];
            const int n =
                std::snprintf(text, sizeof text, "%s {%s} ", disk->card_serial, disk->uuid_text);
            const std::size_t length = static_cast<std::size_t>(std::max(n, 0));
            d.assign(36 + length, 0);
            put32(d, 8, 1);   // one identifier
            put32(d, 12, 2);  // code set ASCII
            put32(d, 16, 1);  // type 1, association 0
            put32(d, 24, static_cast<std::uint32_t>(length));
            std::memcpy(d.data() + 36, text, length);
            break;
        }
        case 5:
            d.assign(16, 0);
            put32(d, 8, 0);  // port driver 0
            d[12] = 0;       // LUN reset not supported
            d[13] = 1;       // target reset supported
            break;
        case 6:
            d.assign(28, 0);
            put32(d, 8, disk->sector_size);
            put32(d, 12, 0);
            put32(d, 16, disk->sector_size);
            put32(d, 20, disk->sector_size);
            put32(d, 24, 0);
            break;
        case 7:
            d.assign(12, 0);  // no seek penalty
            break;
        case 8:
            d.assign(12, 0);
            d[8] = 1;  // trim enabled
            break;
        case 9:
            d.assign(12, 0);
            d[8] = enable_write_aggregation ? 1 : 0;
            break;
        case 12:
            d.assign(20, 0);
            d[8] = 1;  // D3-cold supported
            d[9] = 1;  // and enabled
            break;
        case 14:
            d.assign(32, 0);
            put32(d, 8, 1);      // logical copies
            put32(d, 12, 1);     // physical copies
            put32(d, 16, 0);     // redundancy
            put32(d, 20, 1);     // columns
            put32(d, 24, 4096);  // interleave
            break;
        default: return k::STATUS_NOT_SUPPORTED;
    }
    put32(d, 0, query.property_id == 0 ? 40 : static_cast<std::uint32_t>(d.size()));
    put32(d, 4, static_cast<std::uint32_t>(d.size()));
    std::memset(output, 0, output_length);
    // A short buffer gets the header alone: version and size.
    const std::size_t n = output_length < d.size() ? 8 : d.size();
    std::memcpy(output, d.data(), n);
    *bytes = n;
    return k::STATUS_SUCCESS;
}

}  // namespace qvo::driver

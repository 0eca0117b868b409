// Storage property queries on a disk: the device descriptor with its
// vendor, product, serial and revision texts, the adapter, device id,
// miniport, alignment, seek penalty, trim, write aggregation, power and
// resiliency descriptors, and the "exists" form of the query.
//
// Thread safety: reads only the disk context, which is constant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/disk/kqvo_disk.h"

namespace qvo::driver {

// Answers the query in `input` into `output` (`output_length` bytes):
// STATUS_SUCCESS with `*bytes` returned, or the failure.
qvo::kernel::NTSTATUS kqvo_disk_query_property(const kqvo_disk* disk, const void* input,
                                               std::size_t input_length, void* output,
                                               std::size_t output_length, std::uint64_t* bytes);

// The device descriptor's revision text: "a.b.c  rev R Internal|Public".
void kqvo_disk_revision_text(std::uint32_t version_word, std::uint32_t revision, char* out,
                             std::size_t size);

}  // namespace qvo::driver

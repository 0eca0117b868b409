#include "driver/ftl/media_load.h"

#include "driver/bdev/nand_bdev.h"

#include <cerrno>
#include "driver/ctrl/nand_dev.h"
#include "driver/ftl/bad_pad_masks.h"
#include "driver/ftl/lebmap.h"
#include "driver/ftl/nv_data.h"
#include "driver/port/kqvo_print.h"

namespace qvo::driver {

namespace {

void media_release(nand_dev* nd) {
    lebmap_free(nd);
    nv_data_free(nd);
}

}  // namespace

int media_map_alloc(nand_dev* nd) {
    nand_bdev* b = nand_bdev_of(nd);
    const int rc = b ? lebmap_alloc(nd) : -ENOMEM;
    if (b) b->media_release = media_release;
    if (rc != 0) kqvo_print("%s: MINIMAL MODE DRIVER: Failed to create LEB map\n", 3, nd->name);
    return rc;
}

int media_data_load(nand_dev* nd) {
    if (!lebmap_of(nd)) return -EINVAL;
    const int rc = lebmap_load(nd);
    nv_data_recover(nd);
    if (rc == 0 && nd->bank_engine) bad_pad_masks_program(nd);
    return rc;
}

}  // namespace qvo::driver

// What the card keeps about itself on its media, brought into the driver at
// the card's start: the LEB map (created with the erase-block tables, loaded
// once the channel runs) and the NV-data record recovered from the block
// headers. Installed in the pipeline's hook table at driver load.
//
// Thread safety: run on the card's start and stop paths only.
#pragma once

namespace qvo::driver {

struct nand_dev;

// Creates the card's LEB map; "MINIMAL MODE DRIVER" and -12 when it cannot.
int media_map_alloc(nand_dev* nd);
// Loads the LEB map, recovers the NV data and, with a loaded map, programs
// the controller's per-bank bad-pad masks. The map's own result (a card
// without a map keeps it absent; attach and format then refuse it).
int media_data_load(nand_dev* nd);

}  // namespace qvo::driver

// Saving and loading the forward map through its metadata blocks.
//
// At save every index entry's child reference (the child's block record)
// becomes (child id << 1) | 1 and the header block gets its kind and key
// width; the checkpoint then writes every block of the table. At load the
// scan has put the blocks back in the table: the header is attached, every
// root node found (level 1..14 with the root flag) is installed in its
// shard's root slot, and the ids below it are turned back into references.
//
// Thread safety: both run under the map mutex (save at detach after the
// logs stopped; load before the device serves requests).
#pragma once

#include "driver/ftl/lrbtree.h"

namespace qvo::driver {

// Converts every tree to ids; the map is used no more afterwards. 0 or an
// error ("failed to save metadata with error").
int lrbtree_save(lrbtree* map);
// Attaches the header block (the template takes its node id range); -2
// when it is absent.
int lrbtree_header_attach(lrbtree_shard* shard_template);
// mblk_for_each callback (context: the map): installs a root and resolves
// its subtree; a missing child ends the load with "Unable to attach: Could
// not find metadata block" and the lookup's error.
int lrbtree_attach_root_cb(mblk_table* table, mblk* block, void* context, int previous);
// The whole load: header, then every root. 0 or the first error.
int lrbtree_load(lrbtree* map);

}  // namespace qvo::driver

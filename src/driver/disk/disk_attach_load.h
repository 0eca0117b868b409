// Attach of a card at load: the scan of the card's children attaches its
// block device when auto-attach asks for it (or the card was attached
// before), so that its units appear as disks. With PARALLEL_ATTACH the
// scan runs on a work item, so cards attach side by side.
//
// Thread safety: one scan per card at a time (the card's start or its work
// item); attach itself takes the card's channel.
#pragma once

namespace qvo::driver {

struct kqvo_card_context;

// The child scan: attaches the card when wanted and nothing is attached.
void kqvo_evt_child_scan(kqvo_card_context* card);
// Runs the scan after the card started: inline, or on a work item with
// PARALLEL_ATTACH.
void kqvo_disk_attach_at_load(kqvo_card_context* card);
// Detaches the card's block device before the card stops, when attached.
void kqvo_disk_detach_at_stop(kqvo_card_context* card);

}  // namespace qvo::driver

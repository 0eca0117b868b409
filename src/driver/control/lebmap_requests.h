// Control requests over the LEB map and the media event log: the event
// request (nr 4), deferral (nr 6), reset (nr 7), the log query (nr 14),
// write (nr 15), state (nr 41) and forget (nr 147); and the admission rule of
// requests that change what is on the media.
//
// Thread safety: each runs in the caller's thread; the map's operations take
// its mutex.
#pragma once

#include <cstdint>

#include "driver/control/control_ioctl.h"

namespace qvo::driver {

// Requests that write or retire media are refused (-16) while a client (the
// block device or a format) owns the card, unless the caller holds the
// ioctl lock. The control socket admits only root and the host's own user.
int control_media_write_admitted(card_control* card);

int lebmap_req_mel_event(card_control* card, std::uint64_t user);
int lebmap_req_defer(card_control* card, std::uint64_t user);
int lebmap_req_reset(card_control* card, std::uint64_t user);
int lebmap_req_query_mel(card_control* card, std::uint64_t user);
int lebmap_req_write(card_control* card, std::uint64_t user);
int lebmap_req_state(card_control* card, std::uint64_t user);
int lebmap_req_forget(card_control* card, std::uint64_t user);

}  // namespace qvo::driver

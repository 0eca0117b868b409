// The simulated card's own messages (a refused journal, a DMA fault): one
// line each into the host's log, through the kernel stand-in's debugger
// output, prefixed with the card's bus location and board serial.
//
// Thread safety: any thread.
#pragma once

#include <string_view>

#include "platform/card/card_description.h"

namespace qvo::card {

void card_log(const card_description& card, std::string_view text);

}  // namespace qvo::card

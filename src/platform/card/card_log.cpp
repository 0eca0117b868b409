#include "platform/card/card_log.h"

#include <string>

#include "platform/kernel/event_trace.h"

namespace qvo::card {

void card_log(const card_description& card, std::string_view text) {
    std::string line = "card " + card.location + " (serial " + card.board_serial + "): ";
    line += text;
    qvo::kernel::debugger_print(2, line);
}

}  // namespace qvo::card

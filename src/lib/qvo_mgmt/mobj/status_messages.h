// The status-message tables of the management product (codes 90000-90016),
// the appliance (20000-20018) and the device product (8-99, 5000-5008), and
// their lookups for the message-lookup table (error_messages.h). Each init
// stores its rows, replacing earlier texts of the same codes, so calling it
// twice is the same as once. Filled at start-up, read-only afterwards.
#pragma once

#include <cstdint>

namespace qvo {

void mgmt_status_messages_init();
void trelm_status_messages_init();
void kbl_product_status_messages_init();

// The text of a code in the respective table, or null.
const char* mgmt_status_message(std::uint64_t code);
const char* trelm_status_message(std::uint64_t code);
const char* kbl_product_status_message(std::uint64_t code);

}  // namespace qvo

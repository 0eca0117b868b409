// Card descriptions: any text either gives a description or an error naming
// what is wrong (std::runtime_error; std::invalid_argument for an unknown
// fault script); nothing else escapes.
#include <stdexcept>
#include <string>

#include "platform/card/card_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)qvo::card::parse_card_description(
            std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}

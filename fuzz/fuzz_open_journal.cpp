// The power-cut journal "nand.open" of a card with power-cut flush: whatever
// the file holds, starting the card's NAND side replays it into the card's
// own buffers or refuses it, never writing past them.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/card/card_description.h"
#include "platform/card/media_folder.h"
#include "platform/card/nand_executor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qvo::card::card_description description = [] {
        qvo::fuzz::scratch_dir();
        return qvo::card::card_description{};
    }();
    const auto folder = qvo::card::media_folder(description);
    std::filesystem::create_directories(folder);
    qvo::fuzz::write_input(folder / "nand.open", data, size);
    qvo::card::nand_executor executor(
        description, [](std::uint32_t) { return 0u; },
        [](unsigned, const std::vector<std::uint32_t>&) {});
    return 0;
}

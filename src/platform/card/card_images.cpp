#include "platform/card/card_images.h"

#include <string>

namespace qvo::card {

const bytes& adapter_address()
{
    static const bytes address{1};
    return address;
}

const bytes& controller_address()
{
    static const bytes address{1, 1};
    return address;
}

namespace {

mid_section product_section(const card_description& d)
{
    mid_section section{mid_product,
                        {mid_text(1, d.product_name), mid_int(2, 1, 1), mid_int(3, 1, 1), mid_text(4, d.part_number),
                         mid_text(10, d.product_number), mid_text(11, d.min_driver_version), mid_text(13, d.uuid)}};
    if (!d.oem_serial_number.empty())
        section.elements.push_back(mid_text(7, d.oem_serial_number));
    return section;
}

mid_section controller_section(const card_description& d)
{
    mid_section section{mid_controller,
                      {mid_int(1, d.capacity_mb), mid_int(2, d.sector_size), mid_int(3, d.endurance),
                       mid_int(11, d.block_range_base, 2), mid_int(12, d.block_range_count, 2),
                       mid_int(15, d.nand_module_mask, 1), mid_int(19, d.bank_limit ? d.bank_limit : d.banks),
                       mid_int(23, d.max_capacity_mb), mid_int(25, d.pads_per_bank), mid_int(26, d.banks),
                       mid_int(27, d.dies_per_target), mid_int(28, 1),
                       mid_blob(29, bytes(d.pads_per_bank, 3)), mid_int(30, 100000000), mid_int(31, 1, 1)}};
    // Without the two-plane element the driver has no preference (2).
    if (d.two_plane_request != 2)
        section.elements.push_back(mid_int(4, d.two_plane_request, 1));
    return section;
}

mid_section nand_section(const card_description& d)
{
    bytes equalization(31, 0);
    equalization[0] = 3;
    return {mid_nand,
            {mid_blob(7, equalization), mid_int(10, 10, 2), mid_int(11, 300, 2), mid_int(12, 1, 1),
             mid_int(13, 1, 1), mid_int(14, 1, 1), mid_int(19, 0, 1), mid_blob(20, d.nand_id),
             mid_blob(21, bytes{0, 0, 0, 0})}};
}

mid_section board_section(const std::string& serial, std::uint16_t type, std::uint8_t power_cut)
{
    return {mid_board,
            {mid_text(1, serial), mid_int(2, 1, 1), mid_int(3, type, 2), mid_int(4, 1, 1), mid_int(6, 2000),
             mid_int(7, power_cut, 1), mid_int(8, 1, 1)}};
}

}  // namespace

std::map<bytes, bytes> mid_images(const card_description& d)
{
    bytes controller = mid_record_build({product_section(d), controller_section(d), nand_section(d)});
    if (d.broken_mid)
        controller[5] ^= 0x5A;  // the check value no longer matches the first section
    bytes nand = mid_record_build({nand_section(d)});
    bytes own_board = mid_record_build({board_section(d.board_serial, d.board_type, d.power_cut_capability)});
    controller.insert(controller.end(), nand.begin(), nand.end());
    controller.insert(controller.end(), own_board.begin(), own_board.end());
    return {{controller_address(), controller},
            {adapter_address(), mid_record_build({board_section(d.adapter_serial, d.adapter_board_type, d.power_cut_capability)})}};
}

bytes sensor_table(const std::map<std::uint8_t, std::int32_t>& readings)
{
    bytes table;
    for (const auto& [id, value] : readings) {
        table.push_back(id);
        std::uint8_t le[4];
        put_le32(le, static_cast<std::uint32_t>(value));
        table.insert(table.end(), le, le + 4);
    }
    return table;
}

bytes board_info_image(const card_description& description)
{
    // The firmware the card runs, as major, minor and micro words and the
    // build's revision word; the archive is named after the same version.
    const std::uint32_t v = description.firmware_version;
    const std::uint32_t major = (v >> 20) & 0x3FF, minor = (v >> 10) & 0x3FF, micro = v & 0x3FF;
    const std::uint32_t words[8] = {major, minor, micro, 0, 0, 0, 0, description.build_word};
    const std::string archive =
        "tarvex_fw_" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro) + ".bin";
    return board_info_build(words, archive, "Tarvex controller firmware");
}

bytes mgmt_directory_image(const card_description&)
{
    // Two rows of a 64-bit matrix and two groups of table values.
    bytes matrix = ecc1_matrix_payload(2, 64, {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                               0x55555555, 0x66666666, 0x77777777, 0x88888888});
    bytes table = ecc1_table_payload(2, bytes{0x07, 0x10, 0x20, 0x30, 0x40, 0x00, 0x11, 0x22, 0x33, 0x44});
    bytes image = ecc1_entry_build(0, matrix);
    bytes second = ecc1_entry_build(1, table);
    image.insert(image.end(), second.begin(), second.end());
    // The engine microcode archive for firmware 8.7.2 up to 8.8.0: one image
    // per engine variant kind, version 0.1.2, revision 676.
    bytes archive;
    for (std::uint32_t kind : {0x10100u, 0x20100u, 0x100u}) {
        bytes one = nce_image_build(kind, 0x000102, 676, {{1, {0x1000, 0xA5A5A5A5, 0x5A5A5A5A}}, {2, {0x6E6F7465}}});
        archive.insert(archive.end(), one.begin(), one.end());
    }
    mgmt_record microcode{0, archive, {0x801C02, 0x802000}};
    return mgmt_directory_build({microcode, {1, image}});
}

}  // namespace qvo::card

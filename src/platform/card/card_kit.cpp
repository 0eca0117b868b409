#include "platform/card/card_kit.h"

#include <algorithm>
#include <stdexcept>

namespace qvo::card {

std::uint16_t crc16_ccitt(const std::uint8_t* data, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

void put_le16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_le32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_le32(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

mid_element mid_int(std::uint8_t tag, std::uint32_t value, std::size_t width)
{
    mid_element element{tag, bytes(width)};
    for (std::size_t i = 0; i < width && i < 4; ++i)
        element.value[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return element;
}

mid_element mid_text(std::uint8_t tag, const std::string& text)
{
    return mid_element{tag, bytes(text.begin(), text.end())};
}

mid_element mid_blob(std::uint8_t tag, bytes value) { return mid_element{tag, std::move(value)}; }

bytes mid_section_encode(const mid_section& section)
{
    bytes body;
    for (const auto& element : section.elements) {
        if (element.value.size() > 255)
            throw std::length_error("manufacturing data element longer than 255 bytes");
        body.push_back(element.tag);
        body.push_back(static_cast<std::uint8_t>(element.value.size()));
        body.insert(body.end(), element.value.begin(), element.value.end());
    }
    bytes out(4 + body.size() + 2);
    out[0] = 2;
    out[1] = section.kind;
    put_le16(&out[2], static_cast<std::uint16_t>(body.size() + 2));
    std::copy(body.begin(), body.end(), out.begin() + 4);
    put_le16(&out[4 + body.size()], crc16_ccitt(body.data(), body.size()));
    return out;
}

bytes mid_record_build(const std::vector<mid_section>& sections)
{
    bytes record(mid_record_size, 0xFF);
    std::size_t offset = 0;
    for (const auto& section : sections) {
        bytes encoded = mid_section_encode(section);
        if (offset + encoded.size() >= mid_record_size)
            throw std::length_error("manufacturing data sections exceed one record");
        std::copy(encoded.begin(), encoded.end(), record.begin() + static_cast<long>(offset));
        offset += encoded.size();
    }
    return record;
}

bytes board_info_build(const std::uint32_t (&words)[8], const std::string& archive_name,
                       const std::string& archive_description)
{
    bytes block(board_info_size, 0);
    put_le32(&block[0], board_info_magic);
    for (int i = 0; i < 8; ++i)
        put_le32(&block[8 + 4 * i], words[i]);
    std::copy_n(archive_name.begin(), std::min<std::size_t>(archive_name.size(), 63), block.begin() + 40);
    std::copy_n(archive_description.begin(), std::min<std::size_t>(archive_description.size(), 63),
                block.begin() + 104);
    return block;
}

bytes device_info_build(const device_info& info)
{
    bytes record(device_info_size, 0);
    record[1] = info.device_class;
    put_le32(&record[3], info.capabilities);
    record[12] = info.sub_device_count;
    record[14] = info.sub_device_bitmap;
    put_le32(&record[15], info.app_version);
    put_le32(&record[19], info.boot_version);
    return record;
}

bytes mgmt_directory_build(const std::vector<mgmt_record>& records)
{
    bytes out;
    for (const auto& record : records) {
        bytes header(48, 0);
        put_le32(&header[0], 0x02281989);
        put_le32(&header[4], 1);
        put_le32(&header[8], static_cast<std::uint32_t>(48 + record.body.size()));
        put_le32(&header[12], record.identifier);
        put_le32(&header[16], record.extra[0]);
        put_le32(&header[20], record.extra[1]);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), record.body.begin(), record.body.end());
    }
    return out;
}

bytes nce_image_build(std::uint32_t flags, std::uint32_t version, std::uint32_t revision,
                      const std::vector<nce_section>& sections)
{
    bytes payload;
    auto word = [&](std::uint32_t w) {
        std::uint8_t le[4];
        put_le32(le, w);
        payload.insert(payload.end(), le, le + 4);
    };
    for (const auto& section : sections) {
        word(section.type);
        word(static_cast<std::uint32_t>(section.words.size()));
        for (auto w : section.words)
            word(w);
    }
    word(0);
    word(0);
    bytes image(28, 0);
    put_le32(&image[0], 0x11A2BFDC);
    put_le32(&image[8], static_cast<std::uint32_t>(payload.size()));
    put_le32(&image[12], flags);
    put_le32(&image[16], version);
    put_le32(&image[20], revision);
    put_le32(&image[24], crc16_ccitt(payload.data(), payload.size() % 65536));
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

bytes ecc1_entry_build(std::uint32_t identifier, const bytes& payload, std::uint32_t version)
{
    bytes entry(20, 0);
    put_le32(&entry[0], version);
    put_le32(&entry[4], 0xBEEFCAFE);
    put_le32(&entry[8], identifier);
    put_le32(&entry[12], static_cast<std::uint32_t>(payload.size()));
    put_le32(&entry[16], crc16_ccitt(payload.data(), payload.size() % 65536));
    entry.insert(entry.end(), payload.begin(), payload.end());
    return entry;
}

bytes ecc1_matrix_payload(std::uint32_t rows, std::uint32_t bits, const std::vector<std::uint32_t>& words)
{
    bytes payload(24, 0);
    put_le32(&payload[16], rows);
    put_le32(&payload[20], bits);
    for (auto w : words) {
        std::uint8_t le[4];
        put_le32(le, w);
        payload.insert(payload.end(), le, le + 4);
    }
    return payload;
}

bytes ecc1_table_payload(std::uint32_t m, const bytes& groups)
{
    bytes payload(24, 0);
    put_le32(&payload[12], static_cast<std::uint32_t>(groups.size() / 5));
    put_le32(&payload[16], m);
    payload.insert(payload.end(), groups.begin(), groups.end());
    return payload;
}

}  // namespace qvo::card

#include "driver/port/card_kinfo.h"

#include <cstring>

#include "driver/ctrl/ctrl_print.h"
#include "driver/port/kinfo.h"

namespace qvo::driver {

namespace {

pipeline_dev* pd_of(void* user) { return static_cast<kqvo_card_context*>(user)->control.pd; }

int bus_id_print(void* user, std::uint32_t, kinfo_buffer* out)
{
    kinfo_printf(out, "%s\n", static_cast<kqvo_card_context*>(user)->control.bus_id);
    return 0;
}

int client_print(void*, std::uint32_t, kinfo_buffer* out)
{
    kinfo_printf(out, "\n");  // no client before the block device attaches
    return 0;
}

int program_print(void*, std::uint32_t, kinfo_buffer* out)
{
    kinfo_printf(out, "programs issued: %20llu\npage pads:       %20llu\npage pad bytes:  %20llu\n", 0ull, 0ull, 0ull);
    return 0;
}

int firmware_print(void* user, std::uint32_t, kinfo_buffer* out)
{
    kinfo_printf(out, "%d\n", static_cast<int>(pd_of(user)->nand.firmware_version));
    return 0;
}

int board_info_print(void* user, std::uint32_t, kinfo_buffer* out)
{
    const nand_dev& nd = pd_of(user)->nand;
    kinfo_printf(out, "Veltrano %s\n", nd.mid.product_name);
    std::uint64_t bytes = static_cast<std::uint64_t>(nd.pages_per_block) * nd.page_size * nd.erase_blocks;
    kinfo_printf(out, "   Size:         %d GBytes unformatted\n", static_cast<int>((bytes + (1ull << 29)) >> 30));
    kinfo_printf(out, "   Product:      %s\n", nd.mid.product_name);
    kinfo_printf(out, "   SN:           %s\n", nd.mid.board_serial);
    kinfo_printf(out, "   UUID:         %s\n", nd.mid.product_uuid);
    kinfo_printf(out, "   Curr FW Ver:  %d\n", static_cast<int>(ctrl_reg_read(nd.regs, 0x1208)));
    std::uint32_t raw = ctrl_reg_read(nd.regs, 0x1314);
    auto celsius = [](std::uint32_t v) { return static_cast<std::int8_t>(static_cast<int>((v * 504) / 65536) - 273); };
    int average = celsius(raw & 0xFFFF);
    int maximum = celsius(raw >> 16);
    kinfo_printf(out, "   Internal temp: %d C avg, %d C max\n", average, maximum);
    if (average >= static_cast<int>(nd.mid.temp_range_c) - 7)
        kinfo_printf(out, "     *** temperature over threshold, please increase your BIOS fan speed settings\n");
    return 0;
}

int ecc_print(void* user, std::uint32_t, kinfo_buffer* out)
{
    const nand_dev& nd = pd_of(user)->nand;
    kinfo_printf(out, "ecc errors: %llu\n", static_cast<unsigned long long>(nd.ecc_errors));
    kinfo_printf(out, "total requests enter retry: %llu\n", static_cast<unsigned long long>(nd.retry_requests));
    kinfo_printf(out, "total parity substitutions: %llu\n", static_cast<unsigned long long>(nd.parity_substitutions));
    return 0;
}

int interval_ecc_print(void* user, std::uint32_t, kinfo_buffer* out)
{
    nand_dev& nd = pd_of(user)->nand;
    const std::uint64_t now[3] = {nd.ecc_errors, nd.retry_requests, nd.parity_substitutions};
    kinfo_printf(out, "ecc errors: %llu\n", static_cast<unsigned long long>(now[0] - nd.interval_ecc[0]));
    kinfo_printf(out, "total requests enter retry: %llu\n", static_cast<unsigned long long>(now[1] - nd.interval_ecc[1]));
    kinfo_printf(out, "total parity substitutions: %llu\n",
                 static_cast<unsigned long long>(now[2] - nd.interval_ecc[2]));
    // Only the filling pass moves the mark, so that the size query and the
    // read that follows it print the same text.
    if (out->base)
        std::memcpy(nd.interval_ecc, now, sizeof now);
    return 0;
}

int bus_enumerated_print(void* user, std::uint32_t, kinfo_buffer* out)
{
    kinfo_printf(out, "%s\n", pd_of(user)->bus_present ? "yes" : "no");
    return 0;
}

int upsets_print(void* user, std::uint32_t, kinfo_buffer* out)
{
    const std::uint32_t* u = pd_of(user)->nand.upsets;
    kinfo_printf(out, "SBEU  : %d\nSBEU-F: %d\nMBEU  : %d\n", static_cast<int>(u[0]), static_cast<int>(u[1]),
                 static_cast<int>(u[2]));
    return 0;
}

int irqs_print(void* user, std::uint32_t, kinfo_buffer* out)
{
    // Message-signalled vectors have no interrupt line to show.
    auto* context = static_cast<kqvo_card_context*>(user);
    if (context->interrupt_count != 0 || context->message_interrupts != 0)
        kinfo_printf(out, "not available.\n");
    else
        kinfo_printf(out, "%u\n", 0u);
    return 0;
}

int empty_print(void*, std::uint32_t, kinfo_buffer*) { return 0; }

int sim_int_access(void* user, std::uint32_t code, kinfo_value* read, const kinfo_value*)
{
    auto* context = static_cast<kqvo_card_context*>(user);
    if (code == kinfo_read_code) {
        std::uint32_t zero = 0;
        std::memcpy(read->data, &zero, 4);
        return 0;
    }
    // Runs the interrupt routine once when a completion ring holds a record;
    // a card whose channel did not start has no rings.
    bool ran = false;
    for (void* ring : context->control.pd->nand.rings)
        if (*static_cast<std::uint32_t*>(ring) != 0xFFAA55FF)
            ran = true;
    ctrl_print(ctrl_info, "%s: polling interrupts = %s.", context->control.pd->control_name, ran ? "true" : "false");
    return 0;
}

}  // namespace

int nand_dev_kinfo_init(kqvo_card_context* context)
{
    pipeline_dev* pd = context->control.pd;
    // The tree starts with the driver; a card coming up first starts it.
    if (int rc = kinfo_init(); rc != 0)
        return rc;
    kinfo_node* card = nullptr;
    if (int rc = kinfo_create_dir(nullptr, pd->control_name, &card); rc != 0)
        return rc;
    context->control.kinfo_dir = card;
    pd->kinfo_dir = card;
    nand_dev& nd = pd->nand;
    kinfo_node *nand_node = nullptr, *channels = nullptr, *channel = nullptr, *geom = nullptr, *tarvex = nullptr;
    if (int rc = kinfo_create_dir(card, "nand_dev", &nand_node); rc != 0)
        return rc;
    kinfo_create_file(nand_node, "bus_id", bus_id_print, context);
    if (int rc = kinfo_create_dir(nand_node, "channels", &channels); rc != 0)
        return rc;
    if (int rc = kinfo_create_dir(channels, "0", &channel); rc != 0)
        return rc;
    kinfo_create_file(channel, "client", client_print, context);
    if (int rc = kinfo_create_dir(channel, "geom", &geom); rc != 0)
        return rc;
    kinfo_create_u32(geom, "num-erase-blocks", &nd.erase_blocks);
    kinfo_create_u32(geom, "block-num-pages", &nd.pages_per_block);
    kinfo_create_u32(geom, "page-size", &nd.page_size);
    kinfo_create_u32(geom, "planes", &nd.planes);
    kinfo_create_u32(geom, "data-pads", &nd.data_pads);
    kinfo_create_u32(geom, "total-pads", &nd.total_pads);
    kinfo_create_u32(geom, "banks", &nd.banks);
    kinfo_create_u32(geom, "ecc_chunk_size", &nd.ecc_chunk_size);
    kinfo_create_u32(geom, "ecc_chunk_size_raw", &nd.ecc_chunk_size_raw);
    kinfo_create_u32(geom, "ecc_hw_correction", &nd.ecc_hw_correction);

    if (int rc = kinfo_create_dir(card, "tarvex", &tarvex); rc != 0)
        return rc;
    kinfo_create_file(tarvex, "program", program_print, context);
    kinfo_create_file(tarvex, "firmware_version", firmware_print, context);
    kinfo_create_file(tarvex, "bus_id", bus_id_print, context);
    kinfo_create_file(tarvex, "board_info", board_info_print, context);
    kinfo_create_file(tarvex, "ecc", ecc_print, context);
    kinfo_create_file(tarvex, "interval-ecc", interval_ecc_print, context);
    kinfo_create_file(tarvex, "bus_enumerated", bus_enumerated_print, context);
    kinfo_create_file(tarvex, "fpga_upsets", upsets_print, context);
    kinfo_create_file(tarvex, "read_stats", ecc_print, context);
    kinfo_create_file(tarvex, "irqs", irqs_print, context);
    kinfo_create_file(tarvex, "irq_mapping", empty_print, context);
    kinfo_create_value(tarvex, "sim_int", kinfo_u32, 4, 0666, context, sim_int_access);
    return 0;
}

void nand_dev_kinfo_fini(kqvo_card_context* context)
{
    if (context->control.pd)
        context->control.pd->kinfo_dir = nullptr;
    kinfo_destroy_node(&context->control.kinfo_dir);
}

}  // namespace qvo::driver

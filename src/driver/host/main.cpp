// nimbrel_kbl4: the driver host. Loads the driver through its entry point,
// brings up each simulated card through the driver, then waits for SIGINT or
// SIGTERM and unloads the driver cleanly (cards taken down, driver-wide state
// released). A card that fails to start is logged and left without a driver;
// the host keeps serving the others.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "driver/card/kqvo_driver.h"
#include "driver/host/host_log.h"
#include "driver/host/host_options.h"
#include "platform/kernel/control_server.h"
#include "platform/kernel/host.h"
#include "platform/kernel/registry_view.h"
#include "platform/places/places.h"

#include "driver/host/first_start.h"
#ifdef QVO_HOST_WITH_DISKS
#include "platform/disk/disk_stack.h"
#endif
#ifdef QVO_HOST_WITH_CARDS
#include "platform/card/card_description.h"
#include "platform/card/sim_card.h"
#endif

namespace host = qvo::driver_host;

namespace {

std::string hex_status(qvo::kernel::NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

#ifdef QVO_HOST_WITH_CARDS
// The cards of the command line, in bus order; false after logging a file
// that cannot be read. A card whose media folder another card holds (two
// descriptions with one board serial) is logged and left out; the others run.
bool make_cards(const host::host_options& options,
                std::vector<std::shared_ptr<qvo::kernel::sim_pci_function>>* cards) {
    unsigned bus = 5;
    auto place = [&](qvo::card::card_description description) {
        char location[16];
        std::snprintf(location, sizeof location, "0000:%02x:00.0", bus++);
        description.location = location;
        try {
            cards->push_back(std::make_shared<qvo::card::sim_card>(std::move(description)));
        } catch (const std::runtime_error& e) {
            host::host_log_line(std::string("card ") + location + " not started: " + e.what());
        }
    };
    for (const auto& file : options.card_files) {
        qvo::card::card_description description;
        try {
            description = qvo::card::load_card_description(file);
        } catch (const std::exception& e) {
            host::host_log_line("card file " + file.string() + ": " + e.what());
            return false;
        }
        place(std::move(description));
    }
    // Default cards are boards of one kind, each with its own serials.
    const int defaults =
        options.default_cards >= 0 ? options.default_cards : (options.card_files.empty() ? 1 : 0);
    for (int i = 0; i < defaults; ++i)
        place(qvo::card::default_card_description(static_cast<unsigned>(i)));
    return true;
}
#else
bool make_cards(const host::host_options& options,
                std::vector<std::shared_ptr<qvo::kernel::sim_pci_function>>*) {
    if (!options.card_files.empty() || options.default_cards > 0)
        host::host_log_line("this build has no simulated card; running without cards");
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    host::host_options options;
    std::string error;
    if (!host::parse_host_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "nimbrel_kbl4: %s\n\n%s", error.c_str(), host::host_usage);
        return 2;
    }
    if (options.help) {
        std::fputs(host::host_usage, stdout);
        return 0;
    }

    // Every thread the driver starts inherits the blocked signals, so only
    // the sigwait below takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        if (options.log_file.empty())
            options.log_file = qvo::platform::state_dir() / "nimbrel_kbl4.log";
        qvo::platform::device_dir();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "nimbrel_kbl4: %s\n", e.what());
        return 1;
    }
    if (!host::host_log_open(options.log_file, !options.quiet, &error)) {
        std::fprintf(stderr, "nimbrel_kbl4: cannot open the log: %s\n", error.c_str());
        return 1;
    }

    std::vector<std::shared_ptr<qvo::kernel::sim_pci_function>> cards;
    if (!make_cards(options, &cards)) {
        host::host_log_close();
        return 1;
    }

    qvo::kernel::control_server_set_connection_limit(options.max_connections);
#ifdef QVO_HOST_WITH_DISKS
    qvo::disk::disk_stack_install();
#endif
    qvo::kernel::driver_host driver_host;
    const auto status = driver_host.load(kqvo_driver_entry, qvo::kernel::driver_service_path);
    if (!qvo::kernel::nt_success(status)) {
        host::host_log_line("driver entry failed with status " + hex_status(status));
        host::host_log_close();
        return 1;
    }
    host::host_log_line("driver loaded");
    // The cards start together, as the platform starts the devices of a bus.
    const auto card_statuses = driver_host.add_cards(cards);
    for (std::size_t i = 0; i < cards.size(); ++i)
        host::host_log_line("card " + cards[i]->location() +
                            (qvo::kernel::nt_success(card_statuses[i])
                                 ? " started"
                                 : " not started: status " + hex_status(card_statuses[i])));
    if (options.format_blank)
        for (const auto& blank : host::format_blank_cards())
            host::host_log_line("card " + blank.card + " was blank: " +
                                (blank.error == 0
                                     ? std::string("formatted with its defaults and attached")
                                     : (blank.formatted ? "formatted, attach failed with error "
                                                        : "format failed with error ") +
                                           std::to_string(blank.error)));
#ifdef QVO_HOST_WITH_DISKS
    for (const auto& name : host::exposed_disk_names())
        host::host_log_line("disk " + name + " at " + qvo::disk::disk_nbd_uri(name));
#endif
    host::host_log_line("running with " + std::to_string(driver_host.card_count()) +
                        " card(s); SIGINT or SIGTERM unloads the driver");

    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    host::host_log_line(std::string("stopping on ") +
                        (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
    driver_host.unload();
    host::host_log_line("driver unloaded");
    host::host_log_close();
    return 0;
}

#include "lib/qvo_mgmt_server/repository/general/general_cfg.h"

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/general/config_repository.h"

namespace qvo {

namespace {
const std::string section = "general";
constexpr int missing = -1;
}  // namespace

std::string operational_mode_to_string(int mode) {
    switch (mode) {
        case 0: return "DEFAULT";
        case 1: return "VCENTER";
        case 2: return "PELLIX";
        default: return "?unknown";
    }
}

general_cfg_impl::general_cfg_impl() : logger_(log4cxx::Logger::getLogger("general_cfg")) {}

general_cfg_impl::~general_cfg_impl() {
    url_changed_.disconnect_all_slots();
    designated_host_set_.disconnect_all_slots();
    designated_host_cleared_.disconnect_all_slots();
}

int general_cfg_impl::read_int(const std::string& key) {
    auto store = config_repository::instance();
    return store ? store->get_config_key_int_value(section, key) : missing;
}

int general_cfg_impl::read_int_with_fallback(const std::string& key) {
    const int value = read_int(key);
    return value != missing ? value : read_int(key + "_default");
}

int general_cfg_impl::read_int_default(const std::string& key, int default_value) {
    auto store = config_repository::instance();
    return store ? store->get_config_key_int_value(section, key, default_value) : default_value;
}

std::string general_cfg_impl::read_text(const std::string& key) {
    auto store = config_repository::instance();
    return store ? store->get_config_key_str_value(section, key) : std::string();
}

void general_cfg_impl::write_int(const std::string& key, int value) {
    if (auto store = config_repository::instance())
        store->set_config_key_int_value(section, key, value);
}

void general_cfg_impl::write_text(const std::string& key, const std::string& value) {
    if (auto store = config_repository::instance())
        store->set_config_key_str_value(section, key, value);
}

namespace {
// A boolean with fallback: a value in neither row reads false, not as the
// -1 that marks it missing.
bool flag(int value) {
    return value != missing && value != 0;
}
const char* bit(bool value) {
    return value ? "1" : "0";
}
}  // namespace

bool general_cfg_impl::get_validate_hostname() {
    return read_int("validate_hostname") > 0;
}

void general_cfg_impl::set_validate_hostname(bool value) {
    MSRV_LOG_DEBUG(logger_, std::string("setting validate hostname to ") + bit(value));
    write_int("validate_hostname", value ? 1 : 0);
}

bool general_cfg_impl::get_advertise() {
    return flag(read_int_with_fallback("advertise"));
}

void general_cfg_impl::set_advertise(bool value) {
    MSRV_LOG_DEBUG(logger_, std::string("set_advertise to ") + bit(value));
    write_int("advertise", value ? 1 : 0);
}

bool general_cfg_impl::get_remote_enabled() {
    return flag(read_int_with_fallback("remote_enabled"));
}

void general_cfg_impl::set_remote_enabled(bool value) {
    if (get_remote_enabled() == value) return;
    MSRV_LOG_DEBUG(logger_, std::string("setting remote enabled to ") + bit(value));
    write_int("remote_enabled", value ? 1 : 0);
    url_changed_(url_component::remote_enabled);
}

operational_mode::enumeration general_cfg_impl::get_operational_mode() {
    const int value = read_int_with_fallback("operational_mode");
    return static_cast<operational_mode::enumeration>(value == missing ? 0 : value);
}

void general_cfg_impl::set_operational_mode(operational_mode::enumeration mode) {
    MSRV_LOG_DEBUG(logger_, "setting operational mode to " + operational_mode_to_string(mode));
    write_int("operational_mode", mode);
}

std::string general_cfg_impl::get_host() {
    return read_text("host");
}

void general_cfg_impl::set_host(const std::string& host) {
    if (get_host() == host) return;
    MSRV_LOG_DEBUG(logger_, "setting host to " + host);
    write_text("host", host);
    url_changed_(url_component::host);
}

std::string general_cfg_impl::get_designated_host() {
    return read_text("user_assigned_primary_address");
}

void general_cfg_impl::set_designated_host(const std::string& host, bool notify) {
    const auto before = get_designated_host();
    if (before == host) return;
    MSRV_LOG_DEBUG(logger_, "setting designated host ('user_assigned_primary_address') to " + host);
    write_text("user_assigned_primary_address", host);
    if (!notify) return;
    if (!host.empty())
        designated_host_set_(host);
    else
        designated_host_cleared_(before);
}

int general_cfg_impl::get_port() {
    return read_int_with_fallback("port");
}

void general_cfg_impl::set_port(int port) {
    if (get_port() == port) return;
    MSRV_LOG_DEBUG(logger_, "set_port to " + std::to_string(port));
    write_int("port", port);
    url_changed_(url_component::port);
}

std::string general_cfg_impl::get_address_list() {
    return read_text("address_list");
}

void general_cfg_impl::set_address_list(const std::string& list, bool notify) {
    if (get_address_list() == list) return;
    if (!list.empty()) {
        MSRV_LOG_DEBUG(logger_, "setting host address list to " + list);
        write_text("address_list", list);
    } else {
        MSRV_LOG_DEBUG(logger_, "Resetting host address list.");
        write_text("address_list", "");
        MSRV_LOG_DEBUG(logger_, "Clearing user designated host address.");
        write_text("user_assigned_primary_address", "");
    }
    if (notify) url_changed_(url_component::address_list);
}

int general_cfg_impl::get_agent_push_interval() {
    return read_int_with_fallback("push_interval");
}

void general_cfg_impl::set_agent_push_interval(int seconds) {
    MSRV_LOG_DEBUG(logger_, "set_agent_push_interval to " + std::to_string(seconds));
    write_int("push_interval", seconds);
}

boost::logic::tribool general_cfg_impl::get_external_pki() {
    const int value = read_int("external_pki");
    if (value == missing) return boost::logic::indeterminate;
    return value != 0;
}

void general_cfg_impl::set_external_pki(bool value) {
    MSRV_LOG_DEBUG(logger_, std::string("setting external pki to ") + bit(value));
    write_int("external_pki", value ? 1 : 0);
}

std::string general_cfg_impl::get_private_key() {
    return read_text("private_key");
}

void general_cfg_impl::set_private_key(const std::string& name) {
    MSRV_LOG_DEBUG(logger_, "setting private_key (name not logged)");
    write_text("private_key", name);
}

std::string general_cfg_impl::get_ssl_cert() {
    return read_text("ssl_cert");
}

void general_cfg_impl::set_ssl_cert(const std::string& name) {
    MSRV_LOG_DEBUG(logger_, "setting ssl_cert to " + name);
    write_text("ssl_cert", name);
}

std::string general_cfg_impl::get_ca_chain() {
    return read_text("ca_chain");
}

void general_cfg_impl::set_ca_chain(const std::string& name) {
    MSRV_LOG_DEBUG(logger_, "setting ca_chain to " + name);
    write_text("ca_chain", name);
}

bool general_cfg_impl::get_first_time_setup_completed() {
    return read_int_default("first_time_setup_completed", 0) != 0;
}

void general_cfg_impl::set_first_time_setup_completed(bool value) {
    MSRV_LOG_DEBUG(logger_, std::string("setting first time setup to ") + bit(value));
    write_int("first_time_setup_completed", value ? 1 : 0);
}

bool general_cfg_impl::get_automatically_authorize_agents() {
    return read_int_default("automatically_authorize_agents", 0) != 0;
}

void general_cfg_impl::set_automatically_authorize_agents(bool value) {
    MSRV_LOG_DEBUG(logger_, std::string("setting automatically authorize agents ") + bit(value));
    write_int("automatically_authorize_agents", value ? 1 : 0);
}

bool general_cfg_impl::get_history_repaired_mg7010() {
    return read_int_default("history_repaired_mg7010", 0) != 0;
}

void general_cfg_impl::set_history_repaired_mg7010(bool value) {
    MSRV_LOG_DEBUG(logger_, std::string("setting history repaired (mg-7010) ") + bit(value));
    write_int("history_repaired_mg7010", value ? 1 : 0);
}

std::string general_cfg_impl::get_server_uuid() {
    return read_text("server_uuid");
}

void general_cfg_impl::set_server_uuid(const std::string& uuid) {
    MSRV_LOG_DEBUG(logger_, "setting server_uuid to " + uuid);
    write_text("server_uuid", uuid);
}

int general_cfg_impl::get_attr_history_dtl() {
    return read_int("attr_history_dtl");
}

void general_cfg_impl::set_attr_history_dtl(int days) {
    MSRV_LOG_DEBUG(logger_, "setting attr history days to live: " + std::to_string(days));
    write_int("attr_history_dtl", days);
}

boost::signals2::connection general_cfg_impl::connect_url_changed(
    const std::function<void(const url_component&)>& handler) {
    return url_changed_.connect(handler);
}

boost::signals2::connection general_cfg_impl::connect_designated_host_set(
    const std::function<void(const std::string&)>& handler) {
    return designated_host_set_.connect(handler);
}

boost::signals2::connection general_cfg_impl::connect_designated_host_cleared(
    const std::function<void(const std::string&)>& handler) {
    return designated_host_cleared_.connect(handler);
}

}  // namespace qvo

// The typed settings of section "general" of the configuration store. Every
// getter reads the store (no cache), every setter writes it. The settings
// that make up the server's URLs announce a change through signals, emitted
// on the setter's thread after the write, to handlers in connection order.
//
// Read rules: "with fallback" reads <key>, then <key>_default; a boolean
// read that finds neither row is false. "With default 0" reads 0 for a
// missing row. Text reads give an empty text for a missing row.
//
// Thread safety: no lock of its own; the store serialises each access. Each
// instance has its own signals.
#pragma once

#include <log4cxx/logger.h>
#include <boost/logic/tribool.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <string>

namespace qvo {

namespace operational_mode {
enum enumeration : int { DEFAULT = 0, VCENTER = 1, PELLIX = 2 };
}
// 0 "DEFAULT", 1 "VCENTER", 2 "PELLIX", else "?unknown".
std::string operational_mode_to_string(int mode);

class general_cfg {
public:
    enum class url_component : int { remote_enabled = 0, host = 1, address_list = 2, port = 3 };

    virtual ~general_cfg() = default;
    virtual bool get_validate_hostname() = 0;
    virtual void set_validate_hostname(bool value) = 0;
    virtual bool get_advertise() = 0;
    virtual void set_advertise(bool value) = 0;
    virtual bool get_remote_enabled() = 0;
    virtual void set_remote_enabled(bool value) = 0;
    virtual operational_mode::enumeration get_operational_mode() = 0;
    virtual void set_operational_mode(operational_mode::enumeration mode) = 0;
    virtual std::string get_host() = 0;
    virtual void set_host(const std::string& host) = 0;
    virtual void set_designated_host(const std::string& host, bool notify) = 0;
    virtual std::string get_designated_host() = 0;
    virtual int get_port() = 0;
    virtual void set_port(int port) = 0;
    virtual std::string get_address_list() = 0;
    virtual void set_address_list(const std::string& list, bool notify) = 0;
    virtual int get_agent_push_interval() = 0;
    virtual void set_agent_push_interval(int seconds) = 0;
    virtual boost::logic::tribool get_external_pki() = 0;
    virtual void set_external_pki(bool value) = 0;
    virtual std::string get_private_key() = 0;
    virtual void set_private_key(const std::string& name) = 0;
    virtual std::string get_ssl_cert() = 0;
    virtual void set_ssl_cert(const std::string& name) = 0;
    virtual std::string get_ca_chain() = 0;
    virtual void set_ca_chain(const std::string& name) = 0;
    virtual bool get_first_time_setup_completed() = 0;
    virtual void set_first_time_setup_completed(bool value) = 0;
    virtual bool get_automatically_authorize_agents() = 0;
    virtual void set_automatically_authorize_agents(bool value) = 0;
    virtual bool get_history_repaired_mg7010() = 0;
    virtual void set_history_repaired_mg7010(bool value) = 0;
    virtual std::string get_server_uuid() = 0;
    virtual void set_server_uuid(const std::string& uuid) = 0;
    virtual int get_attr_history_dtl() = 0;
    virtual void set_attr_history_dtl(int days) = 0;
    virtual boost::signals2::connection connect_url_changed(
        const std::function<void(const url_component&)>& handler) = 0;
    virtual boost::signals2::connection connect_designated_host_set(
        const std::function<void(const std::string&)>& handler) = 0;
    virtual boost::signals2::connection connect_designated_host_cleared(
        const std::function<void(const std::string&)>& handler) = 0;
};

class general_cfg_impl : public general_cfg {
public:
    general_cfg_impl();
    ~general_cfg_impl() override;

    bool get_validate_hostname() override;
    void set_validate_hostname(bool value) override;
    bool get_advertise() override;
    void set_advertise(bool value) override;
    bool get_remote_enabled() override;
    void set_remote_enabled(bool value) override;
    operational_mode::enumeration get_operational_mode() override;
    void set_operational_mode(operational_mode::enumeration mode) override;
    std::string get_host() override;
    void set_host(const std::string& host) override;
    void set_designated_host(const std::string& host, bool notify) override;
    std::string get_designated_host() override;
    int get_port() override;
    void set_port(int port) override;
    std::string get_address_list() override;
    void set_address_list(const std::string& list, bool notify) override;
    int get_agent_push_interval() override;
    void set_agent_push_interval(int seconds) override;
    boost::logic::tribool get_external_pki() override;
    void set_external_pki(bool value) override;
    std::string get_private_key() override;
    void set_private_key(const std::string& name) override;
    std::string get_ssl_cert() override;
    void set_ssl_cert(const std::string& name) override;
    std::string get_ca_chain() override;
    void set_ca_chain(const std::string& name) override;
    bool get_first_time_setup_completed() override;
    void set_first_time_setup_completed(bool value) override;
    bool get_automatically_authorize_agents() override;
    void set_automatically_authorize_agents(bool value) override;
    bool get_history_repaired_mg7010() override;
    void set_history_repaired_mg7010(bool value) override;
    std::string get_server_uuid() override;
    void set_server_uuid(const std::string& uuid) override;
    int get_attr_history_dtl() override;
    void set_attr_history_dtl(int days) override;
    boost::signals2::connection connect_url_changed(
        const std::function<void(const url_component&)>& handler) override;
    boost::signals2::connection connect_designated_host_set(
        const std::function<void(const std::string&)>& handler) override;
    boost::signals2::connection connect_designated_host_cleared(
        const std::function<void(const std::string&)>& handler) override;

private:
    int read_int(const std::string& key);
    int read_int_with_fallback(const std::string& key);
    int read_int_default(const std::string& key, int default_value);
    std::string read_text(const std::string& key);
    void write_int(const std::string& key, int value);
    void write_text(const std::string& key, const std::string& value);

    boost::signals2::signal<void(const url_component&)> url_changed_;
    boost::signals2::signal<void(const std::string&)> designated_host_set_;
    boost::signals2::signal<void(const std::string&)> designated_host_cleared_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo

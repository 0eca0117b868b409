// The server's URLs. Owns the remote-access address list kept in the
// general settings ("[+|-]<address>[,...]"), merges it with the addresses and
// names found on the host's interfaces, derives the effective addresses and
// host names (the first is the primary host), builds the URLs and publishes
// them in the registry under "Software\<maker>\qvomsrv" ("url", "all_urls").
//
// Entry bits: 1 added ("+"), 2 removed ("-"), 4 IP literal, 8 found by the
// latest scan, 16 the host's fully qualified name. Only bits 1 and 2 are
// stored. An entry is effective when bit 2 is clear and bit 1 or 8 is set.
//
// Thread safety: a recursive lock guards the lists; scans and lookups run
// outside it. Change signals of the settings run on the setter's thread.
#pragma once

#include <log4cxx/logger.h>
#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/qvo_mgmt_server/remote/discovery/enum_net.h"
#include "lib/qvo_mgmt_server/repository/general/general_cfg.h"

namespace qvo {

struct address_entry {
    std::string address;
    unsigned flags = 0;
};

class msrv_url {
public:
    enum : unsigned { added = 1, removed = 2, ip_literal = 4, found = 8, fqdn = 16 };

    explicit msrv_url(std::shared_ptr<general_cfg> cfg,
                      std::shared_ptr<enum_net> net = std::make_shared<enum_net>());
    virtual ~msrv_url();

    virtual void refresh();
    virtual std::string get_url(const std::string& host);
    virtual std::string get_hostname();
    virtual int for_each_hostname(const std::function<int(unsigned, const std::string&)>& fn);
    virtual int for_each_address(const std::function<int(unsigned, const std::string&)>& fn);
    virtual bool validate_address_list(const std::string& list);
    virtual void scan_addresses();
    virtual void add_designated_address(const std::string& address, bool add);
    virtual void remove_designated_address(const std::string& address);
    virtual void write_urls_to_public_location();

    // Appends the accepted entries of `list`; false when any token was refused.
    static bool parse_address_list(const std::string& list, std::vector<address_entry>& out);
    static std::string to_list_text(const std::vector<address_entry>& entries);
    // The maker name of the registry ("oem" under Software\qvo\mgmt), else the default.
    static std::string maker_name();
    std::vector<std::string> all_urls();

private:
    void on_url_component_changed(general_cfg::url_component component);

    std::shared_ptr<general_cfg> cfg_;
    std::shared_ptr<enum_net> net_;
    std::recursive_mutex lock_;
    bool initialized_ = false;
    std::vector<std::string> addresses_;
    std::vector<std::string> host_names_;
    std::vector<address_entry> entries_;
    std::string local_host_;
    std::vector<boost::signals2::scoped_connection> connections_;
    log4cxx::LoggerPtr logger_;
};

}  // namespace qvo

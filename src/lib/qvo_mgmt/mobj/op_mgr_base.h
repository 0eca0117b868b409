// The base of the operation managers: object managers whose handlers are
// operation handlers and whose handler set is never discovered - it grows
// when a request creates an operation and shrinks when the operation is
// removed, which keeps the operation's last record for later lookups.
//
// Thread safety: register, remove and look-up serialise on hnds_lock; register
// holds it across the availability signal, the first refresh and the signal
// connection.
#pragma once

#include <map>

#include "lib/qvo_mgmt/mobj/mobj_mgr_base.h"
#include "lib/qvo_mgmt/mobj/op_hnd_base.h"

namespace qvo {

class veltra_data_mgr;

class op_mgr_base : public mobj_mgr_base {
public:
    explicit op_mgr_base(const veltra_data_mgr& data_mgr);

    // Creates an operation from a request record under `uuid`; empty with err
    // set on failure.
    virtual std::shared_ptr<op_hnd_base> create_operation_from_bucket(
        std::shared_ptr<mobj_bucket> request, std::shared_ptr<const std::string> uuid,
        qvo_error& err) = 0;
    // Unregisters the handler, keeps its last record and resets `hnd`.
    virtual void remove_operation_handler(std::shared_ptr<op_hnd_base>& hnd);
    // Sets the parent, lists and announces the handler (a sub-operation is
    // only prepared: its compound operation owns it), refreshes it once and
    // watches it.
    virtual void add_operation_handler(std::shared_ptr<op_hnd_base> hnd,
                                       std::shared_ptr<const std::string> parent_uuid);
    // The last record of a removed operation, or empty.
    virtual std::shared_ptr<mobj_bucket> get_removed_operation_data(const std::string& uuid);

    // An operation's record: the live handler's, else the last one kept.
    std::shared_ptr<mobj_bucket> get_object_bucket(const std::string& uuid) override;
    std::shared_ptr<mobj_bucket> get_object_typed_bucket(const std::string& uuid) override;

protected:
    const veltra_data_mgr& data_mgr;
    std::map<std::string, std::shared_ptr<mobj_bucket>> removed_operations;
    log4cxx::LoggerPtr op_logger;
};

}  // namespace qvo

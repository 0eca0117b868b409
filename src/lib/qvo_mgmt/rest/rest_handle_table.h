// The library-style handles a REST form hands out: opaque pointers, each
// naming one rest_handle the form keeps until it is closed.
//
// Guarded by its own mutex: handles are opened and closed on the update pass
// and on operation threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "lib/qvo_mgmt/rest/rest_handle.h"

namespace qvo {

class rest_handle_table {
public:
    // The opaque handle for `handle` (null for null).
    void* keep(std::shared_ptr<rest_handle> handle);
    // The handle behind an opaque one, or null.
    std::shared_ptr<rest_handle> find(void* opaque) const;
    // Takes the handle out of the table.
    std::shared_ptr<rest_handle> release(void* opaque);

private:
    mutable std::mutex lock_;
    std::map<void*, std::shared_ptr<rest_handle>> handles_;
};

}  // namespace qvo

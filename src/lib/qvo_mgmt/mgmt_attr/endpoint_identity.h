// Who the agent is on one server: its account name, its password, and
// whether another identity is the same account on the same server.
#pragma once

#include <memory>
#include <string>

namespace qvo {

class endpoint_identity {
public:
    virtual ~endpoint_identity() = default;
    // The account name; empty until known.
    virtual std::shared_ptr<const std::string> get_user() const = 0;
    virtual bool get_password(std::string& password) const = 0;
    virtual bool same_endpoint(const endpoint_identity& other) const = 0;
};

}  // namespace qvo

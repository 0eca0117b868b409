// The proxy server of the user's internet settings: the registry key
// "Software\Microsoft\Windows\CurrentVersion\Internet Settings" of the current
// user, whose "ProxyEnable" turns the proxy on and whose "ProxyServer" names
// it (a "host:port" text or a per-protocol list, which libcurl is given as
// read). Read afresh for every new connection handle, so a changed setting is
// picked up with the next one.
#pragma once

#include <log4cxx/logger.h>

#include <optional>
#include <string>

namespace qvo {

// The configured proxy text, or nothing when the proxy is off or its
// settings cannot be read (each case logged at debug level).
std::optional<std::string> read_internet_proxy(const log4cxx::LoggerPtr& logger);

// `proxy` with any "user:password@" removed, for logs.
std::string proxy_text_for_log(const std::string& proxy);

}  // namespace qvo

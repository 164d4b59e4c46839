#pragma once
// JSON conversions of the proxy: the lenient reader of "proxyConfiguration" into the raw record,
// the writer of the raw record, the writer of the platform's proxy configuration
// ({"host", "port", "exceptions", "useTLS"} in this order), and a strict reader straight into the
// platform's proxy configuration that raises ConfigError for anything missing or malformed.
//
// Stateless; any thread.

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <memory>

#include "quarn/secureio/ProxyConfig.h"
#include "shared/config/ProxyConfigData.h"

namespace zrb::config {

// Never fails: a value that is no object gives a record with every member absent (and an error
// log line); keys that do not convert are logged as warnings and left absent.
ProxyConfigData tag_invoke(boost::json::value_to_tag<ProxyConfigData>,
                           const boost::json::value& value);
// Only the present members.
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const ProxyConfigData& data);

}  // namespace zrb::config

namespace quarn::secureio {

void tag_invoke(boost::json::value_from_tag, boost::json::value& target, const ProxyConfig& proxy);

// Strict: "useTLS", "exceptions", "port" and "host" are all required. A failure logs
// "error parsing json: <key>: <reason>" and raises zrb::config::exception::ConfigError with
// "Invalid json configuration schema". The result is bound to no security context.
std::shared_ptr<ProxyConfig> tag_invoke(boost::json::value_to_tag<std::shared_ptr<ProxyConfig>>,
                                        const boost::json::value& value);

}  // namespace quarn::secureio

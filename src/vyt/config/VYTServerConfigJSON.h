#pragma once
// JSON conversions of the gateway's client socket time limits
// ("readWriteTimeoutInMilliseconds", "connectionReadWriteTimeoutInMilliseconds") and caps on live
// connections ("maximumClientConnections", "maximumClientConnectionsPerUser",
// "maximumPortalConnections", "maximumPortalConnectionsPerSource"): the lenient reader of
// "serverConfiguration" into the raw record, and the writers of the raw record and of a
// validated configuration's values as configured. The writers add their keys to the object that
// the target value holds.
//
// Stateless; any thread.

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "vyt/config/VYTServerConfig.h"
#include "vyt/config/VYTServerConfigData.h"

namespace vyt::config {

// Never fails: a value that is no object gives a record with every member absent (and an error
// log line); keys that do not convert are logged as warnings and left absent.
VYTServerConfigData tag_invoke(boost::json::value_to_tag<VYTServerConfigData>,
                               const boost::json::value& value);
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const VYTServerConfigData& data);

// Adds the two time limits and the connection caps of `config` as configured (absent ones stay
// absent).
void addTimeouts(boost::json::object& object, const VYTServerConfig& config);

}  // namespace vyt::config

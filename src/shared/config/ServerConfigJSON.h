#pragma once
// JSON conversions of the server keys: the lenient reader of "serverConfiguration" into the raw
// record, the writer of the raw record (present members only, the inline form of a pair
// preferred) and the writer of a validated configuration (what the configuration holds as
// configured, loaded objects regenerated as inline texts). The writers add their keys to the
// object that the target value holds (making it an object first when it is none), because the
// server keys share "serverConfiguration" with the other sections.
//
// Stateless; any thread.

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "shared/config/ServerConfig.h"
#include "shared/config/ServerConfigData.h"

namespace zrb::config {

// Never fails: a value that is no object gives a record with every member absent (and an error
// log line); keys that do not convert are logged as warnings and left absent.
ServerConfigData tag_invoke(boost::json::value_to_tag<ServerConfigData>,
                            const boost::json::value& value);
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const ServerConfigData& data);
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const ServerConfig& config);

}  // namespace zrb::config

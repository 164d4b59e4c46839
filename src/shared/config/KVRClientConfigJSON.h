#pragma once
// JSON conversions of the portal-client keys: the lenient reader of "serverConfiguration" into
// the raw record, the writer of the raw record (present members only, the inline key preferred)
// and the writer of a validated configuration (the loaded key regenerated as its Base64 text when
// no key file is named). The writers add their keys to the object that the target value holds.
//
// Stateless; any thread.

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "shared/config/KVRClientConfig.h"
#include "shared/config/KVRClientConfigData.h"

namespace zrb::config {

// Never fails: a value that is no object gives a record with every member absent (and an error
// log line); keys that do not convert are logged as warnings and left absent.
KVRClientConfigData tag_invoke(boost::json::value_to_tag<KVRClientConfigData>,
                               const boost::json::value& value);
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const KVRClientConfigData& data);
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const KVRClientConfig& config);

}  // namespace zrb::config

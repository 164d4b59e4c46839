#pragma once
// The configuration document as text: parsing (with the migration of version 1), the document
// reader and writers, and saving a validated configuration as the configuration file.
//
// The document is {"serverConfiguration": {...}} with every setting flat in the inner object;
// reading is lenient (see the record readers), writing always produces version 2.
//
// Stateless; any thread.

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <string>
#include <string_view>

#include "vyt/config/VYTConfigurationData.h"
#include "vyt/config/VYTServerConfig.h"

namespace vyt::config {

// The migrated record of a configuration text. An empty text gives an all-absent record; a text
// that is not valid JSON (comments allowed, nesting at most 32 deep) logs "JSON parse error: ..."
// and raises ConfigError with the parser's text followed by where it stopped: "(<source>, line L,
// column C)", or "(line L, column C)" when `source` (the file's path) is empty. Version 1 becomes
// 2, taking the token password as the storage password when none is named; a missing ACL
// expiration interval becomes 1.
VYTConfigurationData parseConfigurationText(std::string_view text, std::string_view source = {});

// The document reader; never fails (problems leave members absent and are logged).
VYTConfigurationData tag_invoke(boost::json::value_to_tag<VYTConfigurationData>,
                                const boost::json::value& value);
// {"serverConfiguration": {"version": 2, ...present members of the sections...}}.
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const VYTConfigurationData& data);
// {"serverConfiguration": {"version": 2, server keys, portal-client keys, time limits}}.
void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const VYTServerConfig& config);

// The indented text of the documents above, ending with a newline. The text of a configuration
// holds its passwords in clear.
std::string toJSONString(const VYTServerConfig& config);
std::string toJSONString(const VYTConfigurationData& data);

// Writes toJSONString(config) to `path`, readable and writable by the owner only, replacing any
// old file as a whole: a failure (platform IOException) leaves an old file as it was.
void saveConfigurationFile(const VYTServerConfig& config, const std::string& path);

}  // namespace vyt::config

#pragma once
// What the readers of the ACL forms share: the member names of the ACL content, the strict parse
// of an ACL text, the version test of the stored forms, and the JSON library's own errors for a
// missing member or a member of the wrong kind, which the readers of whole documents turn into
// their messages. Stateless; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/error.hpp>
#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>

namespace zrb::io {

// Members of the ACL content "acls" (the same in every ACL form).
inline constexpr std::string_view kACLContentKey = "acls";
inline constexpr std::string_view kRulesKey = "rules";
inline constexpr std::string_view kAccessKey = "access";
inline constexpr std::string_view kHostKey = "host";
inline constexpr std::string_view kPortKey = "port";
// Members of the stored forms.
inline constexpr std::string_view kVersionKey = "version";
inline constexpr std::string_view kTimestampKey = "timestamp";
// The only version of the stored forms.
inline constexpr std::int64_t kStoredFormVersion = 1;

// Parses with depth limit 32 and no extensions. A parse error is logged and raised as
// zrb::exception::JSONParsingException under `documentName` with the parser's message.
boost::json::value parseACLText(const std::string& text, const std::string& documentName);

// "version" must be an integer (else the JSON library's error); any value but 1 raises
// zrb::exception::UnsupportedVersionException "Wrong object version: <v>, expected is: 1",
// without a log line.
void validateACLVersion(const boost::json::object& stored);

// "System error code: <category>:<number>; Message: <description>".
std::string describeJSONError(const boost::system::error_code& code);

// The JSON library's error for `code`, as the readers raise it (boost::system::system_error).
[[noreturn]] void throwJSONError(boost::json::error code);
const boost::json::object& requireObject(const boost::json::value& value);
const boost::json::array& requireArray(const boost::json::value& value);
// The member, or the JSON library's "not found" error.
const boost::json::value& requireMember(const boost::json::object& object, std::string_view key);

}  // namespace zrb::io

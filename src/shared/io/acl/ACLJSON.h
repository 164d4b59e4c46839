#pragma once
// The stored ACL form {"acl": {"version": 1, "timestamp": <ms>, "acls": {...}}}, the compact text
// that the ACL cache keeps, and the reader of any ACL text: the stored form or a whole portal
// response. Stateless; any thread.

#include <memory>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "shared/acl/ACL.h"

namespace zrb::acl {

// The stored form; "timestamp" only when the ACL has one. A null ACL raises
// zrb::exception::IllegalArgumentException.
void tag_invoke(const boost::json::value_from_tag&, boost::json::value& json,
                const std::shared_ptr<ACL>& acl);
// The stored form when the top-level object has "acl", else a whole "aclResponse" document (its
// "success" and "message" are not looked at). A top level that is no object raises the JSON
// library's error; see aclFromText for the rest.
std::shared_ptr<ACL> tag_invoke(const boost::json::value_to_tag<std::shared_ptr<ACL>>&,
                                const boost::json::value& json);

}  // namespace zrb::acl

namespace zrb::io {

inline constexpr std::string_view kStoredACLName = "acl";

// The compact text of the stored form (no whitespace between tokens). A null ACL raises
// zrb::exception::IllegalArgumentException "Null ACL is passed to the serialization procedure.".
std::string aclToText(const std::shared_ptr<acl::ACL>& acl);

// Never an empty pointer. Failures, each logged once where it is detected:
// - text that is not JSON (or nested deeper than 32): zrb::exception::JSONParsingException;
// - a top level that is no object: the JSON library's boost::system::system_error;
// - a stored form of another version: zrb::exception::UnsupportedVersionException (not logged);
// - a stored form with a missing member, a member of the wrong kind or a bad port:
//   zrb::exception::JSONParsingException under the name "acl";
// - no "acl" and no valid response document: the response reader's JSONParsingException;
// - key texts that cannot be decoded: the platform's exceptions; a company map that breaks the
//   model's rules: zrb::exception::IllegalArgumentException.
std::shared_ptr<acl::ACL> aclFromText(const std::string& text);

}  // namespace zrb::io

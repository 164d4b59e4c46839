#pragma once
// The configuration document keeps every section flat in one "serverConfiguration" object, so the
// section writers add their keys to the object that their target value already holds instead of
// replacing it. Stateless; any thread.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace zrb::config {

// The target's object, after making the target an empty object when it holds something else.
inline boost::json::object& sectionObject(boost::json::value& target) {
  return target.is_object() ? target.get_object() : target.emplace_object();
}

}  // namespace zrb::config

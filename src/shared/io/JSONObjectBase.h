#pragma once
// Base of every JSON document the programs exchange or read: a JSON object with exactly one
// member, the main object, whose name says what the document is and whose value holds the
// document's members in the order in which they were first created (that order is kept on the
// wire). Subclasses create their members with defaults in their constructors, check candidate
// main objects in `validate`, and add typed getters and setters.
//
// Reading (`fromText`, `fromJSON`, `fromFile`) either replaces the whole document or, on any
// failure, leaves the previous one untouched. A document belongs to the code handling one message
// and is used by one thread at a time.

#include <boost/json/fwd.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace zrb::io {

class JSONObjectBase {
 public:
  explicit JSONObjectBase(std::string_view name);
  JSONObjectBase(const JSONObjectBase& other);
  JSONObjectBase(JSONObjectBase&& other) noexcept;
  JSONObjectBase& operator=(const JSONObjectBase& other);
  JSONObjectBase& operator=(JSONObjectBase&& other) noexcept;
  virtual ~JSONObjectBase();

  // Whether `fromText` accepts comments in the text.
  virtual bool allowComments() const;
  // The document's own checks of a candidate main object; throws on failure. The base checks
  // nothing.
  virtual void validate(const boost::json::object& mainObject) const;
  // Called after a document was read and stored.
  virtual void onLoaded() = 0;

  // Also the <name> of every validation message.
  const std::string& getMainObjectName() const;
  boost::json::object& mainObject();
  const boost::json::object& mainObject() const;
  const boost::json::value& getDocument() const;

  // Parses with depth limit 32 and no extensions (comments only when allowComments), then
  // fromJSON. Failures: zrb::exception::JSONParsingException, logged first, or
  // zrb::exception::UnsupportedVersionException from a version check.
  void fromText(const std::string& text);
  // Checks the shape {name: {...}}, then validate, then stores a copy and calls onLoaded.
  void fromJSON(const boost::json::value& value);
  // The whole file through the platform's reader, then fromText. Reader failures pass through.
  void fromFile(const std::string& path);

  // The indented text of printPrettyJSON; this text is what gets signed.
  std::string toText() const;
  // toText written through the platform's file writer, which replaces the file atomically.
  void toFile(const std::string& path) const;

  // The main object's member `key`, created as an empty object or array first when missing.
  boost::json::value& getOrCreateObjectMember(const std::string& key);
  boost::json::value& getOrCreateArrayMember(const std::string& key);

 private:
  // The shape checks and `validate`; each failure is logged and thrown.
  void checkShape(const boost::json::value& value) const;
  void store(boost::json::value&& value);

  std::string name;
  // Held by pointer so that this header, included by every document user, needs only the
  // library's forward declarations. Never null, except in a moved-from object.
  std::unique_ptr<boost::json::value> document;
};

}  // namespace zrb::io

/*
 * Keeps a document as a top-level object with a single member, the main object. The reading paths
 * run fromFile to fromText to fromJSON-style checks: the text is parsed into a local value,
 * checkShape tests the shape and calls the virtual validate, and only then does store replace the
 * held value and call onLoaded. Because every check runs on the local value, a throw before store
 * leaves the current document as it was. Copies duplicate the whole value, so two objects never
 * share a tree.
 */
#include "shared/io/JSONObjectBase.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <sstream>

#include "quarn/io/ReaderFactory.h"
#include "quarn/io/WriterFactory.h"
#include "shared/io/JSONPrinter.h"
#include "shared/io/JSONValidators.h"

namespace zrb::io {
namespace {

constexpr std::size_t kMaxParseDepth = 32;

}  // namespace

// The parameter shadows the member, so this->name is used here; it is already set because name is
// declared, and therefore initialised, before document.
JSONObjectBase::JSONObjectBase(std::string_view name)
    : name(name),
      document(std::make_unique<boost::json::value>(
          boost::json::object{{this->name, boost::json::object{}}})) {}

JSONObjectBase::JSONObjectBase(const JSONObjectBase& other)
    : name(other.name), document(std::make_unique<boost::json::value>(*other.document)) {}

// The defaulted move leaves other.document null, so a moved-from object may only be assigned to or
// destroyed.
JSONObjectBase::JSONObjectBase(JSONObjectBase&& other) noexcept = default;

JSONObjectBase& JSONObjectBase::operator=(const JSONObjectBase& other) {
  if (this != &other) {
    // The copy is built before any member changes, so if copying throws, this object keeps its old
    // name and document.
    auto copy = std::make_unique<boost::json::value>(*other.document);
    name = other.name;
    document = std::move(copy);
  }
  return *this;
}

JSONObjectBase& JSONObjectBase::operator=(JSONObjectBase&& other) noexcept = default;

JSONObjectBase::~JSONObjectBase() = default;

bool JSONObjectBase::allowComments() const { return false; }

void JSONObjectBase::validate(const boost::json::object&) const {}

const std::string& JSONObjectBase::getMainObjectName() const { return name; }

boost::json::object& JSONObjectBase::mainObject() {
  // This relies on construction and checkShape both guaranteeing that the top object holds the key
  // name with an object value.
  return document->get_object().at(name).get_object();
}

const boost::json::object& JSONObjectBase::mainObject() const {
  return document->get_object().at(name).get_object();
}

const boost::json::value& JSONObjectBase::getDocument() const { return *document; }

void JSONObjectBase::fromText(const std::string& text) {
  boost::json::parse_options options;
  // The depth limit bounds the nesting of received text; for example, 33 nested arrays fail the
  // parse.
  options.max_depth = kMaxParseDepth;
  options.allow_comments = allowComments();
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  boost::system::error_code ec;
  // The error_code overload turns library parse errors into this class's logged validation error
  // instead of a library exception.
  boost::json::value parsed = boost::json::parse(text, ec, boost::json::storage_ptr(), options);
  if (ec) {
    throwValidationError(name, ec.message());
  }
  // The shape check runs before store, so text that parses but has the wrong shape never replaces
  // the current document.
  checkShape(parsed);
  store(std::move(parsed));
}

void JSONObjectBase::fromJSON(const boost::json::value& value) {
  checkShape(value);
  // A copy on the default storage, so that the document never depends on the caller's.
  store(boost::json::value(value, boost::json::storage_ptr()));
}

void JSONObjectBase::fromFile(const std::string& path) {
  const quarn::base::SecureBytes bytes =
      quarn::io::ReaderFactory::createFileReader(path)->readAll();
  fromText(std::string(bytes.begin(), bytes.end()));
}

std::string JSONObjectBase::toText() const {
  std::ostringstream os;
  std::string indent;
  // An empty indent marks the value as top level, which makes the printer end the text with one
  // newline.
  printPrettyJSON(os, *document, indent);
  return std::move(os).str();
}

void JSONObjectBase::toFile(const std::string& path) const {
  const std::string text = toText();
  const auto writer = quarn::io::WriterFactory::createFileWriter(path);
  writer->write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  writer->close();
}

boost::json::value& JSONObjectBase::getOrCreateObjectMember(const std::string& key) {
  boost::json::object& main = mainObject();
  // An existing member is returned whatever its kind, so a caller gets no guarantee that it is an
  // object or an array.
  if (auto* member = main.if_contains(key)) {
    return *member;
  }
  // emplace adds the new key at the end, so a member created here is written after all existing
  // ones.
  return main.emplace(key, boost::json::object{}).first->value();
}

boost::json::value& JSONObjectBase::getOrCreateArrayMember(const std::string& key) {
  boost::json::object& main = mainObject();
  if (auto* member = main.if_contains(key)) {
    return *member;
  }
  return main.emplace(key, boost::json::array{}).first->value();
}

void JSONObjectBase::checkShape(const boost::json::value& value) const {
  if (!value.is_object()) {
    throwValidationError(name, "document is not an object");
  }
  const boost::json::object& top = value.get_object();
  // This rejects an empty top object as well as extra top-level members, for example
  // {"error":{},"x":1}.
  if (top.size() != 1) {
    throwValidationError(name, "document does not contain main object");
  }
  const boost::json::key_value_pair& member = *top.begin();
  if (member.key() != name) {
    throwValidationError(name, "wrong main object name");
  }
  if (!member.value().is_object()) {
    throwValidationError(name, "main object has a wrong type");
  }
  // validate is virtual, so the subclass's checks run here on the candidate main object before
  // anything is stored.
  validate(member.value().get_object());
}

void JSONObjectBase::store(boost::json::value&& value) {
  *document = std::move(value);
  onLoaded();
}

}  // namespace zrb::io

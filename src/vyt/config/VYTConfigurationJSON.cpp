#include "vyt/config/VYTConfigurationJSON.h"

#include <algorithm>
#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/storage_ptr.hpp>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/WriterFactory.h"
#include "quarn/logging/Logger.h"
#include "shared/config/ConfigMemberReader.h"
#include "shared/config/KVRClientConfigJSON.h"
#include "shared/config/ServerConfigJSON.h"
#include "shared/exception/ConfigError.h"
#include "shared/io/JSONPrinter.h"
#include "shared/io/WipingMemoryResource.h"
#include "vyt/config/VYTConfigCheck.h"
#include "vyt/config/VYTServerConfigJSON.h"

namespace vyt::config {

namespace {

using quarn::logging::Logger;
using zrb::config::ConfigMemberReader;

constexpr std::string_view kServerConfiguration = "serverConfiguration";
constexpr std::string_view kVersion = "version";
constexpr std::uint64_t kLegacyVersion = 1;
// What older files lack: the ACL expiration interval, in seconds.
constexpr std::uint64_t kDefaultACLExpirationIntervalSeconds = 1;
constexpr std::size_t kMaxNestingDepth = 32;

// Reads one section with its reader; the readers only fail when memory runs out, but a section
// that cannot be read is better absent than the whole document lost.
template <typename Section>
void readSection(const boost::json::value& value, std::optional<Section>& section) {
  try {
    section = boost::json::value_to<Section>(value);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kWarning, "warning parsing json: %.*s: %s",
                                static_cast<int>(kServerConfiguration.size()),
                                kServerConfiguration.data(), e.what());
  }
}

// Makes `target` the document {"serverConfiguration": {"version": 2}} and returns the inner
// value, to which the sections add their keys.
boost::json::value& emptyServerConfiguration(boost::json::value& target) {
  boost::json::value& inner = target.emplace_object()[kServerConfiguration];
  inner.emplace_object()[kVersion] = kCurrentConfigurationVersion;
  return inner;
}

// Collects a document's text in wiped memory: the text of a configuration holds its passwords,
// and a growing string stream would leave copies of them behind in the heap.
class WipedTextBuffer final : public std::streambuf {
 public:
  std::string str() const { return std::string(text_.data(), text_.size()); }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      text_.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    text_.insert(text_.end(), data, data + size);
    return size;
  }

 private:
  std::vector<char, quarn::base::SafeByteAllocator<char>> text_;
};

std::string printDocument(const boost::json::value& document) {
  WipedTextBuffer buffer;
  std::ostream text(&buffer);
  std::string indent;
  zrb::io::printPrettyJSON(text, document, indent);
  return buffer.str();
}

void migrate(VYTConfigurationData& data) {
  if (data.version && *data.version == kLegacyVersion) {
    data.version = kCurrentConfigurationVersion;
    // Version 1 protected the storage with the token's password.
    auto& server = data.serverConfig;
    if (server && server->privateKeyPassword && !server->securityContextPassword) {
      server->securityContextPassword = server->privateKeyPassword;
    }
  }
  if (data.kvrClientConfig && !data.kvrClientConfig->aclExpirationInterval) {
    data.kvrClientConfig->aclExpirationInterval = kDefaultACLExpirationIntervalSeconds;
  }
}

// Where the parser stopped, for a person with an editor: the source (when named), the line and
// the column, both counted from 1, the column in characters (a multi-byte UTF-8 sequence is one).
std::string describePosition(std::string_view text, std::size_t offset, std::string_view source) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  std::string where = "(";
  if (!source.empty()) where.append(source).append(", ");
  where += "line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
  return where;
}

}  // namespace

VYTConfigurationData parseConfigurationText(std::string_view text, std::string_view source) {
  if (text.empty()) return VYTConfigurationData{};
  boost::json::parse_options options;
  options.max_depth = kMaxNestingDepth;
  options.allow_comments = true;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  // The document and the parser's own stack hold the passwords: both are wiped when freed.
  const boost::json::storage_ptr storage =
      boost::json::make_shared_resource<zrb::io::WipingMemoryResource>();
  boost::json::parser parser(storage, options);
  parser.reset(storage);
  boost::system::error_code error;
  // On an error: where the parser found it.
  const std::size_t consumed = parser.write(text.data(), text.size(), error);
  if (error) {
    const std::string reason = error.message() + " " + describePosition(text, consumed, source);
    Logger::logFormattedMessage(Logger::kError, "JSON parse error: %s", reason.c_str());
    throw zrb::config::exception::ConfigError(reason);
  }
  // Taken as it is: assigning it to a value of other storage would copy it out of the wiped
  // memory.
  const boost::json::value document = parser.release();
  VYTConfigurationData data = boost::json::value_to<VYTConfigurationData>(document);
  migrate(data);
  return data;
}

VYTConfigurationData tag_invoke(boost::json::value_to_tag<VYTConfigurationData>,
                                const boost::json::value& value) {
  VYTConfigurationData data;
  const boost::json::object* document =
      ConfigMemberReader::asRecordObject(value, "VYTConfigurationData");
  if (document == nullptr) return data;
  const boost::json::value* inner = document->if_contains(kServerConfiguration);
  if (inner == nullptr) return data;

  if (!inner->is_object()) {
    ConfigMemberReader::warnConversionFailure(kVersion, boost::json::error::not_object);
  } else {
    ConfigMemberReader::readUInt64(inner->get_object(), kVersion, data.version);
  }
  // The three sections are read from the same flat object.
  readSection(*inner, data.serverConfig);
  readSection(*inner, data.kvrClientConfig);
  readSection(*inner, data.vytServerConfig);
  return data;
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const VYTConfigurationData& data) {
  boost::json::value& inner = emptyServerConfiguration(target);
  if (data.serverConfig) boost::json::value_from(*data.serverConfig, inner);
  if (data.kvrClientConfig) boost::json::value_from(*data.kvrClientConfig, inner);
  if (data.vytServerConfig) boost::json::value_from(*data.vytServerConfig, inner);
}

void tag_invoke(boost::json::value_from_tag, boost::json::value& target,
                const VYTServerConfig& config) {
  boost::json::value& inner = emptyServerConfiguration(target);
  boost::json::value_from(static_cast<const zrb::config::ServerConfig&>(config), inner);
  boost::json::value_from(config.getKVRClientConfig(), inner);
  addTimeouts(inner.get_object(), config);
}

// The documents of a configuration hold its passwords, so they live in memory that is wiped.
std::string toJSONString(const VYTServerConfig& config) {
  return printDocument(boost::json::value_from(
      config, boost::json::make_shared_resource<zrb::io::WipingMemoryResource>()));
}

std::string toJSONString(const VYTConfigurationData& data) {
  return printDocument(boost::json::value_from(
      data, boost::json::make_shared_resource<zrb::io::WipingMemoryResource>()));
}

void saveConfigurationFile(const VYTServerConfig& config, const std::string& path) {
  // The whole text exists before the file is touched, so a failure to build it changes nothing.
  std::string text = toJSONString(config);
  try {
    const auto writer = quarn::io::WriterFactory::createFileWriter(
        path, quarn::io::WriterFactory::FileMode::kOwnerOnly);
    writer->write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    writer->close();
  } catch (...) {
    quarn::base::secureWipe(text.data(), text.size());
    throw;
  }
  // The text holds the passwords in clear.
  quarn::base::secureWipe(text.data(), text.size());
}

}  // namespace vyt::config

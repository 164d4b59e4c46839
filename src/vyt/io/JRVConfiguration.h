#pragma once
// Where the pairing service is and which key signs its answers:
// {"jrvConfiguration": {"version": 1, "url": "...", "publicKey": "<Base64 key>"}}. The only
// document whose text may hold comments (it is written by hand). The URL is used as it stands;
// no path is appended. Same threading rules as JSONObjectBase.

#include <cstdint>
#include <memory>
#include <string>

#include "shared/io/JSONVersionableObject.h"

namespace zrb::io::vyt {

class JRVConfiguration : public JSONVersionableObject {
 public:
  JRVConfiguration();
  ~JRVConfiguration() override;

  // Every read, parse or check failure is raised.
  static std::shared_ptr<JRVConfiguration> createFromFile(const std::string& path);
  static std::shared_ptr<JRVConfiguration> createFromText(const std::string& text);

  bool allowComments() const override;
  // Version 1 only, then "url" and "publicKey" strings.
  void validate(const boost::json::object& mainObject) const override;
  void onLoaded() override;

  std::string getUrl() const;
  std::string getPublicKey() const;
};

}  // namespace zrb::io::vyt

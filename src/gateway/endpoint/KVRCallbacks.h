#pragma once
// The two functions that the portal's requests reach: the trigger (fetch the ACL now) and the
// system-information provider (the main controller fills the record).

#include <functional>
#include <memory>

#include "gateway/portal/RequestResult.h"
#include "shared/io/SystemInformationJSONRequest.h"
#include "shared/io/TriggerJSONRequest.h"
#include "shared/io/ZRBSystemInformation.h"

namespace zrb::core {

using TriggerCallback =
    std::function<RequestResult(const std::shared_ptr<zrb::io::TriggerJSONRequest>&)>;
using SystemInformationProvider = std::function<std::shared_ptr<zrb::io::ZRBSystemInformation>(
    const std::shared_ptr<zrb::io::SystemInformationJSONRequest>&)>;

}  // namespace zrb::core

/*
 * Keeps a process-wide list of factories that registration appends to and start-up walks in
 * registration order, handing the caller ownership of the services they make.
 */
#include "Platform/UIKit/UISystemServices.h"

#include <vector>

namespace mox {

namespace {

std::vector<UISystemServiceFactory>& factories() {
  // Built on first use, so a static object in another source file can register before main,
  // whatever the initialisation order.
  static std::vector<UISystemServiceFactory> registered;
  return registered;
}

}  // namespace

bool registerSystemService(UISystemServiceFactory factory) {
  factories().push_back(std::move(factory));
  return true;
}

std::vector<std::unique_ptr<UISystemService>> startSystemServices(
    const UISystemServiceContext& context) {
  std::vector<std::unique_ptr<UISystemService>> started;
  for (const auto& factory : factories()) {
    // A factory that returns null adds nothing to the result.
    if (auto service = factory(context)) {
      started.push_back(std::move(service));
    }
  }
  return started;
}

}  // namespace mox

#include "Platform/UIKit/UIApplication.h"

namespace mox {

UIApplication& UIApplication::shared() {
  static UIApplication application;
  return application;
}

}  // namespace mox

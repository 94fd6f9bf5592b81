/*
 * Checks a share request, then hands it to the presenter on the main queue and keeps the page's
 * call open until the person has chosen. The presenter's completion settles that call, with the
 * activity's name or a rejection.
 */
#include "Platform/Shell/Plugins/MoxSharePlugin.h"

#include "Platform/Dispatch/Dispatch.h"

namespace mox {

const char* shareActivityName(ShareActivity activity) {
  switch (activity) {
    case ShareActivity::copy:
      return "copy";
    case ShareActivity::qr:
      return "qr";
    case ShareActivity::email:
      return "email";
  }
  // Reached only by a value outside the enum; each known activity returns above.
  return "copy";
}

MoxSharePlugin::MoxSharePlugin(std::unique_ptr<SharePresenter> presenter)
    : pluginMethods_{pluginMethod<&MoxSharePlugin::share>("share"),
                     pluginMethod<&MoxSharePlugin::canShare>("canShare")},
      presenter_(std::move(presenter)) {}

MoxSharePlugin::~MoxSharePlugin() = default;

void MoxSharePlugin::share(std::shared_ptr<PluginCall> call) {
  auto request = readShareRequest(call->options());
  if (auto* refusal = std::get_if<Refusal>(&request)) {
    call->reject(String(refusal->message));
    return;
  }
  // The task owns the plug-in, so the presenter it uses is still there when it runs.
  auto self = std::static_pointer_cast<MoxSharePlugin>(shared_from_this());
  DispatchQueue::main().async(
      [self, call = std::move(call), request = std::get<0>(std::move(request))] {
        if (!self->presenter_) {
          call->reject("Sharing needs a display.");
          return;
        }
        // Tested in the same task as present(), so no other main-queue task can open a window in
        // between.
        if (self->presenter_->isPresenting()) {
          call->reject("A share window is already open.");
          return;
        }
        // Captures only the call: holding the plug-in too would let the presenter's completion
        // keep its own owner alive.
        self->presenter_->present(request, [call](std::optional<ShareActivity> activity) {
          if (activity) {
            call->resolve(JSObject{{"activityType", shareActivityName(*activity)}});
          } else {
            call->reject("Share canceled.");
          }
        });
      });
}

void MoxSharePlugin::canShare(std::shared_ptr<PluginCall> call) {
  // Only tests whether a presenter was given at construction, which no method here changes, so no
  // hop to the main queue is needed.
  call->resolve(JSObject{{"value", presenter_ != nullptr}});
}

}  // namespace mox

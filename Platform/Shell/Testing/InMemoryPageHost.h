#pragma once
// Back-end header: a page host with no engine, for tests of what a bridge controller hands
// its page. Every load finishes at once, so nothing waits: each thing that reaches the page
// is written to its journal, in the order the page would see it. Main thread.
#include <memory>
#include <string>
#include <vector>

#include "Platform/Shell/PageHost.h"
#include "Platform/Shell/WebAppSource.h"

namespace mox {

class InMemoryPageHost final : public PageHost {
 public:
  explicit InMemoryPageHost(WebAppConfiguration configuration);
  ~InMemoryPageHost() override;

  std::unique_ptr<UIView> makeView() override;
  void attach(const std::shared_ptr<Bridge>& bridge) override;
  void loadStartPage() override;
  void navigate(const std::string& url) override;
  void dispatchToPage(std::string type, boost::json::object detail) override;

  // What reached the page, in order, one line each:
  //   "load <url>"                a page loaded
  //   "window <type> <detail>"    a window event, its detail as JSON
  //   "plugin <event>"            a plug-in event as the page's runtime receives it
  //   "dropped <plugin>.<event>"  a plug-in event that cannot be encoded (not UTF-8)
  const std::vector<std::string>& journal() const { return journal_; }
  // The page shown now, or empty before the first load.
  const std::string& url() const { return url_; }
  // The plug-ins (JavaScript names) the page shown now can call: those registered with the
  // attached bridge when it loaded.
  const std::vector<std::string>& pagePlugins() const { return pagePlugins_; }

 private:
  WebAppConfiguration configuration_;
  std::weak_ptr<Bridge> bridge_;
  std::vector<std::string> journal_;
  std::string url_;
  std::vector<std::string> pagePlugins_;
};

}  // namespace mox

#pragma once
// Back-end header: a page host with no engine, for tests of what a bridge controller hands
// its page and of the page's life (PageLife.h). By default every load finishes at once, so
// nothing waits: each thing that reaches the page is written to its journal, in the order
// the page would see it. With loads held (holdLoads()), nothing happens until the test
// reports what an engine would, in any order it likes, through life(), and what the page's
// world would (PageLife::pageLoaded()). Main thread.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Shell/PageHost.h"
#include "Platform/Shell/PageLife.h"
#include "Platform/Shell/WebAppSource.h"

namespace mox {

class InMemoryPageHost final : public PageHost, private PageLife::Engine {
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
  // With loads held, also what the page's life asked of the engine:
  //   "asked <url>", "reload", "offline <url> <seconds>", "certificate <url> <problem>",
  //   "schedule <seconds>", "cancel"
  // and what the host reported: "report <text>".
  const std::vector<std::string>& journal() const { return journal_; }
  // The page shown now, or empty before the first load.
  const std::string& url() const { return url_; }
  // The plug-ins (JavaScript names) the page shown now can call: those registered with the
  // attached bridge when it loaded.
  const std::vector<std::string>& pagePlugins() const { return pagePlugins_; }

  // From now on loads wait for the test's reports.
  void holdLoads() { holdLoads_ = true; }
  // From now on the page answers no delivery until the test answers for it (answer()).
  void holdAnswers() { holdAnswers_ = true; }
  // Answers the oldest delivery not yet answered, as the page's world would; false when
  // none awaits an answer.
  bool answer(PageLife::Delivery outcome);
  // The page's life, to report to as an engine would.
  PageLife& life() { return life_; }

 private:
  // PageLife::Engine
  std::string load(const std::string& url) override;
  std::string reload() override;
  std::string showOfflinePage(const std::string& failedURL, long retrySeconds) override;
  std::string showCertificatePage(const std::string& failedURL,
                                  const CertificateProblem& problem) override;
  void deliver(const PageEvent& event, uint64_t delivery, const std::string& document) override;
  void schedule(std::chrono::seconds delay) override;
  void cancelSchedule() override;
  void report(const std::string& text) override;

  void finishAskedLoad();

  WebAppConfiguration configuration_;
  std::weak_ptr<Bridge> bridge_;
  std::vector<std::string> journal_;
  std::string url_;
  std::vector<std::string> pagePlugins_;
  bool holdLoads_ = false;
  bool holdAnswers_ = false;
  unsigned documents_ = 0;  // documents loaded when loads are not held, to name them
  std::deque<uint64_t> unanswered_;
  std::optional<std::string> asked_;  // a load to finish, when loads are not held
  PageLife life_;
};

}  // namespace mox

#pragma once
// The shell's test application (TestDelegates.h) on GTK, for the tests in WebKitGTK under
// Xvfb: one application for the whole test program (a GApplication is one per process),
// started by the environment; each test starts with an empty report log and closes the
// windows it opened. Main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Dispatch/System/GLibMainQueue.h"
#include "Platform/UIKit/Gtk/GtkApplicationHost.h"
#include "tests/Shell/Gtk/WindowTestSupport.h"
#include "tests/Shell/TestDelegates.h"

namespace mox::test {

class TestApplicationEnvironment final : public ::testing::Environment {
 public:
  TestApplicationEnvironment(std::vector<std::string> arguments, std::string applicationId)
      : arguments_(std::move(arguments)), applicationId_(std::move(applicationId)) {}

  void SetUp() override {
    DispatchQueue::setMainBackend(std::make_shared<GLibMainQueue>());
    host_ = std::make_unique<GtkApplicationHost>(
        arguments_, GtkApplicationHost::Options{applicationId_, true}, std::nullopt,
        NSStringFromClass<TestAppDelegate>());
    ASSERT_TRUE(host_->registerAndLaunch()) << host_->launchError();
    running() = host_.get();
  }
  void TearDown() override {
    running() = nullptr;
    host_.reset();
  }

  // The application while the environment is up, or null.
  static GtkApplicationHost*& running() {
    static GtkApplicationHost* host = nullptr;
    return host;
  }

 private:
  std::vector<std::string> arguments_;
  std::string applicationId_;
  std::unique_ptr<GtkApplicationHost> host_;
};

class TestApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TestApplicationEnvironment::running(), nullptr);
    std::lock_guard lock(ReportLog::shared().mutex);
    ReportLog::shared().lines.clear();
  }
  void TearDown() override {
    if (HasFailure()) {
      // What the page reported, to tell a hang from a wrong answer.
      for (const auto& line : ReportLog::shared().snapshot()) {
        std::fprintf(stderr, "  page reported: %s\n", line.c_str());
      }
    }
    for (const auto& scene : runtime().connectedScenes()) {
      runtime().disconnectScene(*scene);
    }
    runMainLoopFor(std::chrono::milliseconds(50));
  }

  static GtkApplicationHost& host() { return *TestApplicationEnvironment::running(); }
  static UIApplicationRuntime& runtime() { return *host().runtime(); }

  // How often the page has reported `line`.
  static size_t countOf(const std::string& line) {
    auto lines = ReportLog::shared().snapshot();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // Runs the main loop until the page has reported `line` `times` times.
  static bool waitFor(const std::string& line, size_t times = 1) {
    return runMainLoopUntil([&] { return countOf(line) >= times; });
  }
  // Activates the application, as the desktop does, and waits for the new window's page
  // to report "ready". The window's scene, or null.
  static std::shared_ptr<UIScene> openWindow() {
    const size_t ready = countOf("ready");
    g_application_activate(G_APPLICATION(host().application()));
    if (!waitFor("ready", ready + 1)) {
      return nullptr;
    }
    return runtime().connectedScenes().back();
  }
  // Hands `url` to the scene, as the desktop hands over a URL for an open window.
  static void openIn(UIScene& scene, const std::string& url) {
    runtime().openURLContexts(scene, {UIOpenURLContext{String(url), {}}});
  }
};

}  // namespace mox::test

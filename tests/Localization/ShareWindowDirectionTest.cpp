// The share window as a person with the desktop in German or Arabic sees it: its title and
// buttons in that language, and in Arabic the whole window mirrored, the first choice
// (Copy) on the right. Run once per language (the locale is the process's, set before GTK
// starts, as in the app): share_window_direction_test <expected language>. Saves the
// window's picture as share-<language>.png beside this program.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Foundation/Localization.h"
#include "Platform/Shell/Plugins/Gtk/GtkShareWindow.h"
#include "tests/Shell/Gtk/WindowTestSupport.h"

namespace mox {
namespace {

std::string expectedLanguage;

struct Expected {
  const char* language;
  const char* title;
  std::array<const char*, 3> buttons;  // in reading order: Copy, E-mail, Done
  bool rightToLeft;
};
constexpr Expected kExpected[] = {
    {"de", "Teilen", {"Kopieren", "E-Mail", "Fertig"}, false},
    {"ar", "مشاركة", {"نسخ", "بريد إلكتروني", "تم"}, true},
    {"en", "Share", {"Copy", "E-mail", "Done"}, false},
};

GtkWidget* buttonLabelled(GtkWidget* root, const char* label) {
  if (GTK_IS_BUTTON(root) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(root)), label) == 0) {
    return root;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = buttonLabelled(child, label)) {
      return found;
    }
  }
  return nullptr;
}

TEST(ShareWindowDirection, TranslatedAndMirroredForRightToLeft) {
  const auto* expected =
      std::find_if(std::begin(kExpected), std::end(kExpected),
                   [](const Expected& e) { return e.language == expectedLanguage; });
  ASSERT_NE(expected, std::end(kExpected)) << expectedLanguage;
  ASSERT_EQ(localizationLanguage(), expectedLanguage);
  // GTK takes its direction from its own catalog for the locale.
  EXPECT_EQ(gtk_widget_get_default_direction(),
            expected->rightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);

  GtkWidget* app = gtk_window_new();
  GtkWidget* host = gtk_label_new("host");
  gtk_window_set_child(GTK_WINDOW(app), host);
  gtk_window_present(GTK_WINDOW(app));
  {
    GtkShareWindow share(host, KioskPolicy());
    share.present({"", "Room 7", "https://queue.mox.example/room-7"}, [](auto) {});
    GtkWindow* window = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
      window = test::shownWindow(kShareWindowName);
      return window != nullptr;
    }));
    EXPECT_STREQ(gtk_window_get_title(window), expected->title);

    std::vector<float> lefts;
    for (const char* label : expected->buttons) {
      GtkWidget* button = buttonLabelled(GTK_WIDGET(window), label);
      ASSERT_NE(button, nullptr) << label;
      graphene_rect_t bounds;
      ASSERT_TRUE(gtk_widget_compute_bounds(button, GTK_WIDGET(window), &bounds));
      lefts.push_back(bounds.origin.x);
    }
    for (size_t i = 1; i < lefts.size(); ++i) {
      SCOPED_TRACE(expected->buttons[i]);
      if (expected->rightToLeft) {
        EXPECT_LT(lefts[i], lefts[i - 1]);  // each next choice to the left of the one before
      } else {
        EXPECT_GT(lefts[i], lefts[i - 1]);
      }
    }
    const test::Picture picture = test::Picture::of(window);
    EXPECT_TRUE(
        picture.save(std::string(MOX_TEST_BINARY_DIR) + "/share-" + expectedLanguage + ".png"));
  }
  gtk_window_destroy(GTK_WINDOW(app));
}

}  // namespace
}  // namespace mox

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LANGUAGE\n", argv[0]);
    return 2;
  }
  mox::expectedLanguage = argv[1];
  // As the app starts: its catalogs, then GTK.
  mox::bindLocalization();
  gtk_init();
  return RUN_ALL_TESTS();
}

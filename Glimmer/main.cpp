// The widget extension's process entry: the system starts this program and drives it
// through the extension protocol (see Platform/WidgetKit/ExtensionHost.h).
#include "Glimmer/MoxGlimmer.h"

int main(int argc, char** argv) {
  return mox::MoxGlimmer::main(argc, argv);
}

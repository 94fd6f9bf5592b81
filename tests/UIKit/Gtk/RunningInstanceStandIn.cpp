// Holds the app's name on the session bus as a running instance would, and answers a
// later start's hand-off as told: "take" (the answer a live instance gives), "refuse"
// (an error answer) or "vanish" (ends without answering, as an instance dying under the
// call). It answers the action list a later start asks for first, so that the start gets
// as far as its hand-off. Prints "ready" once the name is its own, and each method a
// start called.
//   running_instance_stand_in NAME OBJECT_PATH take|refuse|vanish
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kInterfaces = R"(<node>
  <interface name="org.gtk.Actions">
    <method name="DescribeAll"><arg type="a{s(bgav)}" direction="out"/></method>
  </interface>
  <interface name="org.gtk.Application">
    <method name="Activate"><arg type="a{sv}" direction="in"/></method>
    <method name="Open">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/>
    </method>
  </interface>
</node>)";

struct StandIn {
  std::string objectPath;
  std::string mode;
  GDBusNodeInfo* node = nullptr;
  GMainLoop* loop = nullptr;
};

void onMethodCall(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                  const gchar* interface, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto* standIn = static_cast<StandIn*>(data);
  if (std::strcmp(interface, "org.gtk.Actions") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{s(bgav)})", nullptr));
    return;
  }
  if (std::strcmp(method, "Open") == 0) {
    GVariant* uris = g_variant_get_child_value(parameters, 0);
    gchar* text = g_variant_print(uris, FALSE);
    std::printf("Open %s\n", text);
    g_free(text);
    g_variant_unref(uris);
  } else {
    std::printf("%s\n", method);
  }
  std::fflush(stdout);
  if (standIn->mode == "vanish") {
    _exit(0);  // the connection closes with the call unanswered
  }
  if (standIn->mode == "refuse") {
    g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                  "the stand-in refuses");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

constexpr GDBusInterfaceVTable kVTable{&onMethodCall, nullptr, nullptr, {}};

void onBusAcquired(GDBusConnection* connection, const gchar* /*name*/, gpointer data) {
  auto* standIn = static_cast<StandIn*>(data);
  for (GDBusInterfaceInfo** interface = standIn->node->interfaces; *interface != nullptr;
       ++interface) {
    g_dbus_connection_register_object(connection, standIn->objectPath.c_str(), *interface, &kVTable,
                                      standIn, nullptr, nullptr);
  }
}

void onNameAcquired(GDBusConnection* /*connection*/, const gchar* /*name*/, gpointer /*data*/) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void onNameLost(GDBusConnection* /*connection*/, const gchar* name, gpointer data) {
  std::fprintf(stderr, "running_instance_stand_in: %s is not ours\n", name);
  g_main_loop_quit(static_cast<StandIn*>(data)->loop);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NAME OBJECT_PATH take|refuse|vanish\n", argv[0]);
    return 2;
  }
  StandIn standIn{argv[2], argv[3]};
  standIn.node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  standIn.loop = g_main_loop_new(nullptr, FALSE);
  const guint owner =
      g_bus_own_name(G_BUS_TYPE_SESSION, argv[1], G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                     &onBusAcquired, &onNameAcquired, &onNameLost, &standIn, nullptr);
  g_main_loop_run(standIn.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(standIn.loop);
  g_dbus_node_info_unref(standIn.node);
  return 1;
}

# The app program: entry, delegates, bridge controller, and the two plug-ins.

# Typed accessors of the asset catalog, generated at build time.
set(MOX_ASSET_CATALOG ${CMAKE_CURRENT_SOURCE_DIR}/Assets)
set(MOX_ASSET_HEADER ${CMAKE_CURRENT_BINARY_DIR}/generated/App/GeneratedAssetSymbols.h)
file(GLOB MOX_ASSET_FILES CONFIGURE_DEPENDS ${MOX_ASSET_CATALOG}/*.imageset/*)
add_custom_command(OUTPUT ${MOX_ASSET_HEADER}
  COMMAND ${CMAKE_COMMAND} -DCATALOG=${MOX_ASSET_CATALOG} -DOUTPUT=${MOX_ASSET_HEADER}
          -DBUNDLE=Assets -P ${PROJECT_SOURCE_DIR}/cmake/GenerateAssetSymbols.cmake
  DEPENDS ${MOX_ASSET_FILES} ${PROJECT_SOURCE_DIR}/cmake/GenerateAssetSymbols.cmake
  COMMENT "Generating asset accessors")
add_custom_target(mox_asset_symbols DEPENDS ${MOX_ASSET_HEADER})
add_library(mox_assets INTERFACE)
target_include_directories(mox_assets INTERFACE ${CMAKE_CURRENT_BINARY_DIR}/generated ${PROJECT_SOURCE_DIR})
add_dependencies(mox_assets mox_asset_symbols)

# Everything of the app but its entry, so that tests drive the same delegates.
add_library(mox_app AppDelegate.cpp SceneDelegate.cpp MoxBridgeViewController.cpp)
target_include_directories(mox_app PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(mox_app PUBLIC mox_shell mox_room_discovery mox_live_activity_plugin mox_assets mox_foundation)
mox_target(mox_app)

add_executable(Mox main.cpp)
target_link_libraries(Mox PRIVATE mox_app mox_configuration)
# The system services that run beside the app: the Live Activities surface and window
# pictures on request.
target_link_libraries(Mox PRIVATE mox_system_services mox_window_screenshots)
mox_target(Mox)

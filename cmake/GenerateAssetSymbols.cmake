# Generates typed accessors for every image set of an asset catalog:
#   cmake -DCATALOG=<dir> -DOUTPUT=<header> -DBUNDLE=<catalog folder> -P GenerateAssetSymbols.cmake
# "MoxLaunchBackdrop.imageset" becomes `moxLaunchBackdrop`, an ImageResource naming the
# asset and the bundle it lives in: the catalog's folder among the app's resources
# ("Assets"), never a path of the build machine.
file(GLOB sets LIST_DIRECTORIES true "${CATALOG}/*.imageset")
list(SORT sets)
set(body "")
foreach(set IN LISTS sets)
  get_filename_component(asset "${set}" NAME_WE)
  string(SUBSTRING "${asset}" 0 1 first)
  string(TOLOWER "${first}" first)
  string(SUBSTRING "${asset}" 1 -1 rest)
  string(APPEND body "inline constexpr ImageResource ${first}${rest}{\"${asset}\", kResourceBundle};\n")
endforeach()
set(content "// Generated from the asset catalog at build time; do not edit.
#pragma once
#include \"App/ImageResource.h\"

namespace mox {

inline constexpr std::string_view kResourceBundle = \"${BUNDLE}\";

${body}
}  // namespace mox
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()

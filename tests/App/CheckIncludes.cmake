# Fails when a source file under ROOT includes a header of the plumbing that App/ must not
# see: ICU, Boost.JSON, GTK (and its web view), or sockets. App/ reaches all of these only
# through Platform/ (Platform/Foundation/RegularExpression.h, KeyedCoding.h, ...).
#   cmake -DROOT=<folder> -P CheckIncludes.cmake
if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "CheckIncludes.cmake: ROOT must name a folder, not \"${ROOT}\"")
endif()

set(forbidden
  "unicode/"                         # ICU
  "boost/json"                       # Boost.JSON
  "gtk/" "gdk/" "gsk/" "webkit/" "webkit2/" "adwaita"   # GTK and WebKitGTK
  "gio/"                             # GIO: sockets, files, the main loop's I/O
  "sys/socket\\.h" "sys/un\\.h" "netinet/" "arpa/inet\\.h" "netdb\\.h" "ifaddrs\\.h"
  "net/if\\.h" "boost/asio"          # sockets
)
list(JOIN forbidden "|" alternatives)
set(pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](${alternatives})")

file(GLOB_RECURSE sources LIST_DIRECTORIES false
     "${ROOT}/*.h" "${ROOT}/*.hh" "${ROOT}/*.hpp" "${ROOT}/*.c" "${ROOT}/*.cc" "${ROOT}/*.cpp"
     "${ROOT}/*.ipp" "${ROOT}/*.inc")
list(SORT sources)
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "${pattern}")
      file(RELATIVE_PATH shown "${ROOT}" "${source}")
      string(APPEND found "\n  ${shown}: ${line}")
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "CheckIncludes.cmake: no source files under ${ROOT}")
endif()
if(found)
  message(FATAL_ERROR "App/ includes plumbing headers; use the Platform/ seam instead:${found}")
endif()
message(STATUS "${count} files under ${ROOT} include no ICU, Boost.JSON, GTK or socket header")

# Warnings for our own targets only; third-party headers come in as SYSTEM.
add_library(mox_warnings INTERFACE)
target_compile_options(mox_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough)
if(MOX_WERROR)
  target_compile_options(mox_warnings INTERFACE -Werror)
endif()

# mox_target(name) applies the project's warnings to a target.
function(mox_target name)
  target_link_libraries(${name} PRIVATE mox_warnings)
endfunction()

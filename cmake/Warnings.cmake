# Warnings for our own targets only; third-party headers come in as SYSTEM.
# -Wnull-dereference is left out: GCC 12 reports it only with optimisation, and then
# mostly inside inlined library code (std::variant, Boost.URL) where no null is possible.
add_library(mox_warnings INTERFACE)
target_compile_options(mox_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough)
# GCC's flow-based warnings fire on inlined standard-library code once optimisation is on:
# GCC 12 on memcpy bounds in vector growth and the like, GCC 14 (Debian 13) also on the
# strings of a std::optional that reset() destroys after a copy-assignment ("may be used
# uninitialized"). They stay on in debug builds.
target_compile_options(mox_warnings INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict -Wno-maybe-uninitialized>)
if(MOX_WERROR)
  target_compile_options(mox_warnings INTERFACE -Werror)
endif()

# mox_target(name) applies the project's warnings to a target.
function(mox_target name)
  target_link_libraries(${name} PRIVATE mox_warnings)
endfunction()

# The hardening every Debian package gets from dpkg-buildflags (with hardening=+all), in
# optimised builds: a strong stack protector, fortified libc calls (which need
# optimisation, hence not in Debug), format-string checks, full RELRO with immediate
# binding, position-independent executables, stack clash and control-flow protection. Sanitizer and fuzz builds
# (RelWithDebInfo) leave them out: they instrument the same calls themselves.
option(MOX_HARDENING "Build optimised (Release) programs with Debian's hardening flags" ON)
if(MOX_HARDENING)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(mox_release "$<CONFIG:Release>")
  add_compile_options(
    "$<${mox_release}:-fstack-protector-strong;-Wformat;-Werror=format-security>"
    "$<${mox_release}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options("$<${mox_release}:LINKER:-z,relro;LINKER:-z,now>")
  # Newer Debian releases add these too, and hardening-check asks for control-flow
  # protection; only where the compiler supports them for the target.
  include(CheckCXXCompilerFlag)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "MOX_HAS${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported})
      add_compile_options("$<${mox_release}:${flag}>")
    endif()
  endforeach()
endif()

# Installation and the Debian package.
#
#   cmake --install build/package --prefix /opt/mox      any prefix: the programs find
#                                                         their resources from where they are
#   cmake --build --preset package --target package      build/package/mox_<version>_<arch>.deb
#
# Layout: the app as bin/mox, beside the user's switches (mox-live-activities,
# mox-notifications); the widget extension, which only the app starts, in libexec/mox; the
# web application and the asset catalog in share/mox, the translations in share/locale; the
# desktop entry (also the mox: URL handler), its icon, the AppStream metainfo, the manual
# pages and a systemd user unit for kiosks in their usual places.
include(GNUInstallDirs)

set(MOX_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/App/Desktop)
set(MOX_GENERATED_DIR ${PROJECT_BINARY_DIR}/install)

# The program is Mox in the build tree and mox installed; installed as a target, so that
# it is stripped like the others, then renamed.
install(TARGETS Mox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Mox\"
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/mox\")")
install(TARGETS mox-live-activities mox-notifications RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS Glimmer RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/mox)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/www/ DESTINATION ${CMAKE_INSTALL_DATADIR}/mox/www)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/App/Assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/mox/Assets)
# The translations (po/), where gettext and the programs look: share/locale beside share/mox.
foreach(language IN LISTS MOX_LANGUAGES)
  install(FILES ${PROJECT_BINARY_DIR}/share/locale/${language}/LC_MESSAGES/mox.mo
          DESTINATION ${CMAKE_INSTALL_DATADIR}/locale/${language}/LC_MESSAGES)
endforeach()

configure_file(${MOX_DESKTOP_DIR}/app.mox.Mox.metainfo.xml ${MOX_GENERATED_DIR}/app.mox.Mox.metainfo.xml @ONLY)
set(MOX_MANUAL_PAGES mox.1 mox-live-activities.1 mox-notifications.1)
foreach(page ${MOX_MANUAL_PAGES})
  configure_file(${MOX_DESKTOP_DIR}/${page} ${MOX_GENERATED_DIR}/${page} @ONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${MOX_GENERATED_DIR}/changelog @ONLY)
# The desktop entries and the metainfo with their translations merged in (Name[de]=…,
# xml:lang="ar"), from the same catalogs as the programs' texts.
set(mox_translated_entries)
foreach(entry app.mox.Mox.desktop mox-kiosk.desktop)
  add_custom_command(OUTPUT ${MOX_GENERATED_DIR}/translated/${entry}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MOX_GENERATED_DIR}/translated
    COMMAND ${MOX_MSGFMT} --desktop --template=${MOX_DESKTOP_DIR}/${entry}
            -d ${PROJECT_SOURCE_DIR}/po -o ${MOX_GENERATED_DIR}/translated/${entry}
    DEPENDS ${MOX_DESKTOP_DIR}/${entry} ${MOX_PO_FILES} ${PROJECT_SOURCE_DIR}/po/LINGUAS VERBATIM)
  list(APPEND mox_translated_entries ${MOX_GENERATED_DIR}/translated/${entry})
endforeach()
add_custom_command(OUTPUT ${MOX_GENERATED_DIR}/translated/app.mox.Mox.metainfo.xml
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MOX_GENERATED_DIR}/translated
  COMMAND ${MOX_MSGFMT} --xml --template=${MOX_GENERATED_DIR}/app.mox.Mox.metainfo.xml
          -d ${PROJECT_SOURCE_DIR}/po -o ${MOX_GENERATED_DIR}/translated/app.mox.Mox.metainfo.xml
  DEPENDS ${MOX_GENERATED_DIR}/app.mox.Mox.metainfo.xml ${MOX_PO_FILES}
          ${PROJECT_SOURCE_DIR}/po/LINGUAS VERBATIM)
list(APPEND mox_translated_entries ${MOX_GENERATED_DIR}/translated/app.mox.Mox.metainfo.xml)
add_custom_target(mox_translated_entries ALL DEPENDS ${mox_translated_entries})
install(FILES ${MOX_GENERATED_DIR}/translated/app.mox.Mox.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${MOX_DESKTOP_DIR}/app.mox.Mox.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${MOX_GENERATED_DIR}/translated/app.mox.Mox.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The system's configuration file, every key commented out with its default: in /etc for
# the package (and an install to /usr), in the prefix's etc/ for any other prefix. The
# package marks it a conffile, so that an upgrade keeps the venue's settings.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(mox_sysconf_dir /etc/mox)
  else()
    set(mox_sysconf_dir \"\${CMAKE_INSTALL_PREFIX}/etc/mox\")
  endif()
  # file(INSTALL) puts DESTDIR (the package's staging folder) in front by itself.
  file(INSTALL \"${MOX_DESKTOP_DIR}/mox.conf\" DESTINATION \"\${mox_sysconf_dir}\")
")
file(WRITE ${MOX_GENERATED_DIR}/conffiles "/etc/mox/mox.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${MOX_GENERATED_DIR}/conffiles)
# systemd looks for user units under lib/, never under a multiarch library folder.
install(FILES ${MOX_DESKTOP_DIR}/mox-kiosk.service ${MOX_DESKTOP_DIR}/mox-kiosk-session.target
        DESTINATION lib/systemd/user)
# The kiosk's own session, for a display manager's auto-login.
install(FILES ${MOX_GENERATED_DIR}/translated/mox-kiosk.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/xsessions)
install(PROGRAMS ${MOX_DESKTOP_DIR}/mox-kiosk-session DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/mox)

# Debian wants the manual page and the changelog compressed the reproducible way, and the
# package's documents in a folder named after the package.
find_program(MOX_GZIP gzip REQUIRED)
foreach(file ${MOX_MANUAL_PAGES} changelog)
  add_custom_command(OUTPUT ${MOX_GENERATED_DIR}/${file}.gz
    COMMAND ${MOX_GZIP} -9nc ${MOX_GENERATED_DIR}/${file} > ${MOX_GENERATED_DIR}/${file}.gz
    DEPENDS ${MOX_GENERATED_DIR}/${file} VERBATIM)
endforeach()
list(TRANSFORM MOX_MANUAL_PAGES PREPEND ${MOX_GENERATED_DIR}/ OUTPUT_VARIABLE mox_pages)
list(TRANSFORM mox_pages APPEND .gz)
add_custom_target(mox_compressed_docs ALL DEPENDS ${mox_pages} ${MOX_GENERATED_DIR}/changelog.gz)
install(FILES ${mox_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${MOX_GENERATED_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/mox)

# The Debian package, with its dependencies computed from the programs (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mox)
set(CPACK_PACKAGE_VENDOR "The Mox developers")
set(CPACK_PACKAGE_CONTACT "The Mox developers <dev@mox.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "karaoke venue app: find rooms, share one, show what is playing")
# The extended description; CPack puts the summary above it and formats it for Debian.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Mox shows a karaoke venue's web application in a window, finds the karaoke
rooms on the local network, advertises a room so that other devices find it,
and shows the song now playing in a room as a Live Activity.

It runs as a desktop program or as a full-screen kiosk (mox --kiosk, or the
systemd user unit mox-kiosk.service), configured in /etc/mox/mox.conf.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://mox.example/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

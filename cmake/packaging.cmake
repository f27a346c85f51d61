# Packages made by CPack from a configured build folder:
#   Linux:   quilora_<version>_amd64.deb (cpack -G DEB): the four programs, the
#            schema scripts, the desktop entry, the icon in the hicolor sizes
#            and the AppStream metainfo.
#   Windows: Quilora-Setup-x64.exe (cpack -G NSIS, Debian's makensis): what
#            scripts/build-windows.sh stages for the zip (build-win64/Quilora),
#            installed per user in %LOCALAPPDATA%\Programs\Quilora.
set(CPACK_PACKAGE_NAME quilora)
set(CPACK_PACKAGE_VENDOR Quilora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Books hospital appointments on the Quilora portal")
set(CPACK_PACKAGE_CONTACT "Quilora <support@quilora.com>")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR NSIS)
  # The staged folder as it stands, not the install() rules: it holds the DLLs
  # found by following the programs' imports.
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  set(CPACK_INSTALLED_DIRECTORIES "${PROJECT_BINARY_DIR}/Quilora;.")
  set(CPACK_PACKAGE_FILE_NAME Quilora-Setup-x64)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Quilora)
  set(CPACK_NSIS_DISPLAY_NAME "Quilora自动预约系统")
  set(CPACK_NSIS_PACKAGE_NAME "Quilora自动预约系统")
  set(CPACK_NSIS_MUI_ICON ${QUILORA_ICON_ICO})
  set(CPACK_NSIS_MUI_UNIICON ${QUILORA_ICON_ICO})
  # The script is UTF-8 (its Chinese texts); makensis would read it in the
  # build machine's code page.
  set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS "-INPUTCHARSET;UTF8")
  # packaging/windows/NSIS.template.in in place of CPack's own.
  set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Plugins Qt loads by name, which dpkg-shlibdeps cannot see: the SQLite
  # catalogue and the X11/Wayland platforms.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "qt6-translations-l10n, libqt6sql6-odbc, fonts-wqy-microhei | fonts-wqy-zenhei | fonts-noto-cjk")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Books hospital appointments on the Quilora portal\n"
      "Signs in with the medical card, lists a doctor's slots from a local catalogue, books one\n"
      "at once or arms auto-booking, which books in the moment a slot opens. With quilora-book\n"
      "(the same from the command line), quilora-admin (rebuilds the catalogue) and\n"
      "quilora-portal (a demo portal on this machine).")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")

  install(TARGETS quilora-portal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/db/sqlite.sql ${PROJECT_SOURCE_DIR}/db/postgresql.sql
                ${PROJECT_SOURCE_DIR}/db/sqlserver.sql
          DESTINATION ${CMAKE_INSTALL_DATADIR}/quilora/db)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/com.quilora.booking.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/com.quilora.booking.metainfo.xml
                 ${PROJECT_BINARY_DIR}/com.quilora.booking.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/com.quilora.booking.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size IN LISTS QUILORA_ICON_SIZES)
    install(FILES ${QUILORA_ICON_DIR}/quilora-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quilora.png)
  endforeach()
  install(FILES ${QUILORA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

include(CPack)

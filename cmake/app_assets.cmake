# The application icon and Qt's own Chinese texts, made or found on the build
# machine: PNG sizes of packaging/icons/quilora.svg (rsvg-convert, Debian's
# librsvg2-bin) for the window and the hicolor theme, and for Windows an .ico
# (icotool, icoutils) that every program carries as its icon resource.
find_program(QUILORA_RSVG_CONVERT rsvg-convert NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(QUILORA_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/icons/quilora.svg)
set(QUILORA_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(QUILORA_ICON_SIZES 16 24 32 48 64 128 256)
set(QUILORA_ICON_PNGS)
foreach(size IN LISTS QUILORA_ICON_SIZES)
  set(png ${QUILORA_ICON_DIR}/quilora-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILORA_ICON_DIR}
    COMMAND ${QUILORA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${QUILORA_ICON_SVG}
    DEPENDS ${QUILORA_ICON_SVG} VERBATIM)
  list(APPEND QUILORA_ICON_PNGS ${png})
endforeach()
set(icon_outputs ${QUILORA_ICON_PNGS})

if(WIN32)
  find_program(QUILORA_ICOTOOL icotool NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(QUILORA_ICON_ICO ${QUILORA_ICON_DIR}/quilora.ico)
  # Explorer's sizes; 256 is stored as PNG inside the .ico.
  set(ico_inputs)
  foreach(size 16 24 32 48 64)
    list(APPEND ico_inputs ${QUILORA_ICON_DIR}/quilora-${size}.png)
  endforeach()
  add_custom_command(OUTPUT ${QUILORA_ICON_ICO}
    COMMAND ${QUILORA_ICOTOOL} -c -o ${QUILORA_ICON_ICO} ${ico_inputs} -r ${QUILORA_ICON_DIR}/quilora-256.png
    DEPENDS ${QUILORA_ICON_PNGS} VERBATIM)
  # IDI_ICON1: the icon Explorer shows for the file and Qt gives the window class.
  set(QUILORA_ICON_RC ${QUILORA_ICON_DIR}/quilora_icon.rc)
  file(WRITE ${QUILORA_ICON_RC} "IDI_ICON1 ICON \"${QUILORA_ICON_ICO}\"\n")
  set_source_files_properties(${QUILORA_ICON_RC} PROPERTIES OBJECT_DEPENDS ${QUILORA_ICON_ICO})
  list(APPEND icon_outputs ${QUILORA_ICON_ICO})

  # Qt's Chinese texts (Debian's qt6-translations-l10n: the .qm files are the
  # same on every system) beside the programs and the test programs, where the
  # application object looks first.
  find_file(QUILORA_QTBASE_ZH_CN qtbase_zh_CN.qm PATHS /usr/share/qt6/translations
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  foreach(dir ${PROJECT_BINARY_DIR}/translations ${PROJECT_BINARY_DIR}/tests/translations)
    add_custom_command(OUTPUT ${dir}/qtbase_zh_CN.qm
      COMMAND ${CMAKE_COMMAND} -E copy ${QUILORA_QTBASE_ZH_CN} ${dir}/qtbase_zh_CN.qm
      DEPENDS ${QUILORA_QTBASE_ZH_CN} VERBATIM)
    list(APPEND icon_outputs ${dir}/qtbase_zh_CN.qm)
  endforeach()
endif()
add_custom_target(quilora_assets ALL DEPENDS ${icon_outputs})

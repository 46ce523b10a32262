# `cmake --install`: the programs in bin/, and for the window a desktop entry,
# the application icon in the hicolor theme (SVG and PNGs rendered from it at
# build time) and AppStream metadata, all named by the application id so that
# docks and notifications find them.
include(GNUInstallDirs)

set(SONELLO_HOMEPAGE "https://www.sonello.org" CACHE STRING "The maker's web site, named in the AppStream metadata")

install(TARGETS sonello-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET sonello)
  install(TARGETS sonello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(TARGET sonelloGui)
  set(_out ${CMAKE_BINARY_DIR}/desktop)
  configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/sonello.desktop.in ${_out}/${SONELLO_BUNDLE_ID}.desktop @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/sonello.metainfo.xml.in ${_out}/${SONELLO_BUNDLE_ID}.metainfo.xml @ONLY)
  install(FILES ${_out}/${SONELLO_BUNDLE_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_out}/${SONELLO_BUNDLE_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  set(_svg ${CMAKE_SOURCE_DIR}/resources/icons/sonello.svg)
  install(FILES ${_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${SONELLO_BUNDLE_ID}.svg)
  find_program(RSVG_CONVERT rsvg-convert)
  if(RSVG_CONVERT)
    set(_pngs "")
    foreach(_size 16 22 24 32 48 64 128 256 512)
      set(_png ${_out}/hicolor/${_size}x${_size}/${SONELLO_BUNDLE_ID}.png)
      add_custom_command(OUTPUT ${_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/hicolor/${_size}x${_size}
        COMMAND ${RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png} ${_svg}
        DEPENDS ${_svg}
        COMMENT "Rendering the application icon at ${_size} pixels")
      list(APPEND _pngs ${_png})
      install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
    endforeach()
    add_custom_target(sonello_hicolor_icons ALL DEPENDS ${_pngs})
  else()
    message(WARNING "rsvg-convert not found (Debian: librsvg2-bin): the hicolor PNG icons are not installed")
  endif()

  if(EXISTS ${CMAKE_SOURCE_DIR}/docs/screenshot.png)
    install(FILES ${CMAKE_SOURCE_DIR}/docs/screenshot.png DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

# The test that installs into a temporary prefix needs everything installed built first.
if(TARGET gui_DesktopInstallTest)
  add_dependencies(gui_DesktopInstallTest sonello-cli)
  foreach(_t sonello sonello_hicolor_icons)
    if(TARGET ${_t})
      add_dependencies(gui_DesktopInstallTest ${_t})
    endif()
  endforeach()
endif()

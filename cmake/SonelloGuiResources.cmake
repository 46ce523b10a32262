# Compiles the window's artwork (resources/icons/*.svg) into a target as Qt
# resources under ":/icons/".
function(sonello_add_gui_resources target)
  file(GLOB _icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/icons/*.svg)
  set(_aliases "")
  foreach(_f ${_icons})
    get_filename_component(_n ${_f} NAME)
    set_source_files_properties(${_f} PROPERTIES QT_RESOURCE_ALIAS ${_n})
  endforeach()
  qt_add_resources(${target} sonello_icons PREFIX /icons FILES ${_icons})
endfunction()

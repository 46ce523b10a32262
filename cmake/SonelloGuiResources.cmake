# Compiles the window's artwork (resources/icons/*.svg) and documents
# (resources/documents/<language>/*.html) into a target as Qt resources under
# ":/icons/" and ":/documents/<language>/".
function(sonello_add_gui_resources target)
  file(GLOB _icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/icons/*.svg)
  foreach(_f ${_icons})
    get_filename_component(_n ${_f} NAME)
    set_source_files_properties(${_f} PROPERTIES QT_RESOURCE_ALIAS ${_n})
  endforeach()
  qt_add_resources(${target} sonello_icons PREFIX /icons FILES ${_icons})

  set(_docroot ${CMAKE_SOURCE_DIR}/resources/documents)
  file(GLOB_RECURSE _docs CONFIGURE_DEPENDS ${_docroot}/*.html)
  foreach(_f ${_docs})
    file(RELATIVE_PATH _n ${_docroot} ${_f})
    set_source_files_properties(${_f} PROPERTIES QT_RESOURCE_ALIAS ${_n})
  endforeach()
  qt_add_resources(${target} sonello_documents PREFIX /documents FILES ${_docs})
endfunction()

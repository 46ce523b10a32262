# Compiles the string tables below root (<language>/<Table>/<file>.strings)
# into the target as one generated source.
function(sonello_embed_strings target root)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${root}/*.strings)
  set(_out ${CMAKE_BINARY_DIR}/generated/EmbeddedStrings.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DOUT=${_out} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedStrings.cmake
    DEPENDS ${_files} ${CMAKE_SOURCE_DIR}/cmake/EmbedStrings.cmake
    COMMENT "Embedding string tables")
  target_sources(${target} PRIVATE ${_out})
endfunction()

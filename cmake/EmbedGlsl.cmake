# embed_glsl(<target> <name> ID_BASE <n> FILES sym=path ...): builds <name>.h/.cpp from GLSL files
# and adds the source to <target>. Ids count up from ID_BASE in the order given.
function(embed_glsl target name)
  cmake_parse_arguments(E "" "ID_BASE" "FILES" ${ARGN})
  set(out "${CMAKE_BINARY_DIR}/glsl")
  set(entries "")
  set(deps "")
  set(id ${E_ID_BASE})
  foreach(pair IN LISTS E_FILES)
    string(REPLACE "=" ";" kv "${pair}")
    list(GET kv 0 sym)
    list(GET kv 1 rel)
    set(path "${CMAKE_CURRENT_SOURCE_DIR}/${rel}")
    list(APPEND entries "${sym}|${id}|${path}")
    list(APPEND deps "${path}")
    math(EXPR id "${id} + 1")
  endforeach()
  string(REPLACE ";" "@@" entries_arg "${entries}")  # a list does not survive the command line
  add_custom_command(
    OUTPUT "${out}/${name}.h" "${out}/${name}.cpp"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
    COMMAND ${CMAKE_COMMAND} -DOUT_DIR=${out} -DNAME=${name} "-DENTRIES=${entries_arg}"
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_glsl.cmake"
    DEPENDS ${deps} "${PROJECT_SOURCE_DIR}/cmake/embed_glsl.cmake"
    COMMENT "Embedding GLSL: ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}/${name}.cpp" "${out}/${name}.h")
  target_include_directories(${target} PUBLIC "${out}")
endfunction()

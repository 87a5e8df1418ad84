# A text file of the source tree as a C++ constant, made at build time, so
# the file stays in its own language. Included, it defines kiv_embed_text;
# run with -P, it writes one header.

# kiv_embed_text(<target> <input> <header> <name>): <header> (a path under the
# target's generated folder) holds kiv::embedded::<name>, a char array of the
# input's bytes and one NUL after them.
set(KIV_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
function(kiv_embed_text target input header name)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${header})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
            -P ${KIV_EMBED_TEXT_SCRIPT}
    DEPENDS ${input} ${KIV_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${header}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # Every byte as a hex escape: no character of the input can end the literal.
  file(READ ${INPUT} hex HEX)
  get_filename_component(source ${INPUT} NAME)
  string(LENGTH "${hex}" length)
  set(lines "")
  set(offset 0)
  while(offset LESS length)
    string(SUBSTRING "${hex}" ${offset} 48 chunk)
    string(REGEX REPLACE "(..)" "\\\\x\\1" chunk "${chunk}")
    string(APPEND lines "    \"${chunk}\"\n")
    math(EXPR offset "${offset} + 48")
  endwhile()
  file(WRITE ${OUTPUT} "// Made by the build from ${source}.\n#pragma once\n\nnamespace kiv::embedded {\n\n"
                       "inline constexpr char ${NAME}[] =\n${lines}    \"\";\n\n}  // namespace kiv::embedded\n")
endif()

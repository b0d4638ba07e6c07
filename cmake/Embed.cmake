# Turns a text file into a generated header holding one std::string_view, so scripts live in
# their own .js files and never as hand-written C++ string literals.
function(vp_embed_text target file symbol)
  set(out ${PROJECT_BINARY_DIR}/generated/embedded/${symbol}.hpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()

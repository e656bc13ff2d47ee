# The WebAssembly builds (Debian's Emscripten): the headless runner for Node.js
# (karomix.js), which gives the same captures as the native one, and the page's
# program (karomix-web.js). Included by CMakeLists.txt after the core libraries.

karomix_sources(host_sources host)
list(FILTER host_sources EXCLUDE REGEX "/host/(main|window|audio_sdl|browser[a-z_]*)\\.cpp$")
add_library(karomix_host STATIC ${host_sources})
target_link_libraries(karomix_host PUBLIC karomix_machine)

set(in_process_programs programs/in_process.cpp programs/interpreter.cpp programs/intro.cpp)

# Node.js: the host's files as they are, the environment from process.env.
add_executable(karomix host/main.cpp ${in_process_programs})
target_link_libraries(karomix PRIVATE karomix_host karomix_core)
target_link_options(karomix PRIVATE
  -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1
  # Node's fetch cannot load the file next to the script: compile it in place.
  -sWASM_ASYNC_COMPILATION=0
  --pre-js ${CMAKE_SOURCE_DIR}/web/node_pre.js --js-library ${CMAKE_SOURCE_DIR}/web/host_streams.js)
set_property(TARGET karomix APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_SOURCE_DIR}/web/node_pre.js ${CMAKE_SOURCE_DIR}/web/host_streams.js)
set_target_properties(karomix PROPERTIES SUFFIX ".js")

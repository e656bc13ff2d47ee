# The WebAssembly builds (Debian's Emscripten): the headless runner for Node.js
# (karomix.js), which gives the same captures as the native one, and the page's
# program (karomix-web.js). Included by CMakeLists.txt after the core libraries.

# The SDL window is not built here; the page's own files go into karomix-web alone.
set(host_sources)
foreach(dir ${host_dirs})
  if(NOT dir STREQUAL "host/window")
    karomix_sources(s ${dir})
    list(APPEND host_sources ${s})
  endif()
endforeach()
list(FILTER host_sources EXCLUDE REGEX "/host/browser/browser_(page|main)\\.cpp$")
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
  --pre-js ${CMAKE_SOURCE_DIR}/host/browser/node_pre.js --js-library ${CMAKE_SOURCE_DIR}/host/browser/host_streams.js)
set_property(TARGET karomix APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/browser/node_pre.js ${CMAKE_SOURCE_DIR}/host/browser/host_streams.js)
set_target_properties(karomix PROPERTIES SUFFIX ".js")

# The page: the game yields to the page's event loop by ASYNCIFY (one sleep in
# the pacing suspends the whole game), its record in IndexedDB.
add_executable(karomix-web host/browser/browser_main.cpp host/browser/browser_page.cpp ${in_process_programs})
target_link_libraries(karomix-web PRIVATE karomix_host karomix_core)
target_link_options(karomix-web PRIVATE
  -sENVIRONMENT=web -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=262144 -sALLOW_MEMORY_GROWTH=1
  -sFORCE_FILESYSTEM=1 -lidbfs.js
  --pre-js ${CMAKE_SOURCE_DIR}/host/browser/page_pre.js --js-library ${CMAKE_SOURCE_DIR}/host/browser/host_streams.js)
set_property(TARGET karomix-web APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/browser/page_pre.js ${CMAKE_SOURCE_DIR}/host/browser/host_streams.js)
set_target_properties(karomix-web PROPERTIES SUFFIX ".js")

# The static folder a web server serves as it is.
set(KAROMIX_WEB_OUTPUT "${CMAKE_BINARY_DIR}/site" CACHE PATH "folder that receives the page")
set(page_files host/browser/index.html host/browser/speaker_worklet.js data/topscore.dat)
list(TRANSFORM page_files PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE page_sources)
add_custom_command(OUTPUT ${KAROMIX_WEB_OUTPUT}/.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KAROMIX_WEB_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${page_sources}
    $<TARGET_FILE:karomix-web> $<TARGET_FILE_DIR:karomix-web>/karomix-web.wasm ${KAROMIX_WEB_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${KAROMIX_WEB_OUTPUT}/.stamp
  DEPENDS karomix-web ${page_sources}
  COMMENT "The page in ${KAROMIX_WEB_OUTPUT}")
add_custom_target(page ALL DEPENDS ${KAROMIX_WEB_OUTPUT}/.stamp)

# Debian's Emscripten runs its JavaScript tools (acorn, terser) with the node on
# PATH; a Node.js from elsewhere does not search Debian's module folder.
if(EXISTS /usr/share/nodejs)
  set_property(TARGET karomix karomix-web PROPERTY
    CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
endif()

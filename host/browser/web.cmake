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
#
# ASYNCIFY instruments every function that may be on the stack when the game
# sleeps, and takes any indirect call and any C++ exception path (invoke_*) as
# such a place. The parts below never hold a sleep: the C++ library's strings
# and containers, the C library's formatting, the run-time type checks of
# exceptions, and the host's file, script, settings and picture work that runs
# before the game or for a capture. Left instrumented they were 40 % of the
# WebAssembly (-sASYNCIFY_ADVISE=1 lists what is instrumented and why).
# The page's program uses no C++ streams (the host writes with stdio): they
# bring the library's locales with every facet, a fifth of the WebAssembly.
set(asyncify_never_sleeps
  "operator new*" "__cxxabiv1::*" __dynamic_cast __cxa_can_catch
  "std::__2::basic_*" "std::__2::to_string*"
  "std::__2::system_error*" "std::__2::error_category*" "std::__2::vector*"
  "std::__2::__tree*" "std::__2::__split_buffer*" "std::__2::allocator*" "std::__2::unique_ptr*"
  "std::__2::shared_ptr*" "std::__2::__shared*" "std::__2::char_traits*" "std::__2::mutex*"
  "std::__2::__libcpp_*" "std::__2::_MetaBase*" "std::__2::enable_if*"
  "std::__2::__throw_*" "std::__2::__next_prime*" "void std::__2::*" "std::terminate*"
  "std::runtime_error*" "std::logic_error*" "std::length_error*" "std::out_of_range*" "std::overflow_error*"
  "*printf*" "strto*" scanexp pop_arg pad out __fwritex __toread __uflow
  __fseeko_unlocked fflush
  "karomix::host::write_png*" "karomix::host::encode_png*" "karomix::host::zlib_compress*"
  "karomix::host::(anonymous namespace)::*" "karomix::host::read_settings*"
  "karomix::host::read_script_file*" "karomix::host::ScriptFile::*" "karomix::host::machine_config*"
  "karomix::host::read_text_grid*" "karomix::host::ReplayRecorder::*" "karomix::host::write_shot*"
  "karomix::host::shown*" "karomix::host::BrowserPage::BrowserPage*" "karomix::host::BrowserPage::~BrowserPage*"
  "karomix::programs::words_of*" "karomix::programs::find_program*" "karomix::machine::Machine::post*"
  "karomix::host::render_picture*" "karomix::host::AudioRenderer::*" "karomix::host::SettingsFile::*"
  "karomix::host::ScriptEvent::*" "karomix::host::last_action_time*" "karomix::machine::Config::*"
  "karomix::System::System*" "karomix::machine::Machine::Scheduled::*" "karomix::machine::handler_is_quiet*"
  "karomix::machine::QuietHandler::QuietHandler*" "karomix::machine::QuietHandler::~QuietHandler*"
  "std::__2::priority_queue*" "bool std::__2::operator*" "std::__2::from_chars*" "std::__2::unordered_map*"
  "std::__2::pair*" "std::__2::__bucket_list_deallocator*" "std::__2::__vector_base*"
  "std::__2::__deque_base*" "std::__2::array*" "std::__2::__compressed_pair*" __wasm_call_ctors
  "__cxx_global_array_dtor*" "std::__2::__fs::*" fputc __overflow "karomix::text_value*"
  "karomix::host::base64_encode*" "karomix::host::checksum_line*" "karomix::host::script_line*"
  "karomix::host::ReplayClaim::*"
  # Bodies that the optimiser merged from several of the library functions above.
  "byn$mgfn-shared$std::__2::__split_buffer*" "byn$mgfn-shared$std::__2::__throw*"
  "byn$mgfn-shared$std::__2::__vector_base*" "byn$mgfn-shared$std::__2::allocator_traits*"
  "byn$mgfn-shared$std::__2::basic_string*" "byn$mgfn-shared$std::__2::enable_if*"
  "byn$mgfn-shared$std::__2::__fs*" "byn$mgfn-shared$std::__2::pair*" "byn$mgfn-shared$std::__2::shared_ptr*")
list(JOIN asyncify_never_sleeps "\",\"" asyncify_list)
file(WRITE ${CMAKE_BINARY_DIR}/asyncify_never_sleeps.json "[\"${asyncify_list}\"]\n")
# These do sleep, though the patterns above take them in: the fsync of a file
# in IndexedDB (the record's replay, synced as it is written) waits for the
# browser to write it back. (The replay recorder's own caller of replace_file is
# inlined into a lambda, so no pattern of its name would match.)
set(asyncify_sleeps "karomix::host::replace_file*" "karomix::host::(anonymous namespace)::sync_folder_of*")
list(JOIN asyncify_sleeps "\",\"" asyncify_add)
file(WRITE ${CMAKE_BINARY_DIR}/asyncify_sleeps.json "[\"${asyncify_add}\"]\n")

set(page_scripts host/browser/page_pre.js host/browser/page_controls.js host/browser/replay_page.js)
list(TRANSFORM page_scripts PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM page_scripts PREPEND "SHELL:--pre-js " OUTPUT_VARIABLE page_script_options)
add_executable(karomix-web host/browser/browser_main.cpp host/browser/browser_page.cpp ${in_process_programs})
target_link_libraries(karomix-web PRIVATE karomix_host karomix_core)
target_link_options(karomix-web PRIVATE
  -sENVIRONMENT=web -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=262144 -sALLOW_MEMORY_GROWTH=1
  -sASYNCIFY_REMOVE=@${CMAKE_BINARY_DIR}/asyncify_never_sleeps.json
  -sASYNCIFY_ADD=@${CMAKE_BINARY_DIR}/asyncify_sleeps.json
  -sFORCE_FILESYSTEM=1 -lidbfs.js -sEXPORTED_RUNTIME_METHODS=ccall -Oz
  ${page_script_options} --js-library ${CMAKE_SOURCE_DIR}/host/browser/host_streams.js)
set_property(TARGET karomix-web APPEND PROPERTY LINK_DEPENDS
  ${page_scripts} ${CMAKE_SOURCE_DIR}/host/browser/host_streams.js ${CMAKE_BINARY_DIR}/asyncify_never_sleeps.json
  ${CMAKE_BINARY_DIR}/asyncify_sleeps.json)
set_target_properties(karomix-web PROPERTIES SUFFIX ".js")

# The static folder a web server serves as it is, each file also gzipped beside
# it for servers that send a ready .gz (README: the page on a server).
set(KAROMIX_WEB_OUTPUT "${CMAKE_BINARY_DIR}/site" CACHE PATH "folder that receives the page")
set(page_files host/browser/index.html host/browser/speaker_worklet.js host/browser/service_worker.js
  host/browser/manifest.webmanifest data/topscore.dat data/icons/karomix.svg data/icons/karomix-32.png
  data/icons/karomix-192.png data/icons/karomix-512.png)
list(TRANSFORM page_files PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE page_sources)
set(served index.html speaker_worklet.js service_worker.js manifest.webmanifest karomix.svg karomix-web.js
  karomix-web.wasm)
list(TRANSFORM served PREPEND ${KAROMIX_WEB_OUTPUT}/)
add_custom_command(OUTPUT ${KAROMIX_WEB_OUTPUT}/.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KAROMIX_WEB_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${page_sources}
    $<TARGET_FILE:karomix-web> $<TARGET_FILE_DIR:karomix-web>/karomix-web.wasm ${KAROMIX_WEB_OUTPUT}
  COMMAND gzip -9 -n -k -f ${served}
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

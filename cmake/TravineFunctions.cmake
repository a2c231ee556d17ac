# Building an app's own plugins, the same in our tree and from the installed
# package (find_package(Travine)).

# travine_add_app(NAME SOURCES file... [INFO_PLIST file] [CONFIG file] [WEB dir])
# An app binary: the runtime with the plugins in SOURCES built in (each
# registers itself with TRAVINE_PLUGIN). INFO_PLIST, CONFIG and WEB are put
# beside the binary, which is the app's bundle folder.
function(travine_add_app name)
  cmake_parse_arguments(ARG "" "INFO_PLIST;CONFIG;WEB" "SOURCES" ${ARGN})
  add_executable(${name} ${TRAVINE_APP_MAIN} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Travine::runtime)
  # Plugin libraries named in the config resolve our symbols in the binary.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  # The window runs in a twin binary (NAME-desktop) with the same plugins,
  # which NAME runs for every start without --headless.
  if(TARGET Travine::host_desktop)
    add_executable(${name}-desktop ${TRAVINE_APP_DESKTOP_MAIN} ${ARG_SOURCES})
    target_link_libraries(${name}-desktop PRIVATE Travine::runtime Travine::host_desktop)
    set_target_properties(${name}-desktop PROPERTIES ENABLE_EXPORTS ON)
    add_dependencies(${name} ${name}-desktop)
  endif()
  if(ARG_INFO_PLIST)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy ${ARG_INFO_PLIST} $<TARGET_FILE_DIR:${name}>/Info.plist)
  endif()
  if(ARG_CONFIG)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy ${ARG_CONFIG} $<TARGET_FILE_DIR:${name}>/config.json)
  endif()
  if(ARG_WEB)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${ARG_WEB} $<TARGET_FILE_DIR:${name}>/web)
  endif()
endfunction()

# travine_add_plugin_library(NAME SOURCES file...)
# A shared library of plugins that the runtime loads at start when the app's
# config names it in "pluginLibraries". It links nothing of ours: the
# runtime provides those symbols when it loads the library.
function(travine_add_plugin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES} ${TRAVINE_PLUGIN_ENTRY})
  target_link_libraries(${name} PRIVATE Travine::headers)
  target_compile_definitions(${name} PRIVATE TRAVINE_PLUGIN_MODULE=1)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# Install rules, the CMake package (find_package(Travine)) and the Debian
# packages made by `make package`: "travine" (the runtime) and "travine-dev"
# (headers, static libraries and CMake files for building plugins in).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The installed runtime is a bundle folder like build/bin: the binaries with
# Info.plist, config.json and web/ beside them, found relative to the binary.
set(TRAVINE_BUNDLE_DIR ${CMAKE_INSTALL_LIBDIR}/travine)
set(TRAVINE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Travine)
set(TRAVINE_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/travine)

# Every executable the app runs; the desktop host may be one of its own.
set(travine_app_executables hybrid-app)
if(TARGET hybrid-app-desktop)
  list(APPEND travine_app_executables hybrid-app-desktop)
endif()
foreach(exe ${travine_app_executables})
  # Plugin libraries resolve the runtime's symbols in the binary that loads them.
  set_target_properties(${exe} PROPERTIES ENABLE_EXPORTS ON)
endforeach()
target_link_libraries(host PUBLIC ${CMAKE_DL_LIBS})

# Installing and packaging need the app's targets only, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# What `make run` needs, and nothing more (`make test` builds everything).
add_custom_target(app)
add_dependencies(app ${travine_app_executables} web_folder)

install(TARGETS ${travine_app_executables} RUNTIME DESTINATION ${TRAVINE_BUNDLE_DIR} COMPONENT runtime)
install(FILES ${CMAKE_BINARY_DIR}/bin/Info.plist ${CMAKE_SOURCE_DIR}/app/config.json
        DESTINATION ${TRAVINE_BUNDLE_DIR} COMPONENT runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/demo/ DESTINATION ${TRAVINE_BUNDLE_DIR}/web COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/web/travine.mjs DESTINATION ${TRAVINE_BUNDLE_DIR}/web COMPONENT runtime)
# The page API for pages of one's own: module, declarations, bridge script.
install(FILES ${CMAKE_SOURCE_DIR}/web/travine.mjs ${CMAKE_SOURCE_DIR}/web/travine.d.mts
              ${CMAKE_SOURCE_DIR}/web/bridge/travine_bridge.js
        DESTINATION ${TRAVINE_SHARE_DIR}/page-api COMPONENT runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/types DESTINATION ${TRAVINE_SHARE_DIR}/page-api COMPONENT runtime)
# The per-app package command (packaging/), with this version baked in.
install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/travine-package-app DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# bin/hybrid-app points into the bundle folder; /proc/self/exe resolves it.
file(RELATIVE_PATH travine_bin_to_bundle /${CMAKE_INSTALL_BINDIR} /${TRAVINE_BUNDLE_DIR})
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ${travine_bin_to_bundle}/hybrid-app \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/hybrid-app\" SYMBOLIC)
" COMPONENT runtime)
set(TRAVINE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/travine)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE RENAME copyright DESTINATION ${TRAVINE_DOC_DIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/configuration.md
              ${CMAKE_SOURCE_DIR}/docs/plugins.md
        DESTINATION ${TRAVINE_DOC_DIR} COMPONENT runtime)

# The plugin API: headers as they sit in the tree, so includes read the same.
# Test fixtures stay behind: they are built on tests/support, which is not
# installed.
install(DIRECTORY platform plugin filesystemlib plugins host app
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/travine COMPONENT dev
        FILES_MATCHING PATTERN "*.h" PATTERN "*_fixture.h" EXCLUDE PATTERN "e2e_pages" EXCLUDE)
install(FILES ${CMAKE_BINARY_DIR}/generated/travine_version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/travine COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/app/main.cpp RENAME app_main.cpp DESTINATION ${TRAVINE_SHARE_DIR}/cmake COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/app/desktop/main.cpp RENAME app_desktop_main.cpp DESTINATION ${TRAVINE_SHARE_DIR}/cmake COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/plugin_library_entry.cpp DESTINATION ${TRAVINE_SHARE_DIR}/cmake COMPONENT dev)

add_library(travine_headers INTERFACE)
target_include_directories(travine_headers INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/travine>)
target_link_libraries(travine_headers INTERFACE nlohmann_json::nlohmann_json travine_version)
target_compile_features(travine_headers INTERFACE cxx_std_23)
add_library(travine_runtime INTERFACE)
target_link_libraries(travine_runtime INTERFACE travine_headers app_shell)
set_target_properties(travine_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(travine_runtime PROPERTIES EXPORT_NAME runtime)
add_library(Travine::headers ALIAS travine_headers)
add_library(Travine::runtime ALIAS travine_runtime)

set(travine_static_libs app_shell host platform plugin filesystemlib plugins)
file(GLOB travine_plugin_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/plugins/*)
foreach(dir ${travine_plugin_dirs})
  get_filename_component(plugin_dir_name ${dir} NAME)
  if(TARGET plugin_${plugin_dir_name})
    list(APPEND travine_static_libs plugin_${plugin_dir_name})
  endif()
endforeach()
if(TARGET host_page)
  list(APPEND travine_static_libs host_page)
endif()
if(TARGET host_desktop)
  list(APPEND travine_static_libs host_desktop)
endif()
install(TARGETS travine_headers travine_runtime travine_version ${travine_static_libs} EXPORT TravineTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/travine/static COMPONENT dev)
# A stripped install (CPack's) drops the archives' debug sections too, as
# CMake strips only executables and shared libraries.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB archives \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/travine/static/*.a\")
    foreach(archive \${archives})
      execute_process(COMMAND ${CMAKE_STRIP} --strip-debug \${archive})
    endforeach()
  endif()
" COMPONENT dev)
install(EXPORT TravineTargets NAMESPACE Travine:: DESTINATION ${TRAVINE_CMAKE_DIR} COMPONENT dev)
set(TRAVINE_HAS_DESKTOP ${HYBRID_DESKTOP})
configure_package_config_file(cmake/TravineConfig.cmake.in ${CMAKE_BINARY_DIR}/TravineConfig.cmake
  INSTALL_DESTINATION ${TRAVINE_CMAKE_DIR} PATH_VARS TRAVINE_SHARE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TravineConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TravineConfig.cmake ${CMAKE_BINARY_DIR}/TravineConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/cmake/TravineFunctions.cmake
        DESTINATION ${TRAVINE_CMAKE_DIR} COMPONENT dev)

# In the tree the same functions build the example plugin.
set(TRAVINE_APP_MAIN ${CMAKE_SOURCE_DIR}/app/main.cpp)
set(TRAVINE_PLUGIN_ENTRY ${CMAKE_SOURCE_DIR}/cmake/plugin_library_entry.cpp)
include(cmake/TravineFunctions.cmake)

# The npm package carries the same version; a release bumps both.
foreach(npm_file package.json package-lock.json)
  file(READ ${CMAKE_SOURCE_DIR}/web/${npm_file} npm_json)
  string(JSON npm_version GET "${npm_json}" version)
  if(NOT npm_version STREQUAL TRAVINE_VERSION)
    message(FATAL_ERROR "web/${npm_file} has version ${npm_version}; the release is ${TRAVINE_VERSION}: set it there too")
  endif()
endforeach()

# Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME travine)
set(CPACK_PACKAGE_VENDOR "Travine")
set(CPACK_PACKAGE_CONTACT "Travine maintainers <maintainers@travine.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Travine hybrid app runtime: native plugins and a web view for page apps")
set(CPACK_PACKAGE_VERSION ${TRAVINE_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The runtime's library dependencies come from its binaries.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME travine)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# travine-package-app is Python and builds with dpkg-deb; libcurl is loaded
# on first use, so its binaries do not name it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "python3, dpkg, libcurl4 (>= 7.71)")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "xvfb, xauth")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "desktop-file-utils")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME travine-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "travine (= ${TRAVINE_VERSION}), cmake (>= 3.25), g++ (>= 4:12), pkg-config, nlohmann-json3-dev, liburiparser-dev, libplist-dev, libglib2.0-dev, libcurl4-openssl-dev, libsimdjson-dev, libssl-dev, libpsl-dev, libwebkit2gtk-4.1-dev, libgtk-3-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Travine hybrid app runtime: runs page apps with the native plugins")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Travine plugin API: headers, static runtime and CMake package for plugins of one's own")
include(CPack)

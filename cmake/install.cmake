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

# The packages' manual pages and Debian changelogs, gzipped without a name or
# time in the header so the same tree packs the same. The release date
# follows SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP TRAVINE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TRAVINE_RELEASE_STAMP "%a, %d %b %Y 00:00:00 +0000" UTC)
set(TRAVINE_MAINTAINER "Travine maintainers <maintainers@travine.invalid>")
set(travine_gzipped)
foreach(page hybrid-app travine-package-app travine)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  list(APPEND travine_gzipped man/${page}.1)
endforeach()
foreach(package travine travine-dev)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/changelog/${package}/changelog CONTENT
"${package} (${TRAVINE_VERSION}) unstable; urgency=medium

  * Release ${TRAVINE_VERSION}; the changes are in
    /usr/share/doc/travine/CHANGELOG.md.

 -- ${TRAVINE_MAINTAINER}  ${TRAVINE_RELEASE_STAMP}
")
  list(APPEND travine_gzipped changelog/${package}/changelog)
endforeach()
set(travine_gzipped_outputs)
foreach(file ${travine_gzipped})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${file}.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/${file}
    DEPENDS ${CMAKE_BINARY_DIR}/${file} VERBATIM)
  list(APPEND travine_gzipped_outputs ${CMAKE_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${travine_gzipped_outputs})

# What `make run` needs, and nothing more (`make test` builds everything).
add_custom_target(app)
add_dependencies(app ${travine_app_executables} web_folder package_docs)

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
install(FILES ${CMAKE_BINARY_DIR}/changelog/travine/changelog.gz DESTINATION ${TRAVINE_DOC_DIR} COMPONENT runtime)
install(FILES ${CMAKE_BINARY_DIR}/man/hybrid-app.1.gz ${CMAKE_BINARY_DIR}/man/travine-package-app.1.gz
              ${CMAKE_BINARY_DIR}/man/travine.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE RENAME copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/travine-dev COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/changelog/travine-dev/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/travine-dev
        COMPONENT dev)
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

# Debian packages, and RPM packages of the same contents where rpmbuild is.
find_program(RPMBUILD rpmbuild)
set(CPACK_GENERATOR DEB)
if(RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()
set(CPACK_PACKAGE_NAME travine)
set(CPACK_PACKAGE_VENDOR "Travine")
set(CPACK_PACKAGE_CONTACT "${TRAVINE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${TRAVINE_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The first line is the synopsis; CPack's own summary stays unset, or it
# would be put before it a second time.
set(travine_runtime_summary "hybrid app runtime: page apps with native plugins in a web view")
set(travine_runtime_body
"Runs an app made of web pages with native plugins (app state, browser,
files, haptics, keyboard, share, status bar) behind a bridge, in a window
that simulates a phone or tablet, or headless over JSON lines. It brings
a demo app, the page API for pages of one's own and travine-package-app,
which packages such an app for Debian and RPM systems.")
set(travine_dev_summary "plugin API of the Travine hybrid app runtime")
set(travine_dev_body
"Headers, the runtime as static libraries and the CMake package
(find_package(Travine)) for building native plugins of one's own and an
app binary that carries them.")
# The runtime's library dependencies come from its binaries.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME travine)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${travine_runtime_summary}\n${travine_runtime_body}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# travine-package-app is Python and builds with dpkg-deb; libcurl, libcrypto,
# libpsl and uriparser are loaded on first use, so its binaries do not name
# them. Icons need the scalers, the other formats and checks are for those
# who ask for them.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
  "python3, dpkg (>= 1.19), libcurl4 (>= 7.71), libssl3 (>= 3.0), libpsl5 (>= 0.21), liburiparser1 (>= 0.9)")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "xvfb, xauth, librsvg2-bin, python3-pil")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "desktop-file-utils, appstream, rpm, gnupg, lintian")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME travine-dev)
set(CPACK_DEBIAN_DEV_DESCRIPTION "${travine_dev_summary}\n${travine_dev_body}")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "travine (= ${TRAVINE_VERSION}), cmake (>= 3.25), g++ (>= 4:12), pkg-config, nlohmann-json3-dev, liburiparser-dev, libplist-dev, libglib2.0-dev, libcurl4-openssl-dev, libsimdjson-dev, libssl-dev, libpsl-dev, libwebkit2gtk-4.1-dev, libgtk-3-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

# The same two packages as RPM: the same files and descriptions, the
# dependencies under RPM's names (library sonames found by rpmbuild).
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "MIT")
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
set(CPACK_RPM_RUNTIME_PACKAGE_NAME travine)
set(CPACK_RPM_RUNTIME_PACKAGE_SUMMARY "${travine_runtime_summary}")
set(CPACK_RPM_RUNTIME_PACKAGE_DESCRIPTION "${travine_runtime_body}")
set(CPACK_RPM_RUNTIME_PACKAGE_REQUIRES "python3, libcurl.so.4()(64bit), libcrypto.so.3()(64bit), libpsl.so.5()(64bit), liburiparser.so.1()(64bit)")
set(CPACK_RPM_RUNTIME_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_DEV_PACKAGE_NAME travine-dev)
set(CPACK_RPM_DEV_PACKAGE_SUMMARY "${travine_dev_summary}")
set(CPACK_RPM_DEV_PACKAGE_DESCRIPTION "${travine_dev_body}")
set(CPACK_RPM_DEV_PACKAGE_REQUIRES
  "travine = ${TRAVINE_VERSION}, cmake >= 3.25, gcc-c++ >= 12, pkgconf-pkg-config, json-devel, uriparser-devel, libplist-devel, glib2-devel, libcurl-devel, simdjson-devel, openssl-devel, libpsl-devel, webkit2gtk4.1-devel, gtk3-devel")
set(CPACK_RPM_DEV_PACKAGE_AUTOREQ OFF)
# The binaries as CPack stripped them (rpmbuild's own post-processing would
# change them from the .deb's), no build-id links, and no claim on folders
# the system's own packages own.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%global __os_install_post %{nil}
%global debug_package %{nil}")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/doc /usr/lib/cmake /usr/include)
include(CPack)

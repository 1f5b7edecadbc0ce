# Install rules and the Debian package.
#
# Included at the end of the top-level CMakeLists.txt, so every program target
# that this configuration builds exists here; each rule is guarded because the
# desktop program and the tool can be left out of a build (VELK_BUILD_APP).

include(GNUInstallDirs)

set(velk_packaging_dir "${CMAKE_CURRENT_LIST_DIR}")
set(VELK_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(velk_resources_dir "${PROJECT_SOURCE_DIR}/resources")
set(velk_compressed_dir "${PROJECT_BINARY_DIR}/packaging/compressed")

# Man pages and the changelog are installed compressed, as Debian's policy
# asks. -n keeps the time stamp out of the archive, so the package is the same
# on every build.
find_program(VELK_GZIP gzip REQUIRED)
set(velk_compressed_files "")
function(velk_install_compressed source destination)
  get_filename_component(name "${source}" NAME)
  set(compressed "${velk_compressed_dir}/${name}.gz")
  add_custom_command(
    OUTPUT "${compressed}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${velk_compressed_dir}/${name}"
    COMMAND "${VELK_GZIP}" -9 -n -f "${velk_compressed_dir}/${name}"
    DEPENDS "${source}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND velk_compressed_files "${compressed}")
  set(velk_compressed_files "${velk_compressed_files}" PARENT_SCOPE)
  install(FILES "${compressed}" DESTINATION "${destination}")
endfunction()
macro(velk_install_man_page source)
  velk_install_compressed("${source}" "${CMAKE_INSTALL_MANDIR}/man1")
endmacro()

# The licence in Debian's machine-readable form (uncompressed, as the policy
# asks) and the changelog.
install(FILES "${velk_packaging_dir}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
velk_install_compressed("${velk_packaging_dir}/changelog" "${CMAKE_INSTALL_DOCDIR}")

if(TARGET velk)
  install(TARGETS velk RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${velk_resources_dir}/velk.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${velk_resources_dir}/velk.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
  # The sizes that menus, docks and software centres ask a theme for, each
  # rendered from the one SVG as the build runs.
  find_program(VELK_RSVG_CONVERT rsvg-convert REQUIRED)
  set(velk_icon_files "")
  foreach(size IN LISTS VELK_ICON_SIZES)
    set(icon "${PROJECT_BINARY_DIR}/packaging/icons/${size}x${size}/velk.png")
    add_custom_command(
      OUTPUT "${icon}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/packaging/icons/${size}x${size}"
      COMMAND "${VELK_RSVG_CONVERT}" -w ${size} -h ${size} -o "${icon}" "${velk_resources_dir}/velk.svg"
      DEPENDS "${velk_resources_dir}/velk.svg"
      COMMENT "Rendering the ${size}x${size} icon"
      VERBATIM)
    list(APPEND velk_icon_files "${icon}")
    install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
  endforeach()
  add_custom_target(velk_icons ALL DEPENDS ${velk_icon_files})
  # What software centres list; it names the desktop entry as its launcher.
  install(FILES "${velk_packaging_dir}/org.example.velk.metainfo.xml"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
  velk_install_man_page("${velk_packaging_dir}/velk.1")
endif()

# The tool's page lives beside the tool; the glob re-runs CMake when it appears.
set(velk_tool_has_man_page OFF)
if(TARGET velk-tool)
  install(TARGETS velk-tool RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  file(GLOB velk_tool_man_page CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tool/velk-tool.1")
  if(velk_tool_man_page)
    velk_install_man_page("${velk_tool_man_page}")
    set(velk_tool_has_man_page ON)
  endif()
endif()

add_custom_target(velk_compressed_docs ALL DEPENDS ${velk_compressed_files})

# --- the .deb ---------------------------------------------------------------

set(VELK_PACKAGE_MAINTAINER "Velk developers <velk@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velk)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VELK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "private, password-protected daily journal")
set(CPACK_PACKAGE_DESCRIPTION
"Velk is a daily journal for one person at a Linux desktop. It opens one
black full-screen window with a text box for today's entry; F3 and F4 page
through earlier days, which are shown read-only, and Esc quits. A journal
day runs from 07:00 to 07:00, so late-night writing belongs to the day before.
Every byte of the journal file is encrypted with AES-128 under a key derived
from the password.

The companion command-line program velk-tool exports a journal (export),
shows a day or the same day of earlier years (show), searches the texts
(search), tells how the journal was kept (stats), checks it (verify), saves
what a damaged one still holds (recover), changes its password (rekey),
drops dead copies (compact), adds the days of an export (import), folds
conflict copies back in (merge) and lists velk's backups (backups).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries (libcrypto, libargon2, ICU for velk-tool, Qt) come from the binaries
# through shlibdeps; the font is the program's fixed face,
# and Qt loads its window-system plugins at run time (only recommended by Qt).
# Recommended: a colour emoji font, so that emoji typed into a day show, and
# Qt's Wayland plugin, so that velk runs on Wayland itself, not through XWayland.
if(TARGET velk)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, qt6-wayland")
endif()

include(CPack)

# --- the test of the package --------------------------------------------------
# Sanitizer and fuzzing builds are not what anyone installs.
if(VELK_BUILD_TESTS AND NOT VELK_SANITIZE AND NOT VELK_FUZZ)
  list(JOIN VELK_ICON_SIZES "," velk_icon_size_list)
  set(velk_package_test_args
    --build-dir "${PROJECT_BINARY_DIR}"
    --version "${PROJECT_VERSION}"
    --icon-sizes "${velk_icon_size_list}")
  if(TARGET velk)
    list(APPEND velk_package_test_args --expect-app)
  endif()
  if(TARGET velk-tool)
    list(APPEND velk_package_test_args --expect-tool)
  endif()
  if(velk_tool_has_man_page)
    list(APPEND velk_package_test_args --expect-tool-man-page)
  endif()
  add_test(NAME package_deb
           COMMAND bash "${velk_packaging_dir}/test-package.sh" ${velk_package_test_args})
  set_tests_properties(package_deb PROPERTIES
    LABELS package
    SKIP_RETURN_CODE 77
    TIMEOUT 600)
endif()

# What `cmake --install` puts where (GNUInstallDirs), and the Debian package CPack makes from it:
# the programs, their man pages, the desktop entry and its icon, the README and the licence.
# Included from the top-level CMakeLists.txt after the apps, so their targets exist.

# The documentation folder is named after the package, as Debian expects.
set(CMAKE_INSTALL_DOCDIR share/doc/rdot-gen CACHE PATH "Documentation (README, licence)")
include(GNUInstallDirs)

set(rdot_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
# rdot_stereogram's target is rdot_stereogram (rdot_stereogram names the program's library).
set(rdot_programs rdot_gen rdot_render rdot_stereogram rdot_video_helper)
set(rdot_man_pages rdot_gen.6 rdot_render.1 rdot_stereogram.1 rdot_stereogram-video.1)

install(TARGETS ${rdot_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The model loader, which rdot_stereogram starts as a child; no command of its own for users.
install(TARGETS rdot_model_loader RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/rdot-gen)
# The image codecs rdot_stereogram loads when a picture needs them.
install(TARGETS rdot_codecs_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/rdot-gen)
# The window of rdot_stereogram view, which rdot_stereogram starts in its place (so that its
# other commands never load SDL); likewise no command of its own.
install(TARGETS rdot_stereogram_view RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/rdot-gen)

# Man pages: the version filled in, compressed as Debian wants them (gzip -n: no name or time stamp,
# so the bytes do not change between builds).
set(rdot_man_outputs)
foreach(page ${rdot_man_pages})
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${page})
  set(page_text ${CMAKE_BINARY_DIR}/man/${page})
  configure_file(${rdot_packaging_dir}/man/${page} ${page_text} @ONLY)
  add_custom_command(OUTPUT ${page_text}.gz
    COMMAND gzip -9nkf ${page_text}
    DEPENDS ${page_text}
    COMMENT "Compressing man page ${page}")
  list(APPEND rdot_man_outputs ${page_text}.gz)
  install(FILES ${page_text}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(rdot_man_pages ALL DEPENDS ${rdot_man_outputs})

install(FILES ${rdot_packaging_dir}/rdot_gen.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${rdot_packaging_dir}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

# Debian wants the licence as `copyright`, in its own machine-readable form, and a changelog naming
# the package's version.
configure_file(${rdot_packaging_dir}/changelog.Debian ${CMAKE_BINARY_DIR}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian
  COMMENT "Compressing changelog.Debian")
add_custom_target(rdot_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${rdot_packaging_dir}/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# velmfeed's man page, made by help2man from `velmfeed --help` and
# `velmfeed --version` (so it never drifts from the program), with its name
# and the sections of docs/velmfeed.h2m added; compressed as Debian keeps man pages.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  set(man_page ${man_dir}/velmfeed.1)
  add_custom_command(OUTPUT ${man_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND ${HELP2MAN} --no-info --section=1 --source=Velmora --include=${CMAKE_SOURCE_DIR}/docs/velmfeed.h2m --output=${man_page} $<TARGET_FILE:velmfeed>
    COMMAND gzip -9nf ${man_page}
    DEPENDS velmfeed ${CMAKE_SOURCE_DIR}/docs/velmfeed.h2m
    COMMENT "Writing velmfeed's man page")
  add_custom_target(man_page ALL DEPENDS ${man_page}.gz)
  install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT publisher)
else()
  message(STATUS "No help2man (scripts/install-deps.sh installs it): velmfeed is installed without its man page")
endif()

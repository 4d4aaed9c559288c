# velmfeed's man pages, made by help2man from each command's --help and
# --version (so they never drift from the program): velmfeed(1), and
# velmfeed-check(1) and velmfeed-channels(1) for its two commands, each with
# the sections of its docs/*.h2m added (name, exit status, examples, see also);
# compressed as Debian keeps man pages.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  set(man_pages)
  foreach(page velmfeed velmfeed-check velmfeed-channels)
    set(man_page ${man_dir}/${page}.1)
    if(page STREQUAL "velmfeed")
      set(program $<TARGET_FILE:velmfeed>)
    else()
      # help2man runs a program: a command of velmfeed is run through a
      # two-line script that names it.
      string(REPLACE "velmfeed-" "" command ${page})
      set(program ${man_dir}/${page})
      file(GENERATE OUTPUT ${program}
        CONTENT "#!/bin/sh\nexec '$<TARGET_FILE:velmfeed>' ${command} \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
    add_custom_command(OUTPUT ${man_page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${HELP2MAN} --no-info --section=1 --source=Velmora --include=${CMAKE_SOURCE_DIR}/docs/${page}.h2m --output=${man_page} ${program}
      COMMAND gzip -9nf ${man_page}
      DEPENDS velmfeed ${CMAKE_SOURCE_DIR}/docs/${page}.h2m
      COMMENT "Writing the man page ${page}(1)")
    list(APPEND man_pages ${man_page}.gz)
  endforeach()
  add_custom_target(man_page ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT publisher)
else()
  message(STATUS "No help2man (scripts/install-deps.sh installs it): velmfeed is installed without its man pages")
endif()

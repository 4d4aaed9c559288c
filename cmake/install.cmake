# What `cmake --install` lays out, in two components:
#
# - "box": what a receiver gets. The plug-in libraries (each as the build makes
#   it: the library and the link of its soname) in VELM_INSTALL_PLUGIN_DIR,
#   revezed in bin, the message catalogues at the fixed path the plug-ins bind
#   their text domains to (po/CMakeLists.txt), and the sample configuration as
#   /etc/VelmEPG.xml, only where a receiver has none yet.
# - "publisher": velmfeed, its man page and the plug-in library it reads
#   indexes with, for the machine that publishes a feed (the build machine's
#   build only).
#
# Nothing else is installed: the emulated receiver, the tests, the benchmarks
# and the fuzz targets have no install rules. The paths under /etc and /var are
# absolute, as on a box, and land under DESTDIR when it is set:
#
#   DESTDIR=/srv/box-root cmake --install build-powerpc --component box --prefix /
#
# The box packages (cmake/packaging.cmake) install with the prefix "/", so
# that the plug-ins go to /lib/tuxbox/plugins and revezed to /bin.
include(GNUInstallDirs)

set(VELM_INSTALL_PLUGIN_DIR "lib/tuxbox/plugins" CACHE STRING
    "Folder of the plug-in libraries, under the installation prefix unless absolute (a box's plug-in \
manager loads every *.so in it: lib/tuxbox/plugins, or var/tuxbox/plugins on a box whose root \
file system is read-only)")

# The configuration the plug-in reads first, and the sample installed there.
set(VELM_CONFIG_FILE /etc/VelmEPG.xml)
set(VELM_SAMPLE_CONFIG ${CMAKE_SOURCE_DIR}/examples/VelmEPG.xml)
# The cache folder the sample names (EPGCacheFolder): the package brings it
# empty; what the plug-in stores in it is the owner's.
set(VELM_SAMPLE_CACHE_FOLDER /var/epgcache)

# A plug-in library and the link of its soname, as the build makes them.
function(velm_install_plugin target soname destination component)
  install(TARGETS ${target} LIBRARY DESTINATION ${destination} COMPONENT ${component})
  install(FILES ${VELM_PLUGIN_DIR}/${soname} DESTINATION ${destination} COMPONENT ${component})
endfunction()

velm_install_plugin(VelmoraEPG VelmoraEPG.so.0 ${VELM_INSTALL_PLUGIN_DIR} box)
velm_install_plugin(qvrepgswapper qvrepgswapper.so.0 ${VELM_INSTALL_PLUGIN_DIR} box)
install(TARGETS revezed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT box)

# The owner's configuration is never replaced: the sample is installed only
# where there is no /etc/VelmEPG.xml yet (a package lists it as a conffile,
# which keeps the owner's copy on upgrades, see cmake/packaging.cmake).
install(CODE "
  set(config \"\$ENV{DESTDIR}${VELM_CONFIG_FILE}\")
  if(EXISTS \"\${config}\" OR IS_SYMLINK \"\${config}\")
    message(STATUS \"Kept the receiver's own: \${config}\")
  else()
    file(INSTALL DESTINATION /etc TYPE FILE RENAME VelmEPG.xml FILES \"${VELM_SAMPLE_CONFIG}\")
  endif()" COMPONENT box)
install(DIRECTORY DESTINATION ${VELM_SAMPLE_CACHE_FOLDER} COMPONENT box)

if(TARGET velmfeed)
  # velmfeed links the plug-in library (its index reader): a private copy
  # beside it, found through the program's run path.
  set(velmfeed_private_dir lib/velmfeed/plugins)
  file(RELATIVE_PATH velmfeed_to_private /${CMAKE_INSTALL_BINDIR} /${velmfeed_private_dir})
  set_target_properties(velmfeed PROPERTIES INSTALL_RPATH "\$ORIGIN/${velmfeed_to_private}")
  install(TARGETS velmfeed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT publisher)
  velm_install_plugin(VelmoraEPG VelmoraEPG.so.0 ${velmfeed_private_dir} publisher)
  include(${CMAKE_CURRENT_LIST_DIR}/man_page.cmake)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

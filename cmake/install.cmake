# What `cmake --install` lays out, in two components:
#
# - "box": what a receiver gets. The plug-in libraries (each as the build makes
#   it: the library and the link of its soname), revezed, the message
#   catalogues at the fixed path the plug-ins bind their text domains to
#   (po/CMakeLists.txt, under /var), the empty cache folder the sample names,
#   and the sample configuration as /etc/VelmEPG.xml, only where a receiver has
#   none yet.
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
# Where the box's plug-ins and revezed go, chosen by VELM_IMAGE_LAYOUT:
#
# - OFF (the default): under /var, like everything else the box component
#   adds. A receiver's root file system is a read-only flash image, /var its
#   one writable part (and /etc a link into it, /etc -> /var/etc), so a package
#   an owner installs on a running box can write nowhere else: the plug-ins go
#   to /var/tuxbox/plugins, the folder where the receiver's plug-in manager
#   looks for the plug-ins an owner adds, and revezed to /var/bin.
# - ON, for those who build a flash image with the plug-ins in it: the image's
#   own folders, lib/tuxbox/plugins and bin under the installation prefix ("/"
#   in the packages, cmake/cpack_options.cmake). A package made so cannot be
#   installed on a running box with a read-only root.
include(GNUInstallDirs)

option(VELM_IMAGE_LAYOUT
  "Install the box's plug-ins in lib/tuxbox/plugins and revezed in bin under the prefix, the read-only \
folders of a flash image, instead of /var/tuxbox/plugins and /var/bin (for image builders)" OFF)
if(VELM_IMAGE_LAYOUT)
  set(velm_box_plugin_dir lib/tuxbox/plugins)
  set(velm_box_bin_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(velm_box_plugin_dir /var/tuxbox/plugins)
  set(velm_box_bin_dir /var/bin)
endif()
# The plug-in folder was a cache variable of its own: a build folder that still
# has it is told, once, that VELM_IMAGE_LAYOUT chooses it now.
if(DEFINED CACHE{VELM_INSTALL_PLUGIN_DIR})
  message(WARNING "VELM_INSTALL_PLUGIN_DIR (${VELM_INSTALL_PLUGIN_DIR}) is no longer read: the plug-ins go to "
                  "${velm_box_plugin_dir} (VELM_IMAGE_LAYOUT=${VELM_IMAGE_LAYOUT})")
  unset(VELM_INSTALL_PLUGIN_DIR CACHE)
endif()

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

velm_install_plugin(VelmoraEPG VelmoraEPG.so.0 ${velm_box_plugin_dir} box)
velm_install_plugin(qvrepgswapper qvrepgswapper.so.0 ${velm_box_plugin_dir} box)
install(TARGETS revezed RUNTIME DESTINATION ${velm_box_bin_dir} COMPONENT box)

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

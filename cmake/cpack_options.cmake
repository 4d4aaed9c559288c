# Read by cpack, once per run, after the build's CPackConfig.cmake: what depends
# on the one component a package holds (cmake/packaging.cmake).
if(CPACK_COMPONENTS_ALL STREQUAL "box")
  # A box's own paths: /etc and /var, and with VELM_IMAGE_LAYOUT the image's
  # /lib/tuxbox/plugins and /bin (cmake/install.cmake).
  set(velm_prefix /)
  set(CPACK_DEBIAN_BOX_FILE_NAME
      "${CPACK_DEBIAN_BOX_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${CPACK_DEBIAN_BOX_PACKAGE_ARCHITECTURE}.ipk")
elseif(CPACK_COMPONENTS_ALL STREQUAL "publisher")
  set(velm_prefix /usr)
  set(CPACK_DEBIAN_PUBLISHER_FILE_NAME DEB-DEFAULT)
else()
  message(FATAL_ERROR "one package a run: CPACK_COMPONENTS_ALL is box or publisher, not '${CPACK_COMPONENTS_ALL}'")
endif()
# With CPACK_SET_DESTDIR the installation runs with CPACK_INSTALL_PREFIX as its
# prefix, under the package's staging folder.
set(CPACK_INSTALL_PREFIX ${velm_prefix})
set(CPACK_PACKAGING_INSTALL_PREFIX ${velm_prefix})

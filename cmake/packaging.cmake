# Packages, made by CPack's DEB generator, one component a package:
#
# - the box package "velmora-epg", from the box build (cmake/powerpc-linux-gnu.cmake):
#   an ipkg/opkg package (.ipk), the container dpkg reads too: an ar archive of
#   debian-binary, control.tar.gz and data.tar.gz, architecture powerpc,
#   binaries stripped. Everything in it lies under /var, the one folder an
#   owner can write on a receiver whose root is a read-only flash image, and
#   /etc (a link into /var there); VELM_IMAGE_LAYOUT=ON makes the image
#   builders' package instead (cmake/install.cmake). /etc/VelmEPG.xml is a
#   conffile: an upgrade keeps the owner's copy, a removal leaves it.
#     cmake --build build-powerpc && cpack --config build-powerpc/CPackConfig.cmake -B OUT
# - the publishers' package "velmfeed", from the build machine's build: a Debian
#   package whose dependencies dpkg-shlibdeps computes.
#     cmake --build build && cpack --config build/CPackConfig.cmake -B OUT
#
# The build machine's build makes a box package for its own processor too, which
# the install tests run in the emulated receiver:
#     cpack --config build/CPackConfig.cmake -D CPACK_COMPONENTS_ALL=box -B OUT
#
# The version is the project's (project() in CMakeLists.txt); cpack's -R gives
# another one to the same files. What depends on the component packaged (the
# prefix, the file name) is chosen at cpack time, in cmake/cpack_options.cmake.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-epg)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmora EPG developers <epg@velmora.example>")
# Each package's description is its component's: a summary line, then the text.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# Absolute destinations (/etc, /var) land in the package, not on this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
# gzip members: what opkg, the old ipkg and dpkg all read.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The box package. A box runs the downloads and unpacking as
#   ulimit -f N; wget -O FILE -T SECONDS -- URL     and     bunzip2 -c -- FILE > OUT (gunzip too)
# through /bin/sh: busybox gives the shell, bunzip2, gunzip and a wget, which
# is all a flash image with busybox alone has, so the package depends on it
# alone and installs there without force. GNU wget is only recommended: it
# always takes -T, which a busybox wget takes only when built with its
# time-out feature (the plug-in's status page says when the one it finds
# does not).
set(CPACK_DEBIAN_BOX_PACKAGE_NAME velmora-epg)
set(CPACK_DEBIAN_BOX_PACKAGE_DEPENDS busybox)
set(CPACK_DEBIAN_BOX_PACKAGE_RECOMMENDS wget)
set(CPACK_DEBIAN_BOX_PACKAGE_SECTION video)
set(CPACK_COMPONENT_BOX_DESCRIPTION
  "Programme-guide plug-ins for Velmora receivers
VelmoraEPG downloads programme-guide indexes and data files from mirrors, checks
them and hands them to the receiver's EPG cache, keeps local copies, maps the
guide of one service onto another and adds a setup menu. qvrepgswapper swaps the
English and Chinese event texts of one provider's network. revezed sends a
command line to the local daemon.")
set(velm_conffiles ${CMAKE_BINARY_DIR}/package-control/conffiles)
file(WRITE ${velm_conffiles} "${VELM_CONFIG_FILE}\n")
set(CPACK_DEBIAN_BOX_PACKAGE_CONTROL_EXTRA ${velm_conffiles})
if(CMAKE_CROSSCOMPILING)
  # Debian's name for the 32-bit big-endian PowerPC, as the boxes' feeds name it.
  set(CPACK_DEBIAN_BOX_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_COMPONENTS_ALL box)
else()
  find_program(DPKG dpkg)
  if(DPKG)
    execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_BOX_PACKAGE_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(CPACK_COMPONENTS_ALL publisher)
endif()

# The publishers' package.
set(CPACK_DEBIAN_PUBLISHER_PACKAGE_NAME velmfeed)
set(CPACK_DEBIAN_PUBLISHER_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PUBLISHER_PACKAGE_SHLIBDEPS ON)
# "velmfeed check" fetches what an address names with wget.
set(CPACK_DEBIAN_PUBLISHER_PACKAGE_DEPENDS wget)
set(CPACK_COMPONENT_PUBLISHER_DESCRIPTION
  "Publishes programme-guide feeds for Velmora EPG receivers
velmfeed turns a schedule or an XMLTV listing into the data files and the index
that Velmora EPG receivers download, republishes into the folder a web server
serves while receivers read it, and checks a published feed as a receiver
reads it.")

include(CPack)

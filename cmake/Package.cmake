# `cpack -G DEB` in the build folder makes two packages:
#  - reelwick_<version>_amd64.deb (component app): the layout of Install.cmake under /usr.
#    Library dependencies come from dpkg-shlibdeps; the rest is named: ffmpeg (the packed
#    tools are Debian's ffmpeg and need its libraries), Qt's X11 platform plugin, the CJK font
#    of the interface, and xdg-open for the web player;
#  - reelwick-relay_<version>_amd64.deb (component relay): /usr/bin/reelwick-relay and its
#    system unit, for a server: no Qt, no ffmpeg, no fonts. Its maintainer scripts create
#    the system user reelwick-relay and the folder /etc/reelwick-relay.
# A build with REELWICK_RELAY_ONLY makes the second one only.
set(CPACK_PACKAGE_NAME reelwick)
set(CPACK_PACKAGE_VENDOR "Reelwick")
set(CPACK_PACKAGE_CONTACT "Reelwick maintainers <maintainers@reelwick.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Absolute install paths and DESTDIR staging, so that install-time values see /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(REELWICK_RELAY_ONLY)
  set(CPACK_COMPONENTS_ALL relay)
else()
  set(CPACK_COMPONENTS_ALL app relay)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME reelwick)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION video)
set(CPACK_COMPONENT_APP_DESCRIPTION
  "Personal video library: HLS conversion with ffmpeg and a web player
Reelwick turns your own video files into HLS titles, files them under ~/Movies/Vidorra and serves them to browsers from this machine.")
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "ffmpeg, qt6-qpa-plugins, fonts-noto-cjk, xdg-utils")
# No post-install step: the package writes no settings and no secret (each user's first start
# draws their own). postrm purges the shared settings file of earlier packages.
set(CPACK_DEBIAN_APP_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/deb/postrm)

set(CPACK_DEBIAN_RELAY_PACKAGE_NAME reelwick-relay)
set(CPACK_DEBIAN_RELAY_PACKAGE_SECTION net)
set(CPACK_COMPONENT_RELAY_DESCRIPTION
  "Relay for remote access to Reelwick libraries
reelwick-relay gives each enrolled Reelwick installation an HTTPS origin of its own on a server with a public address, and passes visitors on to it through tunnels that the installation opens.")
set(CPACK_DEBIAN_RELAY_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/tools/relay/deb/postinst ${PROJECT_SOURCE_DIR}/tools/relay/deb/prerm
  ${PROJECT_SOURCE_DIR}/tools/relay/deb/postrm)
include(CPack)

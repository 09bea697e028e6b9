# `cpack -G DEB` in the build folder makes reelwick_<version>_amd64.deb: the layout of
# Install.cmake under /usr. Library dependencies come from dpkg-shlibdeps; the rest is named:
# ffmpeg (the packed tools are Debian's ffmpeg and need its libraries), Qt's X11 platform
# plugin, the CJK font of the interface, and xdg-open for the web player.
set(CPACK_PACKAGE_NAME reelwick)
set(CPACK_PACKAGE_VENDOR "Reelwick")
set(CPACK_PACKAGE_CONTACT "Reelwick maintainers <maintainers@reelwick.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Personal video library: HLS conversion with ffmpeg and a web player")
set(CPACK_PACKAGE_DESCRIPTION
  "Reelwick turns your own video files into HLS titles, files them under ~/Movies/Vidorra and serves them to browsers from this machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Absolute install paths and DESTDIR staging, so that install-time values see /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, qt6-qpa-plugins, fonts-noto-cjk, xdg-utils")
# No post-install step: the package writes no settings and no secret (each user's first start
# draws their own). postrm purges the shared settings file of earlier packages.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# Installation: `cmake --install <build> --prefix P` lays Reelwick out as
#   P/lib/reelwick/bin/reelwick          the program; P/lib/reelwick is its bundle root
#   P/lib/reelwick/Resources/            vidorra.toml (written once, at install time)
#   P/bin/reelwick                       launcher on PATH
#   P/share/applications/org.reelwick.Reelwick.desktop
#   P/share/icons/hicolor/{256x256,64x64}/apps/org.reelwick.Reelwick.png
# so that the desktop's application menu lists Reelwick when P is /usr, /usr/local or ~/.local.
set(REELWICK_APP_ID org.reelwick.Reelwick)
set(REELWICK_BUNDLE_DIR lib/reelwick)

install(TARGETS reelwick RUNTIME DESTINATION ${REELWICK_BUNDLE_DIR}/bin)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/write-default-config.sh
  DESTINATION ${REELWICK_BUNDLE_DIR}/bin RENAME reelwick-default-config)
install(DIRECTORY DESTINATION ${REELWICK_BUNDLE_DIR}/Resources)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/reelwick-launcher.sh
  DESTINATION bin RENAME reelwick)
install(FILES ${PROJECT_SOURCE_DIR}/resource/icons/icon-256.png
  DESTINATION share/icons/hicolor/256x256/apps RENAME ${REELWICK_APP_ID}.png)
install(FILES ${PROJECT_SOURCE_DIR}/resource/public/img/icon.png
  DESTINATION share/icons/hicolor/64x64/apps RENAME ${REELWICK_APP_ID}.png)

# The desktop entry names the launcher by its absolute path, known only at install time
# (`--prefix` may differ from the configured prefix).
install(CODE "
  set(desktop_in \"${PROJECT_SOURCE_DIR}/cmake/reelwick.desktop.in\")
  set(desktop_out \"${CMAKE_BINARY_DIR}/install/${REELWICK_APP_ID}.desktop\")
  set(REELWICK_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/reelwick\")
  set(REELWICK_APP_ID \"${REELWICK_APP_ID}\")
  configure_file(\${desktop_in} \${desktop_out} @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\" TYPE FILE
       FILES \${desktop_out})
")

# The installation's own configuration: a freshly drawn password and key, written once and
# kept by later installs. A staged install (DESTDIR, as packaging does) writes none, so no
# package ever carries a secret; the Debian package writes it in its postinst instead.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    execute_process(
      COMMAND bash \"${PROJECT_SOURCE_DIR}/scripts/write-default-config.sh\"
              \"\${CMAKE_INSTALL_PREFIX}/${REELWICK_BUNDLE_DIR}/Resources\"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"writing the default configuration failed: \${result}\")
    endif()
  endif()
")

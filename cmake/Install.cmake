# Installation: `cmake --install <build> --prefix P` lays Reelwick out as
#   P/lib/reelwick/bin/reelwick          the program; P/lib/reelwick is its bundle root
#   P/lib/reelwick/Resources/            empty: for the optional wm.png and shared defaults
#   P/bin/reelwick                       launcher on PATH
#   P/share/applications/org.reelwick.Reelwick.desktop
#   P/share/icons/hicolor/{256x256,64x64}/apps/org.reelwick.Reelwick.png
#   P/lib/systemd/user/reelwick.service  the headless web library as a systemd user service
# so that the desktop's application menu lists Reelwick when P is /usr, /usr/local or ~/.local.
# No install writes a settings file or a secret: each user's first start draws their own
# password and key into ~/.config/reelwick/vidorra.toml (mode 0600).
set(REELWICK_APP_ID org.reelwick.Reelwick)
set(REELWICK_BUNDLE_DIR lib/reelwick)

install(TARGETS reelwick RUNTIME DESTINATION ${REELWICK_BUNDLE_DIR}/bin)
install(DIRECTORY DESTINATION ${REELWICK_BUNDLE_DIR}/Resources)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/reelwick-launcher.sh
  DESTINATION bin RENAME reelwick)
install(FILES ${PROJECT_SOURCE_DIR}/resource/icons/icon-256.png
  DESTINATION share/icons/hicolor/256x256/apps RENAME ${REELWICK_APP_ID}.png)
install(FILES ${PROJECT_SOURCE_DIR}/resource/public/img/icon.png
  DESTINATION share/icons/hicolor/64x64/apps RENAME ${REELWICK_APP_ID}.png)

# The desktop entry and the user unit name the launcher by its absolute path, known only at
# install time (`--prefix` may differ from the configured prefix): /usr/bin/reelwick in the
# Debian package.
install(CODE "
  set(REELWICK_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/reelwick\")
  set(REELWICK_APP_ID \"${REELWICK_APP_ID}\")
  foreach(pair \"reelwick.desktop.in|share/applications|${REELWICK_APP_ID}.desktop\"
               \"reelwick.service.in|lib/systemd/user|reelwick.service\")
    string(REPLACE \"|\" \";\" pair \"\${pair}\")
    list(GET pair 0 template)
    list(GET pair 1 folder)
    list(GET pair 2 name)
    set(out \"${CMAKE_BINARY_DIR}/install/\${name}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/\${template}\" \${out} @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${folder}\" TYPE FILE FILES \${out})
  endforeach()
")

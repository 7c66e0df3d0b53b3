# make package: a Debian package of the installed files (CPack).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME backup-tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The backup tool's developers")
set(CPACK_PACKAGE_CONTACT "Backup developers <backup@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop backup-and-restore tool with compressed archives")
set(CPACK_PACKAGE_DESCRIPTION
  "Collects files and wildcard patterns into backup sets (.bfs) and writes\n"
  "them into archives (.bck) of independently compressed chunks, split into\n"
  "volumes when asked. Archives are browsed and restored to their stored\n"
  "places or into another folder. Provides the dialog `backup` and the\n"
  "command line `bck`.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the executables' links; Qt's platform plugins are
# only recommended by Qt's GUI library, and without them the dialog cannot
# open a window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, shared-mime-info, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
# Menu, MIME and icon caches are brought up to date by those packages' own
# triggers, so the package needs no scripts of its own.

include(CPack)

# Install rules and the Debian package. Included last, once every executable target exists.
include(GNUInstallDirs)

set(TESSVANE_APP_ID "io.tessvane.Tessvane" CACHE STRING "Reverse-DNS id of the desktop entry, icon and metadata")

install(TARGETS tessvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tessvane-record)
    install(TARGETS tessvane-record RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/${TESSVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${TESSVANE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/${TESSVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessvane)
set(CPACK_PACKAGE_VENDOR "Tessvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESSVANE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "records the memory and threads of chosen processes over time")
# CPack puts the summary first and indents each line of the description below it.
set(CPACK_PACKAGE_DESCRIPTION "Tessvane records how much memory and how many threads chosen \
processes use, at an interval of seconds or minutes, into a comma-separated file, to catch \
memory leaks and runaway threads. A recording survives a crash of the program.
The desktop program tessvane (simplified Chinese interface) has a chart window; tessvane-record \
does the same recording on machines without a display.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessvane <${TESSVANE_CONTACT}>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tessvane.example")
# The shared libraries' packages come from dpkg-shlibdeps; the font and Qt's Chinese texts are
# loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

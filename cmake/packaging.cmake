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
# The copyright file names the licence the system already holds in /usr/share/common-licenses.
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessvane)
set(CPACK_PACKAGE_VENDOR "Tessvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESSVANE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "records the memory and threads of chosen processes over time")
# CPack puts the summary first and indents each line of the description below it; Debian wants
# those lines shorter than 80 columns, so they are broken here.
set(CPACK_PACKAGE_DESCRIPTION "Tessvane records how much memory and how many threads chosen
processes use, at an interval of seconds or minutes, into a comma-separated
file, to catch memory leaks and runaway threads. A recording survives a
crash of the program.

The desktop program tessvane (simplified Chinese interface) has a chart
window; tessvane-record does the same recording on machines without a
display.")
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

# Manual pages and the changelog are compressed as Debian wants them: gzip -9, with no time stamp
# or name inside, so that a rebuild gives the same bytes.
set(tessvane_compressed)
function(tessvane_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh ${source} ${output}
        DEPENDS ${source} VERBATIM)
    set(tessvane_compressed ${tessvane_compressed} ${output} PARENT_SCOPE)
endfunction()

set(tessvane_docs ${PROJECT_BINARY_DIR}/docs)
file(MAKE_DIRECTORY ${tessvane_docs}/man1 ${tessvane_docs}/zh_CN/man1)
foreach(program tessvane tessvane-record)
    tessvane_gzip(${PROJECT_SOURCE_DIR}/man/${program}.1 ${tessvane_docs}/man1/${program}.1.gz)
    tessvane_gzip(${PROJECT_SOURCE_DIR}/man/zh_CN/${program}.1
                  ${tessvane_docs}/zh_CN/man1/${program}.1.gz)
endforeach()
# The package is made here, not from someone else's release, so it is native: its version has no
# Debian revision and its changelog is changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${tessvane_docs}/changelog @ONLY)
tessvane_gzip(${tessvane_docs}/changelog ${tessvane_docs}/changelog.gz)
add_custom_target(tessvane_docs ALL DEPENDS ${tessvane_compressed})

install(DIRECTORY ${tessvane_docs}/man1 ${tessvane_docs}/zh_CN DESTINATION ${CMAKE_INSTALL_MANDIR})
install(FILES ${tessvane_docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)

# Installation of the program (with its desktop entry and icons) and of the
# stand-in services, and the Debian packages built from them by CPack:
#   cmake --install build            (installs both under CMAKE_INSTALL_PREFIX)
#   cpack --config build/CPackConfig.cmake   (tarvello_*.deb, tarvello-services_*.deb)
# Included from the top-level CMakeLists.txt after every subdirectory, so
# that the targets it names exist. tarvello-services installs itself
# (services/CMakeLists.txt, component "services").
include(GNUInstallDirs)

set(_tarvello_components "")
if(TARGET tarvello)
    install(TARGETS tarvello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/tarvello.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/tarvello.svg"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
    # The bitmap sizes are drawn at build time by tarvello-demo-art.
    if(TARGET tarvello_icons)
        foreach(size 16 24 32 48 64 128 256)
            install(FILES "${TARVELLO_ICON_DIR}/tarvello-${size}.png"
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME tarvello.png COMPONENT program)
        endforeach()
    endif()
    list(APPEND _tarvello_components program)
endif()
if(TARGET tarvello-services)
    list(APPEND _tarvello_components services)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvello)
set(CPACK_PACKAGE_VENDOR "Tarvello developers")
set(CPACK_PACKAGE_CONTACT "Tarvello developers <tarvello@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_tarvello_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tarvello)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS tarvello-services)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "Keyword research for the desktop\n Gathers keyword suggestions with their search volumes and the\n result counts of three web search engines for each phrase.")

set(CPACK_DEBIAN_SERVICES_PACKAGE_NAME tarvello-services)
set(CPACK_DEBIAN_SERVICES_PACKAGE_RECOMMENDS "wordnet-base, fortunes-min")
set(CPACK_DEBIAN_SERVICES_PACKAGE_SUGGESTS "fortunes, dict-gcide, dict-foldoc, dict-jargon, dict-devil")
set(CPACK_COMPONENT_SERVICES_DESCRIPTION
    "Local stand-in services for Tarvello\n Keyword suggestions, three search engines and an affiliate page on\n 127.0.0.1, answering from a full-text index of WordNet, dictionaries\n and fortunes.")

include(CPack)

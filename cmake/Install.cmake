# Installation of the program (with its desktop entry, AppStream metainfo and
# icons), of tarvello-cli and of the stand-in services, each with its manual
# page, and the Debian packages built from them by CPack:
#   cmake --install build            (installs them under CMAKE_INSTALL_PREFIX)
#   cpack --config build/CPackConfig.cmake
#       (tarvello_*.deb, tarvello-cli_*.deb, tarvello-services_*.deb)
# scripts/check-packages.sh checks the packages with lintian, the desktop entry
# with desktop-file-validate and the metainfo with appstreamcli.
# Included from the top-level CMakeLists.txt after every subdirectory, so
# that the targets it names exist. tarvello-services installs its program
# itself (services/CMakeLists.txt, component "services").
include(GNUInstallDirs)

# Manual pages go in compressed, as Debian's policy wants them (gzip -n: no
# name or time stamp, so the build is reproducible).
find_program(TARVELLO_GZIP gzip REQUIRED)
add_custom_target(tarvello_man_pages ALL)
function(tarvello_install_man_page name component)
    set(source "${PROJECT_SOURCE_DIR}/docs/man/${name}")
    set(compressed "${PROJECT_BINARY_DIR}/man/${name}.gz")
    add_custom_command(OUTPUT "${compressed}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/man"
        COMMAND ${TARVELLO_GZIP} -9 -n -c "${source}" > "${compressed}"
        DEPENDS "${source}" VERBATIM)
    add_custom_target(tarvello_man_${component} DEPENDS "${compressed}")
    add_dependencies(tarvello_man_pages tarvello_man_${component})
    install(FILES "${compressed}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# Every package carries the copyright file and the Debian changelog.
set(_tarvello_changelog "${PROJECT_BINARY_DIR}/changelog.Debian.gz")
add_custom_command(OUTPUT "${_tarvello_changelog}"
    COMMAND ${TARVELLO_GZIP} -9 -n -c "${PROJECT_SOURCE_DIR}/packaging/debian/changelog"
        > "${_tarvello_changelog}"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/debian/changelog" VERBATIM)
add_custom_target(tarvello_changelog ALL DEPENDS "${_tarvello_changelog}")
function(tarvello_install_package_docs package component)
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" "${_tarvello_changelog}"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    # The built-in engine table as an engines.ini to start a copy from.
    install(FILES "${PROJECT_SOURCE_DIR}/docs/engines.ini"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides/${package}"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endfunction()

set(_tarvello_components "")
if(TARGET tarvello)
    install(TARGETS tarvello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/tarvello.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/tarvello.metainfo.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME org.tarvello.Tarvello.metainfo.xml
        COMPONENT program)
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
    tarvello_install_man_page(tarvello.1 program)
    tarvello_install_package_docs(tarvello program)
    list(APPEND _tarvello_components program)
endif()
if(TARGET tarvello-cli)
    install(TARGETS tarvello-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
    # Shell completions where each shell looks for those of packages:
    # bash-completion's completionsdir, zsh's vendor completions (Debian's
    # place for them; site-functions is for /usr/local) and fish's vendor
    # completions.
    set(_completions "${PROJECT_SOURCE_DIR}/app/cli/completions")
    install(FILES "${_completions}/tarvello-cli.bash"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tarvello-cli COMPONENT cli)
    install(FILES "${_completions}/tarvello-cli.zsh"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        RENAME _tarvello-cli COMPONENT cli)
    install(FILES "${_completions}/tarvello-cli.fish"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT cli)
    tarvello_install_man_page(tarvello-cli.1 cli)
    tarvello_install_package_docs(tarvello-cli cli)
    list(APPEND _tarvello_components cli)
endif()
if(TARGET tarvello-services)
    tarvello_install_man_page(tarvello-services.1 services)
    tarvello_install_package_docs(tarvello-services services)
    list(APPEND _tarvello_components services)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvello)
set(CPACK_PACKAGE_VENDOR "Tarvello developers")
set(CPACK_PACKAGE_CONTACT "Tarvello developers <developers@tarvello.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision (1.0.0-1): the packages are not Debian-native ones.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Packaged programs carry no debugging symbols.
set(CPACK_STRIP_FILES ON)
# Each package's description is its component's, whose first line is the
# synopsis. CPackDeb puts the package-wide summary in front of every one
# unless it is CPack's own default, so it is set to exactly that.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_tarvello_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tarvello)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS tarvello-services)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS tarvello-cli)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME tarvello-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS tarvello-services)
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "Keyword research from a terminal\nThe command-line program of Tarvello: keyword suggestions with their\nsearch volumes, and the result counts of three web search engines for\neach phrase of keyword lists, as CSV, with progress and resume.")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "Keyword research for the desktop\nGathers keyword suggestions with their search volumes and the\nresult counts of three web search engines for each phrase.")

set(CPACK_DEBIAN_SERVICES_PACKAGE_NAME tarvello-services)
set(CPACK_DEBIAN_SERVICES_PACKAGE_RECOMMENDS "wordnet-base, fortunes-min")
set(CPACK_DEBIAN_SERVICES_PACKAGE_SUGGESTS "fortunes, dict-gcide, dict-foldoc, dict-jargon, dict-devil")
set(CPACK_COMPONENT_SERVICES_DESCRIPTION
    "Local stand-in services for Tarvello\nKeyword suggestions, three search engines and an affiliate page on\n127.0.0.1, answering from a full-text index of WordNet, dictionaries\nand fortunes.")

include(CPack)

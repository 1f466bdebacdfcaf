# tarvello_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>]
#                   [PLATFORM <qpa> WRAPPER <command...>])
#
# One QtTest executable per area, registered with CTest. Every test runs on the
# offscreen platform so that no display is needed (unless PLATFORM names
# another, run through WRAPPER, e.g. xvfb-run), and finds its fixtures
# through TARVELLO_TEST_DATA. The user cache folder (where the windows keep
# their recovery journals) and the user configuration folder (where a
# dbconfig.dat may be looked for) are folders under the build tree.
function(tarvello_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT;PLATFORM" "SOURCES;LIBS;LABELS;WRAPPER" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tarvello_common Qt6::Test ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests
        ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${name} PRIVATE
        TARVELLO_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
    add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
    if(NOT ARG_PLATFORM)
        set(ARG_PLATFORM offscreen)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=${ARG_PLATFORM};QT_FORCE_STDERR_LOGGING=1;LC_ALL=C.UTF-8;XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config"
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}")
endfunction()

# Shared helpers for the project's own targets.

# Warnings for our own code; dependencies come in as system headers.
function(corvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(CORVANE_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined,float-cast-overflow)
    endif()
endfunction()

# Collects the .cpp/.h/.ui files of the given folders (relative to the source root).
# EXCLUDE takes regular expressions matched against the file paths.
function(corvane_collect out)
    cmake_parse_arguments(C "" "" "DIRS;EXCLUDE" ${ARGN})
    set(files)
    foreach(d IN LISTS C_DIRS)
        file(GLOB f CONFIGURE_DEPENDS
            "${PROJECT_SOURCE_DIR}/${d}/*.cpp"
            "${PROJECT_SOURCE_DIR}/${d}/*.h"
            "${PROJECT_SOURCE_DIR}/${d}/*.ui"
            "${PROJECT_SOURCE_DIR}/${d}/*.qrc")
        list(APPEND files ${f})
    endforeach()
    foreach(rx IN LISTS C_EXCLUDE)
        list(FILTER files EXCLUDE REGEX "${rx}")
    endforeach()
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# Test programs need no full optimisation nor full debug information (line
# tables are kept), which makes them quicker to build. The libraries they test
# keep the build's own flags.
function(corvane_test_flags target)
    if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT CORVANE_SANITIZE)
        target_compile_options(${target} PRIVATE -O1 -g1)
    endif()
endfunction()

# Qt's headers precompiled once and reused by every target of the same kind
# (same Qt modules, so the same definitions). A target whose flags differ from
# its host's simply compiles the headers itself.
#   corvane_pch_host(NAME LIBS lib... HEADERS header...)
function(corvane_pch_host name)
    cmake_parse_arguments(ARGN "" "" "LIBS;HEADERS" ${ARGN})
    add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/platform/empty.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN_LIBS})
    corvane_warnings(${name})
    corvane_test_flags(${name})
    target_precompile_headers(${name} PRIVATE ${ARGN_HEADERS})
endfunction()

# A Qt Test program run by ctest, offscreen, with pinned zone and locale.
# corvane_add_test(NAME name SOURCES ... LIBS ... [TIMEOUT s])
function(corvane_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt5::Test)
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    corvane_warnings(${T_NAME})
    corvane_test_flags(${T_NAME})
    # The tests' precompiled headers: with widgets, or the core's modules only.
    if(T_LIBS MATCHES "corvane_gui|corvane_views|Qwt::Qwt")
        target_precompile_headers(${T_NAME} REUSE_FROM corvane_test_pch_widgets)
    elseif(T_LIBS MATCHES "corvane_core")
        target_precompile_headers(${T_NAME} REUSE_FROM corvane_test_pch_core)
    endif()
    # The moc file of a test is small; loading the headers would cost more.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    corvane_test_command(${T_NAME} ${T_TIMEOUT} $<TARGET_FILE:${T_NAME}>)
endfunction()

# Registers test NAME running COMMAND... through tests/testenv.sh: offscreen,
# pinned zone and locale, and home, settings, data, cache, runtime and temporary
# folders of its own (below the build folder's test-env/ when run by hand).
function(corvane_test_command name timeout)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/testenv.sh
        ${CMAKE_BINARY_DIR}/test-env ${name} ${ARGN})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${timeout}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Europe/Berlin;LC_ALL=C.UTF-8")
endfunction()

# A benchmark program: built with the project, run on demand.
function(corvane_add_bench)
    cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE ${B_LIBS})
    target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench)
    corvane_warnings(${B_NAME})
endfunction()

# Small helpers so that every folder declares its targets the same way.

# kolm_add_library(<name> SOURCES ... LIBS ...)
function(kolm_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    target_compile_definitions(${name} PUBLIC
        KOLM_VERSION_STRING="${PROJECT_VERSION}"
        KOLM_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
        KOLM_VERSION_MINOR=${PROJECT_VERSION_MINOR}
        KOLM_VERSION_PATCH=${PROJECT_VERSION_PATCH})
endfunction()

# kolm_add_test(<name> SOURCES ... LIBS ... [TIMEOUT seconds])
# Registers a QtTest executable with CTest, offscreen and with a time-out so that an unanswered
# modal dialog can never hang the run.
function(kolm_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime")
endfunction()

# kolm_use_postgres(<test>)
# Runs a registered test against the throwaway PostgreSQL cluster of the run (see tests/CMakeLists.txt):
# the cluster is started before it, and KOLM_TEST_PG_ENV names the cluster's environment file, in which
# the test's fixture finds where to make its databases. Without KOLM_TEST_POSTGRES nothing changes.
function(kolm_use_postgres name)
    if(NOT KOLM_TEST_POSTGRES)
        return()
    endif()
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "KOLM_TEST_PG_ENV=${KOLM_PG_CLUSTER_DIR}/env")
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED kolm_pgcluster)
endfunction()

# kolm_add_postgres_test(<test> [TIMEOUT seconds])
# Registers a test executable made by kolm_add_test a second time, as <test>_pg: the same cases against
# PostgreSQL (see kolm_use_postgres).
function(kolm_add_postgres_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
    if(NOT KOLM_TEST_POSTGRES)
        return()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_test(NAME ${name}_pg COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${name}_pg PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime")
    kolm_use_postgres(${name}_pg)
endfunction()

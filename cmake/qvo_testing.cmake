# Test helpers: every test is a GoogleTest program run by ctest, one ctest
# entry per test case so that `ctest -j` spreads them over the cores.
# Each subsystem gives its tests a label: `ctest -L driver`.

if(QVO_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

# qvo_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>])
function(qvo_add_test name)
    cmake_parse_arguments(arg "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT arg_LABEL)
        message(FATAL_ERROR "qvo_add_test(${name}) needs a LABEL")
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 120)
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} qvo_test_support GTest::gtest GTest::gmock)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${arg_TIMEOUT})
endfunction()

# Adds each listed subfolder of the current source folder that has a CMakeLists.txt,
# so a component's parts can arrive one at a time.
function(qvo_add_present_subdirs)
    foreach(sub IN LISTS ARGN)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
            add_subdirectory(${sub})
        endif()
    endforeach()
endfunction()

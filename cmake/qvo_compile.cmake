# Compiler settings shared by every target of the project.

find_program(QVO_CCACHE ccache)
if(QVO_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${QVO_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${QVO_CCACHE})
endif()

add_compile_options(
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
    -Wnull-dereference -Wdouble-promotion)
if(QVO_WERROR)
    add_compile_options(-Werror)
endif()

if(QVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined
                        # g++ 12 reports false maybe-uninitialized warnings inside the
                        # standard library (std::regex, std::function) under ASan.
                        -Wno-maybe-uninitialized)
    add_link_options(-fsanitize=address,undefined)
endif()

if(QVO_SANITIZE_THREAD)
    if(QVO_SANITIZE)
        message(FATAL_ERROR "QVO_SANITIZE_THREAD cannot be combined with QVO_SANITIZE")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-maybe-uninitialized
                        # g++ 12 warns that TSan does not see std::atomic_thread_fence.
                        -Wno-tsan)
    add_link_options(-fsanitize=thread)
endif()

# libFuzzer targets: every object carries the fuzzer's coverage hooks and
# AddressSanitizer; only the fuzz programs link the fuzzer's main.
if(QVO_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QVO_BUILD_FUZZ needs clang (CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Headers are included from the source root: #include "platform/win32/registry.h".
include_directories(${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)

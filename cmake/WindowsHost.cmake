# Dependencies of the Windows build (cmake/toolchains/mingw-w64.cmake). There is no libcurl, OpenSSL,
# pugixml or wxWidgets for MinGW: HTTP and hashing go through WinHTTP and BCrypt, XML through XmlLite.
# {fmt} and nlohmann-json are used header-only from the build machine's copies, and GoogleTest is built
# from its sources for the test programs.
if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32)
  return()
endif()

# Only the two libraries' own folders are made visible, never the build machine's /usr/include.
set(_kelvra_header_only ${CMAKE_BINARY_DIR}/header_only)
file(MAKE_DIRECTORY ${_kelvra_header_only})
foreach(_dir fmt nlohmann)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_kelvra_header_only}/${_dir} SYMBOLIC)
endforeach()

add_library(kelvra_fmt_header_only INTERFACE)
target_include_directories(kelvra_fmt_header_only SYSTEM INTERFACE ${_kelvra_header_only})
target_compile_definitions(kelvra_fmt_header_only INTERFACE FMT_HEADER_ONLY=1)
add_library(fmt::fmt ALIAS kelvra_fmt_header_only)

add_library(kelvra_nlohmann_json INTERFACE)
target_include_directories(kelvra_nlohmann_json SYSTEM INTERFACE ${_kelvra_header_only})
add_library(nlohmann_json::nlohmann_json ALIAS kelvra_nlohmann_json)

# Windows 10 is the oldest system the program supports.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# This libstdc++ has no futex on Windows, and its fallback for atomic waits checks the value before it
# takes the waiter pool's mutex, so a notify in between is lost. std::stop_callback's destructor waits on
# such a semaphore while a cancellation runs the callback on another thread: the waiting thread could
# hang for ever. Semaphores on winpthreads' sem_t have no such gap. (Changes the ABI of std::semaphore
# types, so every file of the build, the test framework included, gets it.)
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

# Test programs run under Wine through a wrapper with a Wine prefix of the build tree's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine_run.sh ${CMAKE_BINARY_DIR}/wine-prefix)

if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

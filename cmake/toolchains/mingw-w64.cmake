# Cross build for 64-bit Windows with MinGW-w64 (the -posix compilers: std::thread and std::mutex on
# winpthreads). The programs link the C and C++ runtimes statically, so they ship no DLL of ours.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELVRA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVRA_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW sysroot only, never from the build machine's /usr;
# programs (code generators, python) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KELVRA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GCC 12 for MinGW defines std::type_info::operator== inline in C++23 and also in libstdc++.a, so an
# out-of-line copy emitted by an unoptimised build clashes with the library's at link time (GCC bug
# 110572). Debug builds are optimised for debugging, which inlines that small function. A copy that is
# still emitted fails the link loudly; the clash is not hidden with --allow-multiple-definition,
# which would hide real duplicate definitions too.
set(CMAKE_C_FLAGS_DEBUG_INIT "-g -Og")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g -Og")

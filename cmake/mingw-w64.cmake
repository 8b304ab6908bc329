# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (the posix
# thread model, which std::thread needs). Use:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Libraries built for Windows (cJSON, GoogleTest) are found under the
# folders given in CMAKE_FIND_ROOT_PATH (scripts/windows.sh passes its own),
# never among the build machine's Linux libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QORV3_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QORV3_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORV3_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QORV3_MINGW_TRIPLET}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QORV3_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (Debian's wine64 package) when it is there.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()

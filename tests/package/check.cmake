# Installs a build into a fresh prefix and checks it as a user meets it:
#  - the prefix holds exactly the SDK's files (every public header of
#    include/, the library, the CMake package, the .pc file, the licence and
#    changelog, and bin/qorsim with the Wireshark dissector when WITH_QORSIM),
#    nothing else;
#  - moved to another folder, it still serves a user's project through
#    find_package (CMake) and through pkg-config --cflags/--libs: both build
#    and run.
# With CONFIGURE, a build of its own is configured with those options first
# (only the library is built: the install needs nothing else).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(moved ${WORK}/moved)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

if(CONFIGURE)
  set(BUILD_DIR ${WORK}/build)
  run("configuring with ${CONFIGURE}" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
      ${CONFIGURE} -DQORV3_BUILD_TESTS=OFF -DQORV3_BUILD_TOOLS=OFF -DQORV3_BUILD_EXAMPLES=OFF
      -DPython_EXECUTABLE=${PYTHON})
  run("building the library" ${CMAKE_COMMAND} --build ${BUILD_DIR} --target qorv3)
endif()
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The layout.
file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/include/*.h)
set(expected ${headers}
    ${LIBDIR}/libqorv3.so ${LIBDIR}/libqorv3.so.3 ${LIBDIR}/libqorv3.so.${VERSION}
    ${LIBDIR}/cmake/qorv3/qorv3Config.cmake ${LIBDIR}/cmake/qorv3/qorv3ConfigVersion.cmake
    ${LIBDIR}/cmake/qorv3/qorv3Targets.cmake ${LIBDIR}/cmake/qorv3/qorv3Targets-CONFIG.cmake
    ${LIBDIR}/pkgconfig/qorv3.pc share/doc/qorv3/LICENSE share/doc/qorv3/CHANGELOG.md)
if(WITH_QORSIM)
  list(APPEND expected bin/qorsim share/qorv3/wireshark/qorv3.lua)
endif()
file(GLOB_RECURSE installed RELATIVE ${prefix} LIST_DIRECTORIES false ${prefix}/*)
list(TRANSFORM installed REPLACE "qorv3Targets-[a-z]+\\.cmake$" "qorv3Targets-CONFIG.cmake")
list(SORT expected)
list(SORT installed)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "the install holds\n  ${installed}\nbut should hold\n  ${expected}")
endif()

# Moved: nothing may point back at the prefix it was installed to.
file(RENAME ${prefix} ${moved})

set(flags "")
if(SANITIZE)
  # A sanitized library needs a sanitized program around it.
  set(flags "-fsanitize=${SANITIZE}")
endif()

# Through find_package.
run("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_SRC} -B ${WORK}/consumer -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${moved} -DQORV3_EXPECTED_VERSION=${VERSION} "-DCMAKE_CXX_FLAGS=${flags}")
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK}/consumer)
run("the consumer (find_package)" ${WORK}/consumer/consumer)
if(NOT out MATCHES "ERROR1_OVER_CURRENT")
  message(FATAL_ERROR "the consumer (find_package) printed: ${out}")
endif()

# Through pkg-config, as a Makefile would use it.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${moved}/${LIBDIR}/pkgconfig PKG_CONFIG_LIBDIR=/nonexistent)
foreach(query modversion cflags libs)
  run("pkg-config --${query}" ${pc_env} ${PKG_CONFIG} --${query} qorv3)
  string(STRIP "${out}" pc_${query})
endforeach()
run("pkg-config --variable=libdir" ${pc_env} ${PKG_CONFIG} --variable=libdir qorv3)
string(STRIP "${out}" pc_libdir)
if(NOT pc_modversion STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config --modversion says '${pc_modversion}', not ${VERSION}")
endif()
file(READ ${moved}/${LIBDIR}/pkgconfig/qorv3.pc pc_text)
if(NOT pc_text MATCHES "\nLicense: MIT\n")
  message(FATAL_ERROR "qorv3.pc names no licence:\n${pc_text}")
endif()
file(REAL_PATH "${pc_libdir}" pc_libdir)
if(NOT pc_cflags MATCHES "^-I${moved}/" OR NOT pc_libs MATCHES "^-L${moved}/.* -lqorv3$"
   OR NOT pc_libdir STREQUAL "${moved}/${LIBDIR}")
  message(FATAL_ERROR "pkg-config does not point into the moved prefix: ${pc_cflags} | ${pc_libs} | ${pc_libdir}")
endif()
separate_arguments(cflags UNIX_COMMAND "${pc_cflags}")
separate_arguments(libs UNIX_COMMAND "${pc_libs}")
run("compiling the consumer with pkg-config's flags"
    ${CXX} -std=c++17 ${flags} ${cflags} ${CONSUMER_SRC}/consumer.cpp -o ${WORK}/consumer-pc ${libs}
    -Wl,-rpath,${pc_libdir})
run("the consumer (pkg-config)" ${WORK}/consumer-pc)
if(NOT out MATCHES "ERROR1_OVER_CURRENT")
  message(FATAL_ERROR "the consumer (pkg-config) printed: ${out}")
endif()

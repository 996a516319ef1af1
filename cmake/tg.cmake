# Shared build rules: warnings, include roots, one library per subsystem
# directory, and test executables that run in a board root of their own.
#
# Include roots: who sees which headers.  The system's code is written as
# it is on the board, so it must not see the host's stand-ins; the build
# gives each kind of target only its own roots, and the boundary check
# (tests/unit/boundary) fails on what a root alone cannot stop.
#   every target         the repository root.  From it the system's code
#                        and the modules include only "include/..." (records
#                        crossing a boundary) and "framerdrv/peb2256.h"
#                        (the framer's records and codes, shared with
#                        trunkgw); never "platform/...", "tests/...".
#   trunkgw/ (system)    trunkgw/ as well: "services/print_lines.h".
#                        Exported to whatever links a system library.
#   framerdrv/, netrelay/ (modules, tg_library KERNEL)
#                        the kernel facade's headers first (<linux/...>,
#                        <asm/...>, <net/...>), for their own sources only;
#                        angle includes of anything else are refused.
#   platform/pal         platform/pal/include ("pal/pal.h"), exported to
#                        what links pal: the platform, the board image's
#                        boot and the tests.  The program's main() links the
#                        platform link-only and never sees it.
#   tests, peers         the repository root; what they link adds the rest
#                        (a test playing module code adds the facade).
# No code under trunkgw/, framerdrv/ or netrelay/ names the boundary's own
# symbols (pal_*, kf_*, __wrap_*, __real_*): the check test enforces it.

# Warnings are errors where we build (the presets, hence CI, turn this on),
# not in a user's own build with another compiler.
option(TG_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=0)
if(TG_WERROR)
  add_compile_options(-Werror)
endif()

if(TG_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TG_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz build (clang): everything is instrumented for libFuzzer and
# checked by ASan and UBSan; tg_fuzz below links the fuzzer's own main.
option(TG_FUZZ "Build the libFuzzer targets of tests/fuzz (clang)" OFF)
if(TG_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

include_directories(${PROJECT_SOURCE_DIR})
set(TG_FACADE_INCLUDE ${PROJECT_SOURCE_DIR}/platform/kernel/include)

# tg_sees_facade(TARGET): TARGET's own sources see the kernel facade's
# headers first, as module code does (test doubles of drivers, tests that
# play module code).
function(tg_sees_facade TARGET)
  target_include_directories(${TARGET} BEFORE PRIVATE ${TG_FACADE_INCLUDE})
endfunction()

# tg_library(NAME [KERNEL] [FACADE] [DEPS lib...] [EXCLUDE regex...])
# Builds every .cpp/.c below the current directory into a static library
# NAME (an INTERFACE library while the directory has no source yet), with
# the include roots above (a library under trunkgw/ is system code).
# FACADE: the kernel facade's implementation (host code seeing its headers).
# KERNEL marks module code: it sees the kernel facade's headers and is
# compiled freestanding-style (no exceptions, no RTTI).
function(tg_library NAME)
  cmake_parse_arguments(A "KERNEL;FACADE" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE SRC CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(EX ${A_EXCLUDE})
    list(FILTER SRC EXCLUDE REGEX "${EX}")
  endforeach()
  if(SRC)
    add_library(${NAME} STATIC ${SRC})
    set(KIND PUBLIC)
  else()
    add_library(${NAME} INTERFACE)
    set(KIND INTERFACE)
  endif()
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/trunkgw/" AT)
  if(AT EQUAL 0)
    target_include_directories(${NAME} ${KIND} ${PROJECT_SOURCE_DIR}/trunkgw)
  endif()
  if(SRC AND (A_KERNEL OR A_FACADE))
    tg_sees_facade(${NAME})  # module code, or the facade's own implementation (host code)
  endif()
  if(A_KERNEL AND SRC)
    target_compile_definitions(${NAME} PRIVATE KBUILD_MODNAME=${NAME})
    target_compile_options(${NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  endif()
  if(A_DEPS)
    target_link_libraries(${NAME} ${KIND} ${A_DEPS})
  endif()
endfunction()

# tg_test(NAME SOURCES src... [LIBS lib...] [LABELS l...] [TIMEOUT s] [NODISCOVER])
# A GoogleTest executable linked through the platform boundary; each test
# case runs as its own process in a fresh board root (see tests/support).
function(tg_test NAME)
  cmake_parse_arguments(A "NODISCOVER" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${NAME} ${A_SOURCES})
  target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR}/trunkgw)
  # libstdc++ right after GoogleTest: GoogleTest (built for an older C++)
  # takes std::string members from it, never the C++20 instantiations of
  # some object of the system's libraries, which would drag that object in.
  target_link_libraries(${NAME} PRIVATE ${A_LIBS} testmain board_link GTest::gmock GTest::gtest stdc++)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(A_NODISCOVER)
    add_test(NAME ${NAME} COMMAND ${NAME})
    set_tests_properties(${NAME} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
  else()
    gtest_discover_tests(${NAME} DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
  endif()
endfunction()

# tg_fuzz(NAME SOURCES src... [LIBS lib...] [SECONDS s] [MAXLEN bytes])
# A libFuzzer target (TG_FUZZ builds only) and its short ctest run (label
# fuzz): the seeds of tests/fuzz/corpus/NAME and what the run finds, in a
# fresh run directory of the build tree; a crash or sanitizer report fails.
function(tg_fuzz NAME)
  cmake_parse_arguments(A "" "SECONDS;MAXLEN" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SECONDS)
    set(A_SECONDS 8)
  endif()
  if(NOT A_MAXLEN)
    set(A_MAXLEN 4096)
  endif()
  add_executable(${NAME} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_main.cpp)
  target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR}/trunkgw)
  target_compile_definitions(${NAME} PRIVATE TG_FUZZ_ROOTS_DIR="${CMAKE_BINARY_DIR}/fuzz-roots")
  target_link_libraries(${NAME} PRIVATE ${A_LIBS} pal board_link)
  target_link_options(${NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${NAME})
  add_test(NAME ${NAME}
           COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${NAME}>
                   -DSEEDS=${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${NAME}
                   -DRUN=${CMAKE_BINARY_DIR}/fuzz-runs/${NAME} -DSECONDS=${A_SECONDS}
                   -DMAXLEN=${A_MAXLEN}
                   -P ${PROJECT_SOURCE_DIR}/cmake/tg_fuzz_run.cmake)
  set_tests_properties(${NAME} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()

# tg_independent_peer(TARGET): a ctest (label unit) fails when TARGET, a
# peer, holds a symbol of one of the project's static libraries: peers are
# written from the protocol so that they can disagree with the board.  The
# test is made once every directory has been read, to see all libraries.
function(tg_independent_peer TARGET)
  # A deferred call's arguments are read when it runs: pass the name itself.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _tg_independence_test [[${TARGET}]])")
endfunction()

function(_tg_static_libraries DIR OUT)
  set(LIBS)
  get_property(TARGETS DIRECTORY ${DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(T ${TARGETS})
    get_target_property(TYPE ${T} TYPE)
    if(TYPE STREQUAL "STATIC_LIBRARY")
      list(APPEND LIBS ${T})
    endif()
  endforeach()
  get_property(SUBDIRS DIRECTORY ${DIR} PROPERTY SUBDIRECTORIES)
  foreach(S ${SUBDIRS})
    _tg_static_libraries(${S} SUB)
    list(APPEND LIBS ${SUB})
  endforeach()
  set(${OUT} ${LIBS} PARENT_SCOPE)
endfunction()

function(_tg_independence_test TARGET)
  _tg_static_libraries(${PROJECT_SOURCE_DIR} LIBS)
  set(FILES)
  foreach(L ${LIBS})
    list(APPEND FILES $<TARGET_FILE:${L}>)
  endforeach()
  set(CHECK ${PROJECT_SOURCE_DIR}/tests/unit/boundary/independence_check.sh)
  add_test(NAME Independence.${TARGET} COMMAND bash ${CHECK} $<TARGET_FILE:${TARGET}> ${FILES})
  set_tests_properties(Independence.${TARGET} PROPERTIES TIMEOUT 120 LABELS unit)
  # The check itself, on the board image, which links them all.
  if(TARGET trunkgw AND NOT TEST Independence.CheckFindsTheBoardsCode)
    add_test(NAME Independence.CheckFindsTheBoardsCode
             COMMAND bash ${CHECK} --expect-breach $<TARGET_FILE:trunkgw> ${FILES})
    set_tests_properties(Independence.CheckFindsTheBoardsCode PROPERTIES TIMEOUT 120 LABELS unit)
  endif()
endfunction()

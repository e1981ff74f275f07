# The start sequence of tarn_amp, run in user space on recording kernel
# operations. Included by the top-level CMakeLists.txt.
add_executable(kmod_tests ${CMAKE_SOURCE_DIR}/kmod/tests/tarnAmpTest.cpp ${CMAKE_SOURCE_DIR}/kmod/tarnAmpCore.c)
target_include_directories(kmod_tests PRIVATE ${CMAKE_SOURCE_DIR}/kmod)
target_link_libraries(kmod_tests PRIVATE GTest::gtest GTest::gtest_main)
target_compile_options(kmod_tests PRIVATE ${CORVANE_TEST_COMPILE_OPTIONS})
gtest_discover_tests(kmod_tests PROPERTIES LABELS kmod DISCOVERY_TIMEOUT 60)

# The compatibility header with the 3.10 kernel's forms (stand-in headers of
# kmod/tests/kernel-3.10): the host compiler checks it as ARM code would see
# it; .ci/kmod also assembles it with the ARM cross compiler.
add_test(NAME KmodCompat.BuildsAgainstThe310Forms
         COMMAND ${CMAKE_C_COMPILER} -fsyntax-only -Wall -Wextra -Werror -nostdinc -DCONFIG_ARM
                 -I${CMAKE_SOURCE_DIR}/kmod/tests/kernel-3.10 -I${CMAKE_SOURCE_DIR}/kmod
                 ${CMAKE_SOURCE_DIR}/kmod/tests/compatCheck.c)
set_tests_properties(KmodCompat.BuildsAgainstThe310Forms PROPERTIES LABELS kmod)

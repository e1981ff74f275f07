# Included by CTest after the discovered tests (the build directory's
# daemonTests.cmake, a TEST_INCLUDE_FILES entry, sets the inputs and includes
# this). A daemon test is a test whose fixture derives from DaemonSandboxTest
# (testing/daemonSandbox.h): it starts the daemon with its threads, lumiro and
# the companions, which is heavy under the sanitizers. Each takes one slot of
# the ctest resource "daemon", of which there are CORVANE_DAEMON_TEST_SLOTS
# (the environment's when set, else 4), so that only that many daemons run at
# once while the light tests keep the machine busy. A slot is any free one:
# the tests are not bound to slots in advance, so a long daemon test does not
# hold up the ones that would have queued behind it. Each also gets the label
# "daemon" and a timeout scaled as its deadlines.
# Daemon tests are started first (a high COST where ctest has no timings of
# an earlier run yet, as in a fresh clone): the slots are what bounds the
# run, and the light tests fill the cores around them rather than leaving the
# daemon tests to queue at its end. Among them the suites whose tests hold a
# slot for a minute or more in the plain build (the power-way soaks, the link
# peers' soaks, the upgrade, the RDS texts) start first, so that none of them
# starts last and holds the run's end alone.
#
# Inputs: CORVANE_TEST_PROGRAMS (the test programs), CORVANE_TEST_SOURCES_<p>
# (each one's sources), CORVANE_TEST_TIME_SCALE (the build's deadline factor),
# CORVANE_DAEMON_SLOTS_FILE (the build's file that declares the slots to
# ctest, which reads it after this has written it), CORVANE_GROUP_TESTS (the
# tests other than the daemon tests run grouped, below) and CORVANE_TEST_DIR
# (the folder of the test programs).
# The sources are read here, when ctest starts, so a new daemon fixture or
# test is found without configuring again.

# Today's policies (if(IN_LIST)) for this file only.
cmake_policy(PUSH)
cmake_policy(VERSION 3.18)

set(slots "$ENV{CORVANE_DAEMON_TEST_SLOTS}")
if(NOT slots MATCHES "^[1-9][0-9]*$")
  set(slots 4)
endif()
# The power walker's cases (walker_suites) take a slot of a resource of their
# own, "walker", of which there are CORVANE_WALKER_TEST_SLOTS (else 4): each
# walks one unit for a minute or two while its daemon mostly waits on its
# periods (about 5 % of a core apiece, its test's reading of the plant and
# the logs included), so they run beside the other daemon tests rather than
# queueing for their slots.
set(walker_slots "$ENV{CORVANE_WALKER_TEST_SLOTS}")
if(NOT walker_slots MATCHES "^[1-9][0-9]*$")
  set(walker_slots 4)
endif()
set(walker_suites PowerWalkerDaemon)
file(WRITE "${CORVANE_DAEMON_SLOTS_FILE}"
  "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"daemon\": [{\"id\": \"0\", \"slots\": ${slots}}], "
  "\"walker\": [{\"id\": \"0\", \"slots\": ${walker_slots}}]}]}\n")
# The timeout of a daemon test: 300 s times the scale of its deadlines
# (testTimeScale(): the build's factor times the environment's
# CORVANE_TEST_TIME_SCALE), 60 s (scaled alike) beyond the time after its
# start during which the test may wait (kDaemonTestWaitsMs,
# testing/daemonSandbox.h), so that a hung wait fails the test in its own
# words before ctest kills it.
set(scale ${CORVANE_TEST_TIME_SCALE})
if("$ENV{CORVANE_TEST_TIME_SCALE}" MATCHES "^[1-9][0-9]*$")
  math(EXPR scale "${scale} * $ENV{CORVANE_TEST_TIME_SCALE}")
endif()
math(EXPR timeout "300 * ${scale}")
if(timeout LESS 300)
  set(timeout 300)
endif()

# Grouped tests (CORVANE_GROUP_TESTS, the ASan and UBSan build): a
# sanitizer's start and exit (the leak check among them) cost about 0.2 s of
# a core for each process, a large part of the suite's processor time when
# each of some 1,500 tests is its own process. There the tests of a suite
# other than the daemon tests run in one process, a group of at most
# group_size tests (a larger suite is cut in parts with gtest's shards), an
# entry named "Suite.*" or "Suite.*/part2of3"; gtest names a failing test in
# the group's output, and the tests hold in any order in one process (each
# fixture sets up the module state it uses). A group's timeout is the
# 300 s of a single test for its first test and 60 s for each further one,
# more than any of these tests takes under the sanitizers, so a hang is still
# cut within minutes. The daemon tests keep one entry and one process apiece:
# each holds a daemon slot for its own run.
set(group_size 8)
set(group_first_timeout 300)
set(group_next_timeout 60)

set(long_suites PowerWalkerDaemon PowerWayDaemon FirstFamilyWayDaemon PowerRangeDaemon PowerOffsetsDaemon OnAirDaemon TrelOnAir
  CompactTemperatureDaemon CompactSwitchOnDaemon LinkRespondersDaemon PeerSafetyDaemon CommandDaemonTest UecpDaemon)

set(ws "[ \t\r\n]")
foreach(program ${CORVANE_TEST_PROGRAMS})
  set(suites "")
  foreach(src ${CORVANE_TEST_SOURCES_${program}})
    file(READ "${src}" text)
    if(NOT text MATCHES "#include \"testing/daemonSandbox.h\"")
      continue()
    endif()
    # Fixtures of the file that are DaemonSandboxTest or derive from one
    # (first base class or alias), to any depth.
    string(REGEX MATCHALL "(class|struct)${ws}+[A-Za-z0-9_]+${ws}*(final${ws}*)?:${ws}*(public${ws}+)?[A-Za-z0-9_:]+"
      derived "${text}")
    string(REGEX MATCHALL "using${ws}+[A-Za-z0-9_]+${ws}*=${ws}*[A-Za-z0-9_:]+" aliases "${text}")
    set(fixtures DaemonSandboxTest)
    set(grew TRUE)
    while(grew)
      set(grew FALSE)
      foreach(decl ${derived} ${aliases})
        string(REGEX REPLACE "^(class|struct|using)${ws}+([A-Za-z0-9_]+).*" "\\2" name "${decl}")
        string(REGEX REPLACE ".*[ \t\r\n:=]([A-Za-z0-9_]+)$" "\\1" base "${decl}")
        if(base IN_LIST fixtures AND NOT name IN_LIST fixtures)
          list(APPEND fixtures ${name})
          set(grew TRUE)
        endif()
      endforeach()
    endwhile()
    string(REGEX MATCHALL "TEST_[FP]\\(${ws}*[A-Za-z0-9_]+" uses "${text}")
    foreach(use ${uses})
      string(REGEX REPLACE ".*[( \t\r\n]" "" suite "${use}")
      if(suite IN_LIST fixtures)
        list(APPEND suites ${suite})
      endif()
    endforeach()
  endforeach()
  # A name no suite has when the program has no daemon test.
  set(alternatives "-")
  if(suites)
    list(REMOVE_DUPLICATES suites)
    list(JOIN suites "|" alternatives)
  endif()
  string(REGEX REPLACE "_tests$" "" label "${program}")
  set(grouped "")
  set(group_suites "")
  foreach(test ${${program}_TESTS})
    if(test MATCHES "^([A-Za-z0-9_]+/)?(${alternatives})\\.")
      set(cost 1000)
      if(CMAKE_MATCH_2 IN_LIST long_suites)
        set(cost 2000)
      endif()
      set(resource daemon)
      if(CMAKE_MATCH_2 IN_LIST walker_suites)
        set(resource walker)
      endif()
      set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS "${resource}:1"
        LABELS "${label};daemon" TIMEOUT ${timeout} COST ${cost})
    elseif(CORVANE_GROUP_TESTS)
      string(REGEX REPLACE "\\..*" "" suite "${test}")
      if(NOT DEFINED count_${suite})
        set(count_${suite} 0)
        list(APPEND group_suites "${suite}")
      endif()
      math(EXPR count_${suite} "${count_${suite}} + 1")
      list(APPEND grouped "${test}")
    endif()
  endforeach()
  if(NOT grouped)
    continue()
  endif()
  # The grouped tests keep their entries, labelled "inGroup", to be run one
  # by one by name; the suite runs them in groups and leaves these out
  # (ctest -LE inGroup).
  set_tests_properties(${grouped} PROPERTIES LABELS "${label};inGroup")
  foreach(suite ${group_suites})
    math(EXPR parts "(${count_${suite}} + ${group_size} - 1) / ${group_size}")
    math(EXPR last "${parts} - 1")
    foreach(index RANGE ${last})
      set(name "${suite}.*")
      set(environment "")
      if(parts GREATER 1)
        # gtest's shards: test i of the suite runs in part i modulo parts.
        math(EXPR part "${index} + 1")
        string(APPEND name "/part${part}of${parts}")
        set(environment "GTEST_TOTAL_SHARDS=${parts};GTEST_SHARD_INDEX=${index}")
      endif()
      math(EXPR size "(${count_${suite}} + ${parts} - 1 - ${index}) / ${parts}")
      math(EXPR group_timeout "${group_first_timeout} + ${group_next_timeout} * (${size} - 1)")
      add_test("${name}" "${CORVANE_TEST_DIR}/${program}" "--gtest_filter=${suite}.*")
      set_tests_properties("${name}" PROPERTIES LABELS "${label};group"
        TIMEOUT ${group_timeout} ENVIRONMENT "${environment}")
    endforeach()
    unset(count_${suite})
  endforeach()
endforeach()
cmake_policy(POP)

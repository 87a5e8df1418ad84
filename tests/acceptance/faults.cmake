# Crash and fault runs: hostile service answers, damaged data files.
kiv_test(hostile_service_tests SOURCES hostile_service_test.cpp DEPS kiv_app kiv_connection_world)
kiv_test(data_files_tests SOURCES data_files_test.cpp DEPS kiv_app kiv_fake_shell)
kiv_test(core_killed_tests SOURCES core_killed_test.cpp DEPS kiv_app kiv_connection_world)

# What a killed client leaves, read with the client's own readers.
add_executable(data_dir_check data_dir_check.cpp)
target_include_directories(data_dir_check PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(data_dir_check PRIVATE kiv_service kiv_storage kiv_platform)
kiv_warnings(data_dir_check)

# SIGKILL trials on the acceptance program's journey, kept short for CI (kills
# within 4 s of each start). Seeded by the clock; a failure repeats with the
# seed it prints: kill_trials.sh <program> <checker> <id> <trials> <max ms> <seed>.
if(TARGET kiv_acceptance AND KIV_XVFB_RUN)
  add_test(NAME acceptance_kill_trials
    COMMAND ${KIV_ON_XVFB}
            ${CMAKE_CURRENT_SOURCE_DIR}/kill_trials.sh $<TARGET_FILE:kiv_acceptance>
            $<TARGET_FILE:data_dir_check> ${app_identifier} 50 4000)
  # And placed by step: a few fresh journeys, each killed just after a
  # random one of its steps, however far into the journey that is.
  add_test(NAME acceptance_kill_steps
    COMMAND ${KIV_ON_XVFB}
            ${CMAKE_CURRENT_SOURCE_DIR}/kill_trials.sh $<TARGET_FILE:kiv_acceptance>
            $<TARGET_FILE:data_dir_check> ${app_identifier} 6 steps)
  set_tests_properties(acceptance_kill_trials acceptance_kill_steps PROPERTIES LABELS acceptance
    PROCESSORS 2 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  set_tests_properties(acceptance_kill_trials PROPERTIES TIMEOUT 600 COST 110)
  # Up to a whole journey and a start per trial.
  set_tests_properties(acceptance_kill_steps PROPERTIES TIMEOUT 900 COST 160)
endif()

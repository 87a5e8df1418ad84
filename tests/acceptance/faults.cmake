# Crash and fault runs: hostile service answers, damaged data files.
kiv_test(hostile_service_tests
  SOURCES hostile_service_test.cpp ${PROJECT_SOURCE_DIR}/tests/lifecycle/connection_world.cpp
  DEPS kiv_app kiv_fake_core kiv_fake_shell kiv_fake_account)
kiv_test(data_files_tests SOURCES data_files_test.cpp DEPS kiv_app kiv_fake_shell)

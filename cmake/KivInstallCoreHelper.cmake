# Run by `cmake --install` after the helper is copied: owner root, the
# group, mode 0750, then the capability (a change of owner clears it).
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Staged install: the package's own install step must run "
    "`chown root:${KIV_HELPER_GROUP}`, `chmod 0750` and `setcap cap_net_admin+p` on "
    "${KIV_HELPER_PATH}")
  return()
endif()

execute_process(COMMAND getent group ${KIV_HELPER_GROUP} RESULT_VARIABLE missing OUTPUT_QUIET)
if(NOT missing EQUAL 0)
  message(FATAL_ERROR "The group '${KIV_HELPER_GROUP}' does not exist. Create it with "
    "`groupadd --system ${KIV_HELPER_GROUP}`, or configure with -DKIV_CORE_HELPER_GROUP=<group>.")
endif()

find_program(KIV_SETCAP setcap PATHS /usr/sbin /sbin REQUIRED)
foreach(step "chown;root:${KIV_HELPER_GROUP}" "chmod;0750" "${KIV_SETCAP};cap_net_admin+p")
  execute_process(COMMAND ${step} ${KIV_HELPER} RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(NOT failed EQUAL 0)
    message(FATAL_ERROR "Could not prepare ${KIV_HELPER} (${step}): ${why}")
  endif()
endforeach()
message(STATUS "Core helper: root:${KIV_HELPER_GROUP}, 0750, cap_net_admin+p")

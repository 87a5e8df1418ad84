# `cmake --install`: the program and everything it looks up beside itself in
# one folder (lib/kiv-hysteria2), started through a link in bin. The core
# helper there is the only part with a raised right: owner root, the group
# below, mode 0750, CAP_NET_ADMIN in its permitted file set.
include(GNUInstallDirs)

set(KIV_CORE_HELPER_GROUP "kiv-vpn" CACHE STRING
  "Group whose members may start the core with its network right (must exist at install time)")
if(NOT KIV_CORE_HELPER_GROUP MATCHES "^[a-z_][a-z0-9_-]*$")
  message(FATAL_ERROR "KIV_CORE_HELPER_GROUP must be a group name, got '${KIV_CORE_HELPER_GROUP}'")
endif()

set(kiv_program_dir ${CMAKE_INSTALL_LIBDIR}/kiv-hysteria2)

if(TARGET kiv-hysteria2)
  install(TARGETS kiv-hysteria2 RUNTIME DESTINATION ${kiv_program_dir})
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/${kiv_program_dir}/kiv-hysteria2\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kiv-hysteria2\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kiv-hysteria2\")")
endif()

# The core and its rule sets go here; they are shipped only when the tree
# holds them under resources/.
install(DIRECTORY DESTINATION ${kiv_program_dir}/binaries)
install(DIRECTORY DESTINATION ${kiv_program_dir}/rules)
if(EXISTS ${PROJECT_SOURCE_DIR}/resources/binaries/sing-box)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/resources/binaries/sing-box
    DESTINATION ${kiv_program_dir}/binaries)
endif()
foreach(rule_set geosite-cn.srs geoip-cn.srs)
  if(EXISTS ${PROJECT_SOURCE_DIR}/resources/rules/${rule_set})
    install(FILES ${PROJECT_SOURCE_DIR}/resources/rules/${rule_set} DESTINATION ${kiv_program_dir}/rules)
  endif()
endforeach()

# What stands by the core while it runs, when the client itself starts it
# (as root, or a stand-in core): no raised right.
if(TARGET kiv-core-supervisor)
  install(TARGETS kiv-core-supervisor RUNTIME DESTINATION ${kiv_program_dir})
endif()

if(TARGET kiv-core-helper)
  install(TARGETS kiv-core-helper RUNTIME DESTINATION ${kiv_program_dir}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  install(CODE "
    set(KIV_HELPER_PATH \"\${CMAKE_INSTALL_PREFIX}/${kiv_program_dir}/kiv-core-helper\")
    set(KIV_HELPER \"\$ENV{DESTDIR}\${KIV_HELPER_PATH}\")
    set(KIV_HELPER_GROUP \"${KIV_CORE_HELPER_GROUP}\")")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KivInstallCoreHelper.cmake)
endif()

# The desktop entry and its icon in the sizes the hicolor theme looks up,
# named after the identifier like the window (component "desktop").
set(kiv_app_id com.qorv.kiv-hysteria2)
install(FILES ${PROJECT_SOURCE_DIR}/config/linux/${kiv_app_id}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/config/icons/${file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME ${kiv_app_id}.png COMPONENT desktop)
endforeach()

# The per-user agent: its systemd user unit (part of the graphical session) and its D-Bus
# activation file, both naming the program in the installed program folder. They are written at
# install time, so the prefix given to cmake --install or cpack is the one they name.
foreach(unit IN ITEMS "gravik-agent.service|lib/systemd/user" "example.kelvorn.Gravik.Agent.service|share/dbus-1/services")
  string(REPLACE "|" ";" parts "${unit}")
  list(GET parts 0 name)
  list(GET parts 1 folder)
  install(CODE "
    set(GVK_AGENT \"\${CMAKE_INSTALL_PREFIX}/${GVK_INSTALL_PROGRAM_FOLDER}/gravik-agent\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/${name}.in\" \"${CMAKE_CURRENT_BINARY_DIR}/agent/${name}\" @ONLY)
    file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/agent/${name}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${folder}\")")
endforeach()
# The introspection XML where D-Bus tools look for interfaces.
install(FILES "${PROJECT_SOURCE_DIR}/agent/example.kelvorn.Gravik.Agent.xml" DESTINATION share/dbus-1/interfaces)
# The package enables the unit for every user's graphical session.
gvk_package_units(USER gravik-agent.service)

# The root helper: the program where systemd's search path finds it, its socket and service
# units, the polkit action, the tmpfiles entry, and the package scripts that enable the socket.
install(PROGRAMS "${GVK_DIST_DIR}/nvgpio-helper" DESTINATION sbin)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/nvgpio-helper.socket"
              "${CMAKE_CURRENT_LIST_DIR}/nvgpio-helper@.service"
        DESTINATION lib/systemd/system)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/example.kelvorn.gravik.policy" DESTINATION share/polkit-1/actions)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/nvgpio.conf" DESTINATION lib/tmpfiles.d)
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
     "${CMAKE_CURRENT_LIST_DIR}/postinst"
     "${CMAKE_CURRENT_LIST_DIR}/prerm"
     "${CMAKE_CURRENT_LIST_DIR}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

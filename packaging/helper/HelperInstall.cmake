# The root helper: the program where systemd's search path finds it, its socket and service
# units, the polkit action, the tmpfiles entry; the package scripts enable the socket.
install(PROGRAMS "${GVK_DIST_DIR}/nvgpio-helper" DESTINATION sbin)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/nvgpio-helper.socket"
              "${CMAKE_CURRENT_LIST_DIR}/nvgpio-helper@.service"
        DESTINATION lib/systemd/system)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/example.kelvorn.gravik.policy" DESTINATION share/polkit-1/actions)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/nvgpio.conf" DESTINATION lib/tmpfiles.d)
gvk_package_units(SYSTEM nvgpio-helper.socket TMPFILES nvgpio.conf PURGE /var/lib/nvgpio /run/nvgpio)
